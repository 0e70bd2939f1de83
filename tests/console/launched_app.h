#pragma once
// A packed executable that a test starts and follows while it runs. The test
// application's "key=value" report arrives line by line, so the test can act
// on the launcher and its child before they end. Both share the test's console.
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LaunchedApp {
public:
    // `program` is a file of the test binary directory.
    LaunchedApp(const std::wstring& program, const std::vector<std::wstring>& arguments);
    // Ends what still runs.
    ~LaunchedApp();
    LaunchedApp(const LaunchedApp&) = delete;
    LaunchedApp& operator=(const LaunchedApp&) = delete;

    // Waits for the application's last report line, then opens the child
    // process it names (when it still exists). False when the output ended
    // or time ran out without that line. Under Wine a run whose start Wine
    // lost is made again, up to a few times.
    bool waitUntilReady(DWORD timeoutMs = 60000);
    // Waits for the launcher's end. A run that ended before its application
    // was ready because Wine lost a start is made again, as above.
    bool waitForExit(DWORD timeoutMs = 60000);
    // Waits until nobody writes to the launcher's output any more.
    bool waitForOutputEnd(DWORD timeoutMs = 10000);

    HANDLE launcher() const { return launcher_; }
    DWORD launcherId() const { return launcherId_; }
    DWORD exitCode() const;
    // The child that runs the main module, after waitUntilReady.
    HANDLE child() const { return child_; }
    DWORD childExitCode() const;

    // A value of the report, "(missing)" when it has not arrived.
    std::string report(const std::string& key) const;
    std::wstring targetDirectory() const;
    // The target directory as the launcher creates it, before the child
    // reports: the onefile_<pid>_* directory that was not there before the
    // start (ids are reused, and other runs may have left directories behind).
    // Empty while there is none.
    std::wstring newTargetDirectory() const;
    std::string output() const;
    std::string errors() const;
    // The processes the launcher started that still run.
    std::vector<DWORD> launcherChildren() const;

private:
    void start();
    void restart();
    // Whether the run, its output ended, was one whose start or whose
    // launcher's start of its child Wine lost: then it is made again and
    // true is returned, up to the last attempt. Called with the lock held.
    bool startAgainIfLost(std::unique_lock<std::mutex>& lock, int attempt);
    void read(HANDLE pipe, std::string* into);

    std::vector<std::wstring> earlierTargets_;
    std::wstring commandLine_;
    HANDLE launcher_ = nullptr;
    DWORD launcherId_ = 0;
    HANDLE child_ = nullptr;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::string output_;
    std::string errors_;
    int openStreams_ = 2;
    std::thread outputReader_;
    std::thread errorReader_;
};

