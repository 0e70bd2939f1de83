#include "launcher/child_launch.h"

#include <windows.h>

#include "launcher/child_command_line.h"
#include "launcher/error_exits.h"
#include "launcher/launcher_state.h"

unsigned long launchChild() {
    LauncherState& state = launcherState;
    fillChildImagePath();
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    buildChildCommandLine();

    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(state.childImagePath, state.childCommandLine, nullptr, nullptr, TRUE,
                        NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup, &process)) {
        failWithSystemError("Error, couldn't launch child", GetLastError());
    }
    CloseHandle(process.hThread);

    DWORD exitCode = 0;
    AcquireSRWLockExclusive(&state.childProcessLock);
    state.childProcess = process.hProcess;
    ReleaseSRWLockExclusive(&state.childProcessLock);

    // The infinite wait holds no lock: a console event's clean-up may use the
    // handle meanwhile, but only this thread closes it.
    if (process.hProcess != nullptr) WaitForSingleObject(process.hProcess, INFINITE);

    AcquireSRWLockExclusive(&state.childProcessLock);
    if (!GetExitCodeProcess(state.childProcess, &exitCode)) exitCode = 1;
    CloseHandle(state.childProcess);
    state.childProcess = nullptr;
    ReleaseSRWLockExclusive(&state.childProcessLock);
    return exitCode;
}
