// The example application: a main module that shows what the launcher hands
// it. Run the packed example with arguments; "--exit=N" chooses the exit code.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "onefile/run_code.h"

namespace {

void show(const char* label, const std::wstring& value) {
    int size = WideCharToMultiByte(CP_UTF8, 0, value.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string text(size > 0 ? size - 1 : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, value.c_str(), -1, text.data(), size, nullptr, nullptr);
    printf("  %-26s %s\n", label, text.c_str());
}

std::wstring variable(const wchar_t* name) {
    wchar_t value[32768];
    DWORD length = GetEnvironmentVariableW(name, value, 32768);
    return length > 0 && length < 32768 ? value : L"(not set)";
}

std::wstring directoryOf(const wchar_t* path) {
    std::wstring text = path;
    return text.substr(0, text.rfind(L'\\'));
}

std::string readFile(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "(cannot read " + std::to_string(GetLastError()) + ")";
    char buffer[1024];
    DWORD read = 0;
    ReadFile(file, buffer, sizeof buffer, &read, nullptr);
    CloseHandle(file);
    std::string text(buffer, read);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace

int run_code(int argc, wchar_t** argv, const wchar_t* mainModulePath) {
    int exitCode = 0;
    printf("Hello from the packed example application.\n");
    printf("Arguments (%d):\n", argc);
    for (int index = 0; index < argc; ++index) {
        char label[32];
        snprintf(label, sizeof label, "argv[%d]", index);
        show(label, argv[index]);
        if (wcsncmp(argv[index], L"--exit=", 7) == 0) exitCode = _wtoi(argv[index] + 7);
    }
    printf("Where it runs:\n");
    show("main module", mainModulePath);
    wchar_t currentDirectory[MAX_PATH * 4];
    GetCurrentDirectoryW(MAX_PATH * 4, currentDirectory);
    show("current directory", currentDirectory);
    printf("Handshake variables:\n");
    for (const wchar_t* name : {L"ZOLVEX_ONEFILE_PARENT", L"ZOLVEX_ONEFILE_TIME_US", L"ZOLVEX_ONEFILE_RANDOM",
                                L"ZOLVEX_ONEFILE_DIRECTORY", L"ZOLVEX_ORIGINAL_ARGV0"}) {
        std::wstring label(name);
        show(std::string(label.begin(), label.end()).c_str(), variable(name));
    }
    std::wstring dataFile = directoryOf(mainModulePath) + L"\\data\\greeting.txt";
    printf("Packed data file data\\greeting.txt says:\n  %s\n", readFile(dataFile).c_str());
    printf("Returning exit code %d.\n", exitCode);
    fflush(stdout);
    return exitCode;
}
