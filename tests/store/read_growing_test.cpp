// The grown reads of a registry object whose value another writer makes longer between two
// reads: each read gets a block that holds what its container claims, a value that keeps
// growing is answered with kResult_OutOfBounds once the growths are used up, and one that
// stops growing in time is read whole.
#include <windows.h>

#include <string>
#include <type_traits>
#include <vector>

#include "store/read_growing.h"
#include "store_fixture.h"

using namespace QuorvelSettings;
using namespace storetest;

namespace {

class ReadGrowingTest : public StoreTest {};

struct Case {
    const char* what;
    int growingReads;  // reads before which the value is made longer
    int growths;
    EResult expected;
    int reads;
};
const Case kCases[] = {
    {"never grows: the length first, then the value", 0, 1, kResult_NoError, 2},
    {"grows before the first read only", 1, 1, kResult_NoError, 2},
    {"grows once more than there are growths", 2, 1, kResult_OutOfBounds, 2},
    {"grows twice, caught by the second growth", 2, 2, kResult_NoError, 3},
    {"no growths allowed", 0, 0, kResult_OutOfBounds, 1},
};

// Runs every case for one container type. `write(n)` stores a value of n elements, element k
// being Element(k + 1); `read` is the store's read of that setting.
template <typename Container, typename Write, typename Read>
void RunCases(Write write, Read read) {
    using Element = std::remove_pointer_t<decltype(Container::data)>;
    constexpr uint64_t terminator = ContainerTraits<Container>::text ? 1 : 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        uint64_t length = 3;
        ASSERT_EQ(write(length), kResult_NoError);
        int reads = 0;
        bool fits = true;
        Container container{nullptr, 0};
        GrownBlock<Element> block;
        const EResult r = ReadGrowing(
            [&](Container& grown) {
                if (reads++ < c.growingReads) {
                    EXPECT_EQ(write(length += 5), kResult_NoError);
                }
                if (grown.data)
                    fits = fits && HeapSize(GetProcessHeap(), 0, grown.data) >= (grown.count + terminator) * sizeof(Element);
                return read(grown);
            },
            container, block, c.growths);
        EXPECT_EQ(r, c.expected);
        EXPECT_EQ(reads, c.reads);
        EXPECT_TRUE(fits) << "a container claimed more than its block holds";
        if (r != kResult_NoError) continue;
        ASSERT_EQ(container.count, length);
        for (uint64_t k = 0; k < length; ++k) ASSERT_EQ(container.data[k], static_cast<Element>(k + 1)) << k;
    }
}

TEST_F(ReadGrowingTest, AValueThatGrowsBetweenReads) {
    {
        SCOPED_TRACE("a string");
        RunCases<TcharArray>(
            [&](uint64_t n) {
                std::wstring text;
                for (uint64_t k = 0; k < n; ++k) text.push_back(static_cast<wchar_t>(k + 1));
                return Store().WriteString(kQvSet_SavedApplicationName, {text.data(), n});
            },
            [&](TcharArray& t) { return Store().ReadString(kQvSet_SavedApplicationName, t); });
    }
    {
        SCOPED_TRACE("a byte array");
        RunCases<ByteArray>(
            [&](uint64_t n) {
                std::vector<uint8_t> bytes;
                for (uint64_t k = 0; k < n; ++k) bytes.push_back(static_cast<uint8_t>(k + 1));
                return Store().WriteByteArray(kQvSet_ApplicationContextGUID, {bytes.data(), n});
            },
            [&](ByteArray& b) { return Store().ReadByteArray(kQvSet_ApplicationContextGUID, b); });
    }
}

}  // namespace
