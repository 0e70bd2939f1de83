#include "core/console_control.h"

#include "core/clean_up.h"
#include "core/launcher_state.h"

BOOL WINAPI consoleControlHandler(DWORD controlType) {
    switch (controlType) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // Before the clean-up, so that the main thread cannot start a
            // child or write files that the clean-up would miss.
            launcherState.consoleEventArrived = true;
            cleanUpTarget();
            break;
        default:
            break;
    }
    return FALSE;
}

bool consoleEventArrived() { return launcherState.consoleEventArrived; }

void awaitEndOfProcess() {
    for (;;) Sleep(INFINITE);
}
