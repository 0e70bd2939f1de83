// The main module of the end-to-end tests. It reports what it was given as
// "key=value" lines (UTF-8) and then does what its arguments ask:
//   --exit=N        return N (decimal or 0x hex)
//   --crash         fault with an access violation
//   --sleep=MS      wait before returning
//   --ignore-ctrl   ignore console control events (Ctrl+C, Ctrl+Break, close) while sleeping
//   --exit-on-ctrl=N  end with status N when a console control event arrives
//   --read=NAME     print a file of the unpacked directory
//   --stdin         print what arrives on standard input
//   --spawn-self    start the same executable again (it reports with prefix "nested.")
//   --spawn=PATH    the same with another executable
//   --spawn-sleeper start the same executable again to sleep a minute, not waiting (reports "sleeper")
//   --hash=NAME     print the size and FNV-1a hash of a file of the unpacked directory
//   --count-files   print how many files the unpacked directory holds, the launcher's owner marker aside
//   --write=NAME    overwrite a file of the unpacked directory (not when nested)
//   --nested-exit=N  passed on to a nested start, which returns N
//   --security=NAME  print the access entries and the label of a file or folder
//                   of the unpacked directory ("." the directory itself) in SDDL,
//                   as the system reports them
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cstdint>
#include <string>
#include <vector>

#include "format/onefile_format.h"
#include "onefile/run_code.h"
#include "support/process_runner.h"

namespace {

std::string utf8(const std::wstring& text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string result(size > 0 ? size - 1 : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, result.data(), size, nullptr, nullptr);
    return result;
}

std::string prefix;
std::vector<std::wstring> forwardedArguments;
UINT controlEventExitCode = 0;

BOOL WINAPI ignoreControlEvent(DWORD /*controlType*/) { return TRUE; }

BOOL WINAPI exitOnControlEvent(DWORD /*controlType*/) { ExitProcess(controlEventExitCode); }

void report(const std::string& key, const std::wstring& value) {
    printf("%s%s=%s\n", prefix.c_str(), key.c_str(), utf8(value).c_str());
}

std::wstring securityOf(const std::wstring& path) {
    constexpr SECURITY_INFORMATION parts = DACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, parts, nullptr, nullptr, nullptr, nullptr, &descriptor) !=
        ERROR_SUCCESS) {
        return L"(unreadable)";
    }
    wchar_t* text = nullptr;
    std::wstring result = L"(unconvertible)";
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, parts, &text, nullptr)) {
        result = text;
        LocalFree(text);
    }
    LocalFree(descriptor);
    return result;
}

std::wstring variable(const wchar_t* name) {
    wchar_t value[32768];
    DWORD length = GetEnvironmentVariableW(name, value, 32768);
    return length > 0 && length < 32768 ? value : L"(absent)";
}

std::wstring unpackedPath(const wchar_t* mainModulePath, const wchar_t* name) {
    std::wstring path = mainModulePath;
    return path.substr(0, path.rfind(L'\\') + 1) + name;
}

void reportHash(const std::wstring& key, const std::wstring& path) {
    FILE* file = _wfopen(path.c_str(), L"rb");
    if (file == nullptr) return report("hash." + utf8(key), L"(cannot open)");
    uint64_t hash = 14695981039346656037ull;
    uint64_t size = 0;
    unsigned char buffer[65536];
    for (size_t read; (read = fread(buffer, 1, sizeof buffer, file)) > 0; size += read) {
        for (size_t index = 0; index < read; ++index) hash = (hash ^ buffer[index]) * 1099511628211ull;
    }
    fclose(file);
    report("hash." + utf8(key), std::to_wstring(size) + L":" + std::to_wstring(hash));
}

// The launcher's owner marker lies beside the unpacked files in the default mode.
bool isOwnerMarker(const std::wstring& name) {
    return name == reinterpret_cast<const wchar_t*>(ownerMarkerName);
}

unsigned countFiles(const std::wstring& directory, bool top = true) {
    unsigned count = 0;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return 0;
    do {
        std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            count += countFiles(directory + L"\\" + name, false);
        } else if (!top || !isOwnerMarker(name)) {
            ++count;
        }
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return count;
}

bool startsWith(const wchar_t* text, const wchar_t* start) { return wcsncmp(text, start, wcslen(start)) == 0; }

void spawn(const wchar_t* program) {
    // The nested start gets the same requests, spawning aside.
    std::wstring commandLine = L"\"" + std::wstring(program) + L"\" --nested";
    for (const std::wstring& argument : forwardedArguments) commandLine += L" \"" + argument + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    fflush(stdout);
    if (!startProcess(program, commandLine, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        report("spawn", L"failed, error " + std::to_wstring(GetLastError()));
        return;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    report("spawn.exit", std::to_wstring(code));
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
}

void spawnSleeper() {
    wchar_t self[4096];
    GetModuleFileNameW(nullptr, self, 4096);
    const std::wstring commandLine = L"\"" + std::wstring(self) + L"\" --nested --sleep=60000";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!startProcess(self, commandLine, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process)) {
        report("sleeper", L"failed, error " + std::to_wstring(GetLastError()));
        return;
    }
    report("sleeper", std::to_wstring(process.dwProcessId));
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
}

}  // namespace

int run_code(int argc, wchar_t** argv, const wchar_t* mainModulePath) {
    for (int index = 1; index < argc; ++index) {
        if (wcscmp(argv[index], L"--nested") == 0) prefix = "nested.";
        if (startsWith(argv[index], L"--read=") || startsWith(argv[index], L"--write=") ||
            startsWith(argv[index], L"--nested-exit=")) {
            forwardedArguments.push_back(argv[index]);
        }
    }
    report("argc", std::to_wstring(argc));
    for (int index = 0; index < argc; ++index) report("argv[" + std::to_string(index) + "]", argv[index]);
    report("module", mainModulePath);
    report("pid", std::to_wstring(GetCurrentProcessId()));
    wchar_t directory[4096];
    GetCurrentDirectoryW(4096, directory);
    report("cwd", directory);
    report("elevated", isProcessElevated() ? L"yes" : L"no");
    for (const wchar_t* name : {L"ZOLVEX_ONEFILE_PARENT", L"ZOLVEX_ONEFILE_START", L"ZOLVEX_ONEFILE_TIME_US",
                                L"ZOLVEX_ONEFILE_RANDOM", L"ZOLVEX_ONEFILE_DIRECTORY", L"ZOLVEX_ORIGINAL_ARGV0",
                                L"ZOLVEX_ONEFILE_CHILD"}) {
        report(utf8(name), variable(name));
    }
    // The C runtime's own copies, made as the process started.
    const char* narrowChild = getenv("ZOLVEX_ONEFILE_CHILD");
    const wchar_t* wideChild = _wgetenv(L"ZOLVEX_ONEFILE_CHILD");
    report("crt.ZOLVEX_ONEFILE_CHILD", narrowChild != nullptr ? L"(narrow)" : wideChild != nullptr ? wideChild : L"(absent)");
    int exitCode = 0;
    PHANDLER_ROUTINE controlHandler = nullptr;
    for (int index = 1; index < argc; ++index) {
        const wchar_t* argument = argv[index];
        if (startsWith(argument, L"--exit=")) exitCode = static_cast<int>(wcstoul(argument + 7, nullptr, 0));
        if (startsWith(argument, L"--nested-exit=") && !prefix.empty()) {
            exitCode = static_cast<int>(wcstoul(argument + 14, nullptr, 0));
        }
        if (wcscmp(argument, L"--ignore-ctrl") == 0) controlHandler = ignoreControlEvent;
        if (startsWith(argument, L"--exit-on-ctrl=")) {
            controlEventExitCode = wcstoul(argument + 15, nullptr, 0);
            controlHandler = exitOnControlEvent;
        }
        if (wcscmp(argument, L"--spawn-self") == 0) {
            wchar_t self[4096];
            GetModuleFileNameW(nullptr, self, 4096);
            spawn(self);
        }
        if (startsWith(argument, L"--spawn=")) spawn(argument + 8);
        if (wcscmp(argument, L"--spawn-sleeper") == 0) spawnSleeper();
        if (wcscmp(argument, L"--stdin") == 0) {
            char buffer[256];
            size_t read = fread(buffer, 1, sizeof buffer - 1, stdin);
            buffer[read] = '\0';
            printf("%sstdin=%s\n", prefix.c_str(), buffer);
        }
        if (startsWith(argument, L"--security=")) {
            report("security." + utf8(argument + 11), securityOf(unpackedPath(mainModulePath, argument + 11)));
        }
        if (startsWith(argument, L"--hash=")) reportHash(argument + 7, unpackedPath(mainModulePath, argument + 7));
        if (wcscmp(argument, L"--count-files") == 0) {
            std::wstring module = mainModulePath;
            report("files", std::to_wstring(countFiles(module.substr(0, module.rfind(L'\\')))));
        }
        if (startsWith(argument, L"--write=") && prefix.empty()) {
            FILE* file = _wfopen(unpackedPath(mainModulePath, argument + 8).c_str(), L"wb");
            if (file != nullptr) fputs("changed", file), fclose(file);
        }
        // A line of this start's own at the end of a file beside the main module.
        if (startsWith(argument, L"--append=") && prefix.empty()) {
            FILE* file = _wfopen(unpackedPath(mainModulePath, argument + 9).c_str(), L"ab");
            if (file != nullptr) fprintf(file, "\nstart %lu", GetCurrentProcessId()), fclose(file);
        }
        if (startsWith(argument, L"--read=")) {
            std::wstring path = unpackedPath(mainModulePath, argument + 7);
            FILE* file = _wfopen(path.c_str(), L"rb");
            char buffer[256] = {};
            size_t read = file != nullptr ? fread(buffer, 1, sizeof buffer - 1, file) : 0;
            if (file != nullptr) fclose(file);
            printf("%sread=%.*s\n", prefix.c_str(), static_cast<int>(read), buffer);
        }
    }
    // A handler rather than the ignore flag: the flag covers Ctrl+C only.
    if (controlHandler != nullptr) SetConsoleCtrlHandler(controlHandler, TRUE);
    // The last line: whoever sends an event after it finds the handler in place.
    report("ready", L"1");
    fflush(stdout);
    for (int index = 1; index < argc; ++index) {
        if (startsWith(argv[index], L"--sleep=")) Sleep(wcstoul(argv[index] + 8, nullptr, 10));
        if (wcscmp(argv[index], L"--crash") == 0) *static_cast<volatile int*>(nullptr) = 1;
    }
    return exitCode;
}
