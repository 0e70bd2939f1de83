#include "console/launched_app.h"

#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "support/process_runner.h"

namespace {

constexpr char readyLine[] = "ready=1\n";

std::string withoutCarriageReturns(std::string text) {
    std::erase(text, '\r');
    return text;
}

std::wstring temporaryDirectory() {
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    return temp;
}

std::vector<std::wstring> directoriesNamed(const std::wstring& prefix) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((temporaryDirectory() + prefix + L"*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return names;
    do names.push_back(entry.cFileName);
    while (FindNextFileW(search, &entry));
    FindClose(search);
    return names;
}

}  // namespace

LaunchedApp::LaunchedApp(const std::wstring& program, const std::vector<std::wstring>& arguments)
    : earlierTargets_(directoriesNamed(L"onefile_")),
      commandLine_(quoteArgument(testBinaryDirectory() + L"\\" + program)) {
    for (const auto& argument : arguments) commandLine_ += L" " + quoteArgument(argument);
    start();
}

void LaunchedApp::start() {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE outputRead, outputWrite, errorRead, errorWrite;
    CreatePipe(&outputRead, &outputWrite, &inheritable, 0);
    CreatePipe(&errorRead, &errorWrite, &inheritable, 0);
    SetHandleInformation(outputRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errorRead, HANDLE_FLAG_INHERIT, 0);
    HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                               0, nullptr);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = outputWrite;
    startup.hStdError = errorWrite;
    PROCESS_INFORMATION process{};
    // No flags: the launcher joins the test's console and process group.
    if (startProcess(nullptr, commandLine_, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        launcher_ = process.hProcess;
        launcherId_ = process.dwProcessId;
        CloseHandle(process.hThread);
    }
    // Only the launcher and its child keep the writing ends.
    CloseHandle(outputWrite);
    CloseHandle(errorWrite);
    CloseHandle(input);
    outputReader_ = std::thread(&LaunchedApp::read, this, outputRead, &output_);
    errorReader_ = std::thread(&LaunchedApp::read, this, errorRead, &errors_);
}

LaunchedApp::~LaunchedApp() {
    // A test that stopped early may leave a child that it never opened.
    if (launcher_ != nullptr && WaitForSingleObject(launcher_, 0) == WAIT_TIMEOUT) {
        for (DWORD id : launcherChildren()) {
            HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, id);
            if (process == nullptr) continue;
            TerminateProcess(process, 0xDEAD);
            CloseHandle(process);
        }
    }
    for (HANDLE process : {child_, launcher_}) {
        if (process == nullptr) continue;
        if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) TerminateProcess(process, 0xDEAD);
        WaitForSingleObject(process, 10000);
    }
    outputReader_.join();
    errorReader_.join();
    if (child_ != nullptr) CloseHandle(child_);
    if (launcher_ != nullptr) CloseHandle(launcher_);
}

void LaunchedApp::restart() {
    if (launcher_ != nullptr) {
        // Ignored: a launcher that has not ended by now is ended below.
        WaitForSingleObject(launcher_, 10000);
        TerminateProcess(launcher_, 0xDEAD);
        CloseHandle(std::exchange(launcher_, nullptr));
    }
    outputReader_.join();
    errorReader_.join();
    output_.clear();
    errors_.clear();
    openStreams_ = 2;
    start();
}

void LaunchedApp::read(HANDLE pipe, std::string* into) {
    char buffer[4096];
    DWORD count = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &count, nullptr) && count > 0) {
        std::lock_guard lock(mutex_);
        into->append(buffer, count);
        arrived_.notify_all();
    }
    CloseHandle(pipe);
    std::lock_guard lock(mutex_);
    --openStreams_;
    arrived_.notify_all();
}

bool LaunchedApp::startAgainIfLost(std::unique_lock<std::mutex>& lock, int attempt) {
    // Wine lost the launcher's start or the launcher's start of its child:
    // nothing of the application ran, so the run is made again.
    bool lost = openStreams_ == 0 && (launcher_ == nullptr || launcherLostItsChild(errors_));
    if (!lost || !runningUnderWine() || attempt == lostStartAttempts) return false;
    const std::string said = withoutCarriageReturns(errors_);
    lock.unlock();
    fprintf(stderr, "Wine lost a start (attempt %d of %d), starting again:\n%s", attempt, lostStartAttempts,
            said.c_str());
    restart();
    lock.lock();
    return true;
}

bool LaunchedApp::waitUntilReady(DWORD timeoutMs) {
    for (int attempt = 1;; ++attempt) {
        std::unique_lock lock(mutex_);
        auto ready = [&] { return withoutCarriageReturns(output_).find(readyLine) != std::string::npos; };
        arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return ready() || openStreams_ == 0; });
        if (ready()) break;
        if (!startAgainIfLost(lock, attempt)) return false;
    }
    DWORD childId = strtoul(report("pid").c_str(), nullptr, 10);
    // Enough to wait for it, read its status and start a thread in it.
    child_ = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION |
                             PROCESS_CREATE_THREAD | PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE,
                         FALSE, childId);
    return true;
}

bool LaunchedApp::waitForExit(DWORD timeoutMs) {
    for (int attempt = 1;; ++attempt) {
        if (launcher_ != nullptr && WaitForSingleObject(launcher_, timeoutMs) != WAIT_OBJECT_0) return false;
        std::unique_lock lock(mutex_);
        // A launcher that ended before its application was ready may have
        // lost its child's start; with no child, its output ends with it.
        if (withoutCarriageReturns(output_).find(readyLine) != std::string::npos) return launcher_ != nullptr;
        arrived_.wait_for(lock, std::chrono::milliseconds(10000), [&] { return openStreams_ == 0; });
        if (!startAgainIfLost(lock, attempt)) return launcher_ != nullptr;
    }
}

bool LaunchedApp::waitForOutputEnd(DWORD timeoutMs) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return openStreams_ == 0; });
}

DWORD LaunchedApp::exitCode() const {
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(launcher_, &code);
    return code;
}

DWORD LaunchedApp::childExitCode() const {
    DWORD code = STILL_ACTIVE;
    if (child_ != nullptr) GetExitCodeProcess(child_, &code);
    return code;
}

std::string LaunchedApp::report(const std::string& key) const {
    std::string text = "\n" + output();
    size_t start = text.find("\n" + key + "=");
    if (start == std::string::npos) return "(missing)";
    start += key.size() + 2;
    return text.substr(start, text.find('\n', start) - start);
}

std::wstring LaunchedApp::targetDirectory() const {
    std::wstring module = fromUtf8(report("module"));
    size_t backslash = module.rfind(L'\\');
    return backslash == std::wstring::npos ? std::wstring() : module.substr(0, backslash);
}

std::wstring LaunchedApp::newTargetDirectory() const {
    for (const std::wstring& name : directoriesNamed(L"onefile_" + std::to_wstring(launcherId_) + L"_")) {
        if (std::find(earlierTargets_.begin(), earlierTargets_.end(), name) == earlierTargets_.end()) {
            return temporaryDirectory() + name;
        }
    }
    return {};
}

std::string LaunchedApp::output() const {
    std::lock_guard lock(mutex_);
    return withoutCarriageReturns(output_);
}

std::string LaunchedApp::errors() const {
    std::lock_guard lock(mutex_);
    return withoutCarriageReturns(errors_);
}


std::vector<DWORD> LaunchedApp::launcherChildren() const {
    std::vector<DWORD> children;
    FILETIME launcherCreated, unused;
    if (launcher_ == nullptr || !GetProcessTimes(launcher_, &launcherCreated, &unused, &unused, &unused)) return children;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL found = Process32FirstW(snapshot, &entry); found; found = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID != launcherId_) continue;
        // A process keeps the id of the parent that made it after that
        // parent has ended, and the system gives the id to new processes:
        // one older than the launcher had another parent of this id.
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (process == nullptr) continue;
        FILETIME created;
        if (GetProcessTimes(process, &created, &unused, &unused, &unused) &&
            CompareFileTime(&created, &launcherCreated) >= 0) {
            children.push_back(entry.th32ProcessID);
        }
        CloseHandle(process);
    }
    CloseHandle(snapshot);
    return children;
}
