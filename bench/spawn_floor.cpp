// The floor of a two-process launch: starts itself once as a child with the
// same command line and standard handles, waits for it and returns its exit
// code. The launcher's imports (KERNEL32, msvcrt, SHELL32) and nothing else.
#include <windows.h>
#include <shellapi.h>

int wmain(int, wchar_t**, wchar_t**) {
    int argc = 0;
    LocalFree(CommandLineToArgvW(GetCommandLineW(), &argc));
    const wchar_t* childMark = L"ONEFILE_BENCH_FLOOR_CHILD";
    if (GetEnvironmentVariableW(childMark, nullptr, 0) > 0) return 0;
    SetEnvironmentVariableW(childMark, L"1");

    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(self, GetCommandLineW(), nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS, nullptr, nullptr,
                        &startup, &process)) {
        return 2;
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 1;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hProcess);
    return static_cast<int>(exitCode);
}
