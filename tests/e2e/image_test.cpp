// What the executable's manifest promises, seen from a running application.
#include <windows.h>

#include <gtest/gtest.h>

#include "e2e/packed_run.h"

namespace {

TEST(Manifest, TargetDirectoryLongerThanTheClassicLimitWorks) {
    std::wstring temp = makeScratchDirectory(L"long");
    ASSERT_FALSE(temp.empty());
    // The system hands out a temporary directory of at most 260 units; the
    // target directory and the files inside it go past that.
    std::wstring deep = makeFolderOfLength(temp, 240, L'd');
    ASSERT_FALSE(deep.empty()) << GetLastError();
    PackedRun run = runPacked(L"echo.exe", {L"--read=sub\\data.txt"},
                              {.setVariables = {{L"TMP", deep}, {L"TEMP", deep}}});
    EXPECT_EQ(run.process.exitCode, 0u) << run.process.standardOutput << run.process.standardError;
    EXPECT_EQ(run["module"].rfind(toUtf8(deep), 0), 0u) << run["module"];
    EXPECT_GT(run["module"].size(), 280u);
    EXPECT_EQ(run["read"], "packed data");
    EXPECT_FALSE(pathExists(targetDirectoryOf(run)));
    EXPECT_TRUE(removeTree(temp));
}

// The application is elevated exactly when the program that started it is:
// the launcher never asks for more rights.
TEST(Manifest, ApplicationRunsWithTheRightsOfWhoeverStartedIt) {
    PackedRun run = runPacked(L"echo.exe");
    EXPECT_EQ(run.process.exitCode, 0u);
    EXPECT_EQ(run["elevated"], isProcessElevated() ? "yes" : "no");
}

}  // namespace
