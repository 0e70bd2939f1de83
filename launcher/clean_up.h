#pragma once
// Removing the target directory once the child has ended, and on console events.
#include <windows.h>

// Gives a running child its grace period, then removes the target directory
// with up to 21 delete calls, 100 ms apart. Silent; used by both threads.
void cleanUpTarget();

// Runs the clean-up for Ctrl+C, Ctrl+Break, close, log-off and shut-down;
// always lets the event go on to the default handling.
BOOL WINAPI consoleControlHandler(DWORD controlType);
