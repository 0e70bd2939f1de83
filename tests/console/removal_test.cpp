// The final removal of real packed executables: a file that another process
// holds open, and many launches of one executable at the same time.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "console/launched_app.h"
#include "support/process_runner.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

bool onlyReportLines(const std::string& output) {
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.find('=') == std::string::npos) return false;
    }
    return true;
}

// An application whose child ends with status 7 while this test, another
// process than the launcher, holds a file of its directory open: others may
// read and write it, not delete it.
class LockedTarget : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(app.waitUntilReady());
        ASSERT_NE(app.child(), nullptr);
        target = app.targetDirectory();
        held = CreateFileW((target + L"\\sub\\data.txt").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        ASSERT_EQ(WaitForSingleObject(app.child(), 30000), static_cast<DWORD>(WAIT_OBJECT_0));
        childEnded = Clock::now();
    }

    void TearDown() override {
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
        removeTree(target);
    }

    LaunchedApp app{L"echo.exe", {L"--exit=7", L"--sleep=1000"}};
    std::wstring target;
    HANDLE held = INVALID_HANDLE_VALUE;
    Clock::time_point childEnded;
};

TEST_F(LockedTarget, DirectoryStaysAfterTwoSecondsOfAttemptsWithoutAMessage) {
    ASSERT_TRUE(app.waitForExit(30000));
    auto removal = Clock::now() - childEnded;
    app.waitForOutputEnd();

    // Twenty pauses of 100 ms between 21 attempts.
    EXPECT_GE(removal, milliseconds(1900));
    EXPECT_LT(removal, seconds(20));
    EXPECT_EQ(app.exitCode(), 7u);
    EXPECT_TRUE(pathExists(target + L"\\sub\\data.txt"));
    EXPECT_EQ(app.errors(), "");
    EXPECT_TRUE(onlyReportLines(app.output())) << app.output();
}

TEST_F(LockedTarget, DirectoryGoesWhenTheFileIsReleasedDuringTheAttempts) {
    Sleep(600);
    ASSERT_FALSE(app.waitForExit(0)) << "the launcher gave up before the file was released";
    CloseHandle(std::exchange(held, INVALID_HANDLE_VALUE));
    ASSERT_TRUE(app.waitForExit(30000));
    EXPECT_EQ(app.exitCode(), 7u);
    EXPECT_FALSE(pathExists(target));
}

TEST(ManyLaunches, TwentyAtOnceUnpackApartAndLeaveNothing) {
    constexpr int launches = 20;
    std::vector<std::unique_ptr<LaunchedApp>> apps;
    for (int index = 0; index < launches; ++index) {
        apps.push_back(std::make_unique<LaunchedApp>(
            L"echo.exe", std::vector<std::wstring>{L"--exit=" + std::to_wstring(10 + index), L"--sleep=2000"}));
    }
    std::set<std::wstring> targets;
    for (auto& app : apps) {
        ASSERT_TRUE(app->waitUntilReady()) << app->errors();
        targets.insert(app->targetDirectory());
    }
    EXPECT_EQ(targets.size(), static_cast<size_t>(launches));
    for (int index = 0; index < launches; ++index) {
        ASSERT_TRUE(apps[index]->waitForExit());
        EXPECT_EQ(apps[index]->exitCode(), static_cast<DWORD>(10 + index));
    }
    for (const std::wstring& target : targets) EXPECT_FALSE(pathExists(target)) << toUtf8(target);
}

}  // namespace
