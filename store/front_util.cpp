#include "store/front_util.h"

#include <cstring>
#include <cwchar>
#include <utility>

#include "store/read_growing.h"
#include "store/registry_layout.h"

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

bool CopyText(const wchar_t* text, uint64_t count, HeapBlock<wchar_t>& copy) {
    HeapBlock<wchar_t> block;
    if (count >= UINT64_MAX / 2 || !block.allocate(count + 1)) return false;
    if (text && count) std::memcpy(block.get(), text, static_cast<size_t>(count) * sizeof(wchar_t));
    block[static_cast<size_t>(count)] = L'\0';
    copy = std::move(block);
    return true;
}

bool CopyText(const wchar_t* text, HeapBlock<wchar_t>& copy) { return CopyText(text, text ? std::wcslen(text) : 0, copy); }

TcharArray TextArg(const wchar_t* text) {
    if (!text) return TcharArray{nullptr, 0};
    return TcharArray{const_cast<wchar_t*>(text), std::wcslen(text)};
}

EResult OpenFrontKeys(UniqueHkey& root, UniqueHkey& applications, UniqueHkey* visibleInstances, bool renewOwnSecurity) {
    struct FrontKey {
        const wchar_t* path;
        UniqueHkey* key;
        bool renewOwnSecurity;
    };
    const FrontKey keys[] = {
        {RootKeyPath(), &root, renewOwnSecurity},
        {ApplicationsKeyPath(), &applications, renewOwnSecurity},
        {VisibleInstancesKeyPath(), visibleInstances, false},
    };
    for (const FrontKey& k : keys) {
        if (!k.key) continue;
        bool created = false;
        UniqueHkey key;
        if (CreateKey(HKEY_LOCAL_MACHINE, k.path, KeyKind::NonVolatile, key, &created) != ERROR_SUCCESS)
            return kResult_CannotOpen;
        // A key another party made keeps its DACL; one of ours gets today's (no caller acts on
        // the result).
        if (created || (k.renewOwnSecurity && HasComponentSecurity(key.get()))) ApplyKeySecurity(key.get());
        *k.key = std::move(key);
    }
    return kResult_NoError;
}

namespace {
struct ProfileSelections {
    SettingSelection perApplication;
    SettingSelection globalOnly;
    ProfileSelections() {
        for (int i = 0; i < kSettingCount; ++i) {
            if (!IsTransferable(i)) continue;
            (kCatalogue[i].globalOnly ? globalOnly : perApplication).set(i);
        }
    }
};
const ProfileSelections& Selections() {
    static const ProfileSelections selections;
    return selections;
}
}  // namespace

const SettingSelection& PerApplicationSelection() { return Selections().perApplication; }
const SettingSelection& GlobalOnlySelection() { return Selections().globalOnly; }

}  // namespace QuorvelSettings
