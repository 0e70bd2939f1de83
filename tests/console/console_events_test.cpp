// Real packed executables on the test's console, ended in every way a console
// ends a program: the directory they unpacked goes, the child gets its chance.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/control_events.h"
#include "console/launched_app.h"
#include "support/process_runner.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr DWORD appExitOnEvent = 42;
// What Ctrl+C's default handling gives a console process.
constexpr DWORD terminatedChildStatus = STATUS_CONTROL_C_EXIT;
const std::wstring sleepLong = L"--sleep=60000";

enum class Sender { console, system };

struct ControlEvent {
    const char* name;
    DWORD controlType;
    Sender sender;
};

// Ctrl+C comes from the console itself; the others are delivered as the system
// delivers them, to the launcher and to its child (control_events.h says why).
const ControlEvent controlEvents[] = {
    {"Ctrl+C", CTRL_C_EVENT, Sender::console},
    {"Ctrl+Break", CTRL_BREAK_EVENT, Sender::system},
    {"console close", CTRL_CLOSE_EVENT, Sender::system},
    {"log-off", CTRL_LOGOFF_EVENT, Sender::system},
    {"shut-down", CTRL_SHUTDOWN_EVENT, Sender::system},
};

bool send(const ControlEvent& event, const LaunchedApp& app) {
    if (event.sender == Sender::console) return pressCtrlC();
    return deliverControlEvent(app.child(), event.controlType) &&
           deliverControlEvent(app.launcher(), event.controlType);
}

class ConsoleEvents : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(hasConsole()) << "run through tests/console/on-terminal"; }
};

TEST_F(ConsoleEvents, OrdinaryEndingsKeepTheStatusAndRemoveTheDirectory) {
    const struct {
        const wchar_t* argument;
        DWORD exitCode;
    } cases[] = {{L"--exit=0", 0}, {L"--exit=7", 7}, {L"--crash", 0xC0000005}};
    for (const auto& test : cases) {
        SCOPED_TRACE(toUtf8(test.argument));
        LaunchedApp app(L"echo.exe", {test.argument});
        ASSERT_TRUE(app.waitUntilReady());
        std::wstring target = app.targetDirectory();
        ASSERT_TRUE(app.waitForExit());
        EXPECT_EQ(app.exitCode(), test.exitCode);
        EXPECT_FALSE(pathExists(target));
    }
}

// The launcher's status is the child's own, also when that is 0: the main
// thread ends the launcher once the child has ended, not the event's default
// handling, whose status would race it.
TEST_F(ConsoleEvents, ChildThatEndsOnTheEventIsNotTerminated) {
    struct Case {
        const ControlEvent& event;
        DWORD childStatus;
    };
    std::vector<Case> cases;
    for (const ControlEvent& event : controlEvents) cases.push_back({event, appExitOnEvent});
    cases.push_back({controlEvents[0], 0});
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.event.name) + ", status " + std::to_string(test.childStatus));
        LaunchedApp app(L"echo.exe", {L"--exit-on-ctrl=" + std::to_wstring(test.childStatus), sleepLong});
        ASSERT_TRUE(app.waitUntilReady());
        ASSERT_NE(app.child(), nullptr);
        std::wstring target = app.targetDirectory();
        ASSERT_TRUE(pathExists(target));
        ASSERT_TRUE(send(test.event, app));
        ASSERT_TRUE(app.waitForExit(20000));
        // The child's own status: it was not ended by the launcher.
        EXPECT_EQ(app.childExitCode(), test.childStatus);
        EXPECT_EQ(app.exitCode(), test.childStatus);
        EXPECT_FALSE(pathExists(target));
    }
}

// The child's grace period: five seconds after Ctrl+C and Ctrl+Break; two
// after close, log-off and shut-down, where the system ends the launcher
// about five seconds after the event and the removal must be done by then.
// Wine does not end it, so the removal's time is measured here instead.
TEST_F(ConsoleEvents, ChildThatIgnoresTheEventIsTerminatedAfterTheGracePeriod) {
    for (const ControlEvent& event : controlEvents) {
        SCOPED_TRACE(event.name);
        bool closing = event.controlType >= CTRL_CLOSE_EVENT;
        auto gracePeriod = closing ? seconds(2) : seconds(5);
        LaunchedApp app(L"echo.exe", {L"--ignore-ctrl", sleepLong});
        ASSERT_TRUE(app.waitUntilReady());
        ASSERT_NE(app.child(), nullptr);
        std::wstring target = app.targetDirectory();
        auto sent = Clock::now();
        ASSERT_TRUE(send(event, app));
        auto removed = Clock::now();
        while (pathExists(target) && Clock::now() - sent < seconds(30)) {
            Sleep(10);
            removed = Clock::now();
        }
        ASSERT_TRUE(app.waitForExit(30000));
        auto ended = Clock::now() - sent;
        EXPECT_GE(ended, gracePeriod - milliseconds(500));
        EXPECT_LT(ended, seconds(20));
        if (closing) EXPECT_LT(removed - sent, seconds(5)) << "later than the system allows";
        EXPECT_EQ(WaitForSingleObject(app.child(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
        EXPECT_EQ(app.childExitCode(), terminatedChildStatus);
        EXPECT_EQ(app.exitCode(), terminatedChildStatus);
        EXPECT_FALSE(pathExists(target));
    }
}

// The launcher of the large payloads keeps writing the large file until a
// console event has arrived, so the event comes while it unpacks however
// late the test sees the unpacking under way.
TEST_F(ConsoleEvents, CtrlCWhileUnpackingRemovesTheDirectoryAndStartsNoChild) {
    LaunchedApp app(L"large_payload.exe", {sleepLong});
    std::wstring target;
    std::wstring largeFile;
    // Waits for the large file to be under way: the main module comes first.
    for (auto start = Clock::now(); Clock::now() - start < seconds(60); Sleep(1)) {
        if (target.empty()) target = app.newTargetDirectory();
        if (!target.empty() && pathExists(largeFile = target + L"\\large_payload.bin")) break;
    }
    ASSERT_TRUE(pathExists(largeFile)) << "unpacking never began";
    WIN32_FILE_ATTRIBUTE_DATA before{};
    GetFileAttributesExW(largeFile.c_str(), GetFileExInfoStandard, &before);
    ASSERT_TRUE(pressCtrlC());
    ASSERT_TRUE(app.waitForExit(30000));
    app.waitForOutputEnd();

    EXPECT_EQ(app.output(), "") << "a child ran";
    for (DWORD orphan : app.launcherChildren()) {
        ADD_FAILURE() << "a child was started: process " << orphan;
        HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, orphan);
        TerminateProcess(process, 0xDEAD);
        CloseHandle(process);
    }
    EXPECT_FALSE(pathExists(target));
    EXPECT_LT(before.nFileSizeLow + (static_cast<uint64_t>(before.nFileSizeHigh) << 32), 200'000'000u)
        << "the event came after the unpacking";
}

// The unpack-once mode: Ctrl+C while the first start unpacks into its
// private folder removes that folder, and nothing is published.
TEST_F(ConsoleEvents, CtrlCWhileUnpackingOnceLeavesNoFolder) {
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    const std::wstring product = std::wstring(temp) + L"onefile\\large_once";
    removeTree(product);
    LaunchedApp app(L"large_payload_once.exe", {sleepLong});
    std::wstring largeFile;
    for (auto start = Clock::now(); Clock::now() - start < seconds(60) && largeFile.empty(); Sleep(1)) {
        for (const std::wstring& name : directoryEntries(product)) {
            const std::wstring file = product + L"\\" + name + L"\\large_payload.bin";
            if (name.find(L".partial-") != std::wstring::npos && pathExists(file)) largeFile = file;
        }
    }
    ASSERT_FALSE(largeFile.empty()) << "unpacking never began";
    WIN32_FILE_ATTRIBUTE_DATA before{};
    GetFileAttributesExW(largeFile.c_str(), GetFileExInfoStandard, &before);
    ASSERT_TRUE(pressCtrlC());
    ASSERT_TRUE(app.waitForExit(30000));
    app.waitForOutputEnd();

    EXPECT_EQ(app.output(), "") << "the application ran";
    EXPECT_EQ(directoryEntries(product), std::vector<std::wstring>{}) << "a folder was left or published";
    EXPECT_LT(before.nFileSizeLow + (static_cast<uint64_t>(before.nFileSizeHigh) << 32), 200'000'000u)
        << "the event came after the unpacking";
    removeTree(product);
}

}  // namespace

namespace {

// The process a packed program started (--spawn-sleeper), opened while the
// program runs; null when it reported none.
HANDLE openSleeper(const LaunchedApp& app) {
    DWORD id = static_cast<DWORD>(strtoul(app.report("sleeper").c_str(), nullptr, 10));
    return id == 0 ? nullptr : OpenProcess(SYNCHRONIZE, FALSE, id);
}

// A program packed with --main-exe runs as the launcher's child: every event
// reaches it as it reaches the main module's child, the grace period holds,
// and what the program started ends with it.
TEST_F(ConsoleEvents, PackedProgramEndsAsTheMainModuleDoesAndTakesItsChildrenAlong) {
    struct Case {
        const ControlEvent& event;
        bool ignores;
    };
    std::vector<Case> cases;
    for (const ControlEvent& event : controlEvents) cases.push_back({event, false});
    cases.push_back({controlEvents[0], true});
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.event.name) + (test.ignores ? ", ignored" : ""));
        LaunchedApp app(L"echo_program_packed.exe",
                        {test.ignores ? L"--ignore-ctrl" : L"--exit-on-ctrl=42", L"--spawn-sleeper", sleepLong});
        ASSERT_TRUE(app.waitUntilReady());
        ASSERT_NE(app.child(), nullptr);
        HANDLE sleeper = openSleeper(app);
        ASSERT_NE(sleeper, nullptr) << app.report("sleeper");
        std::wstring target = app.targetDirectory();
        ASSERT_TRUE(pathExists(target + L"\\echo_program.exe"));
        auto sent = Clock::now();
        ASSERT_TRUE(send(test.event, app));
        ASSERT_TRUE(app.waitForExit(30000));
        if (test.ignores) EXPECT_GE(Clock::now() - sent, seconds(5) - milliseconds(500));
        EXPECT_EQ(app.exitCode(), test.ignores ? terminatedChildStatus : appExitOnEvent);
        EXPECT_FALSE(pathExists(target));
        EXPECT_EQ(WaitForSingleObject(sleeper, 30000), static_cast<DWORD>(WAIT_OBJECT_0)) << "the program's child lives on";
        CloseHandle(sleeper);
    }
}

}  // namespace
