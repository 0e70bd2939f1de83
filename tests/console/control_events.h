#pragma once
// Console control events for the processes under test. The test program
// itself ignores every event, so that it outlives what it sends.
#include <windows.h>

// True when the test runs with a console: only then can it send Ctrl+C.
bool hasConsole();

// Ctrl+C as typed at the console: to every process attached to it.
bool pressCtrlC();

// Delivers an event to one process the way the system does: a new thread in
// it at CtrlRoutine, which runs the process's handlers and then the default
// handling. Wine's console sends Ctrl+C only: GenerateConsoleCtrlEvent fails
// for Ctrl+Break, and closing the terminal, log-off and shut-down send nothing.
bool deliverControlEvent(HANDLE process, DWORD controlType);
