// The resource owners keep the thread's last error across a release, also when the close
// itself fails and sets one: a caller reads GetLastError after its owners are gone.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>

#include "model/handles.h"

using namespace QuorvelSettings;

namespace {

// A handle value that was valid once and is closed now: closing it again fails with
// ERROR_INVALID_HANDLE, which is what would overwrite the caller's error.
HANDLE ClosedHandle() {
    HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_NE(h, nullptr);
    CloseHandle(h);
    return h;
}

TEST(Owners, ReleasingKeepsTheLastError) {
    const struct {
        const char* how;
        std::function<void(HANDLE)> release;
    } cases[] = {
        {"reset", [](HANDLE h) { UniqueHandle owner(h); owner.reset(); }},
        {"destructor", [](HANDLE h) { UniqueHandle owner(h); }},
        {"move assignment", [](HANDLE h) { UniqueHandle owner(h); owner = UniqueHandle(); }},
        {"put", [](HANDLE h) { UniqueHandle owner(h); owner.put(); }},
    };
    // The failing close the owners must hide, seen directly.
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(CloseHandle(ClosedHandle()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        const HANDLE closed = ClosedHandle();
        SetLastError(ERROR_BAD_PATHNAME);
        c.release(closed);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_PATHNAME));
    }

    // A heap block's release, and a successful close, keep it as well.
    SetLastError(ERROR_BAD_PATHNAME);
    {
        HeapBlock<int> block;
        ASSERT_TRUE(block.allocate(16));
        UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        ASSERT_TRUE(event);
        SetLastError(ERROR_BAD_PATHNAME);
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_PATHNAME));
}

}  // namespace
