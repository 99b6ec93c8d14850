#include "store/whole_reads.h"

#include <cwchar>
#include <utility>

#include "store/read_growing.h"

namespace QuorvelSettings {

EResult ReadWholeString(CQuorvelSettingsIOBase& store, EQuorvelSetting s, StoredText& text, int maxGrows) {
    text.data.reset();
    TcharArray container{nullptr, 0};
    // The block holds one zero more than the read may fill, so the text ends even when the
    // stored value carries no terminator.
    GrownBlock<wchar_t> block;
    const EResult r = ReadGrowing([&](TcharArray& c) { return store.ReadString(s, c); }, container, block, maxGrows, 1);
    if (r != kResult_NoError) {
        text.count = 0;
        return r;
    }
    text.data = std::move(block.data);
    if (!text.data && !text.data.allocate(1)) return kResult_OutOfMemory;  // read with no block: empty
    text.count = container.data ? std::wcslen(text.data.get()) : 0;
    return kResult_NoError;
}

EResult ReadContextGuid(CQuorvelSettingsIOBase& store, GUID& guid, bool& found) {
    found = false;
    GUID block{};
    ByteArray bytes{reinterpret_cast<uint8_t*>(&block), sizeof(block)};
    EResult firstAnswer = kResult_NoError;
    bool first = true;
    GrownBlock<uint8_t> larger;
    const EResult r = ReadGrowing(
        [&](ByteArray& c) {
            const EResult answer = store.ReadByteArray(kQvSet_ApplicationContextGUID, c);
            if (std::exchange(first, false)) firstAnswer = answer;
            return answer;
        },
        bytes, larger, 1);
    // A longer value is no context GUID; only a failure of growing or of the grown read counts.
    if (firstAnswer == kResult_OutOfBounds) return r;
    if (r == kResult_NoError && bytes.count == sizeof(GUID)) {
        guid = block;
        found = true;
    }
    return kResult_NoError;
}

}  // namespace QuorvelSettings
