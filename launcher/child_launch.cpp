#include "launcher/child_launch.h"

#include <windows.h>

#include "core/console_control.h"
#include "core/error_exits.h"
#include "core/launcher_state.h"
#include "launcher/child_command_line.h"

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

    // Starting the child and storing its handle exclude a console event's
    // clean-up: that clean-up either finds the child or began before it, and
    // then no child is started.
    PROCESS_INFORMATION process = {};
    AcquireSRWLockExclusive(&state.childProcessLock);
    if (consoleEventArrived()) {
        ReleaseSRWLockExclusive(&state.childProcessLock);
        awaitEndOfProcess();
    }
    if (!CreateProcessW(state.childImagePath, state.childCommandLine, nullptr, nullptr, TRUE,
                        NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup, &process)) {
        ReleaseSRWLockExclusive(&state.childProcessLock);
        failWithSystemError("Error, couldn't launch child", GetLastError());
    }
    state.childProcess = process.hProcess;
    ReleaseSRWLockExclusive(&state.childProcessLock);
    CloseHandle(process.hThread);

    // The infinite wait holds no lock: a console event's clean-up may use the
    // handle meanwhile, but only this thread closes it.
    if (process.hProcess != nullptr) WaitForSingleObject(process.hProcess, INFINITE);

    DWORD exitCode = 0;
    AcquireSRWLockExclusive(&state.childProcessLock);
    if (!GetExitCodeProcess(state.childProcess, &exitCode)) exitCode = 1;
    CloseHandle(state.childProcess);
    state.childProcess = nullptr;
    ReleaseSRWLockExclusive(&state.childProcessLock);
    return exitCode;
}
