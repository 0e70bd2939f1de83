#include "core/late_close.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "core/launcher_state.h"
#include "support/process_runner.h"

namespace {

// A file is closed once it can be opened without sharing: an open handle of
// ours would refuse that.
bool closedByAll(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

// More files than wait at once: those beyond are closed where they are handed
// over, the others by the threads; when they have finished, none is open. The
// same with one thread that only closes and with all that flush first.
TEST(LateClose, EveryFileHandedOverIsClosedWhenItFinishes) {
    std::wstring scratch = makeScratchDirectory(L"late_close");
    ASSERT_FALSE(scratch.empty());
    std::vector<std::wstring> paths;
    for (int round = 0; round < 2; ++round) {
        startLateClose(round == 0 ? 1 : lateCloseThreadCapacity, round == 1);
        for (int index = 0; index < 3 * pendingClosesCapacity; ++index) {
            paths.push_back(scratch + L"\\f" + std::to_wstring(round) + L"_" + std::to_wstring(index));
            HANDLE file = CreateFileW(paths.back().c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                      0, nullptr);
            ASSERT_NE(file, INVALID_HANDLE_VALUE);
            closeLater(file);
        }
        finishLateClose();
        EXPECT_EQ(launcherState.pendingCloses.count, 0);
        EXPECT_EQ(launcherState.pendingCloses.threadCount, 0);
        for (const std::wstring& path : paths) EXPECT_TRUE(closedByAll(path)) << round;
    }
    removeTree(scratch);
}

}  // namespace
