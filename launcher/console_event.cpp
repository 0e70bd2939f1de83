#include "launcher/console_event.h"

#include <windows.h>

#include "launcher/launcher_state.h"

bool consoleEventArrived() { return launcherState.consoleEventArrived; }

void awaitEndOfProcess() {
    for (;;) Sleep(INFINITE);
}
