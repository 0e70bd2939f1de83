#pragma once
// Console control: the handler for Ctrl+C, Ctrl+Break, close, log-off and
// shut-down, and the flag it raises.
//
// A console event's clean-up runs on a thread of its own while the main thread
// goes on, and the event's default handling ends the process right after it.
// Meanwhile the main thread must not undo the clean-up: once an event has
// arrived, it writes nothing more into the target directory and starts no child.
#include <windows.h>

// Runs the clean-up for the events above; always lets the event go on to the
// default handling.
BOOL WINAPI consoleControlHandler(DWORD controlType);

// True once the handler has taken up an event that ends the process.
bool consoleEventArrived();

// Where the main thread waits for the event's default handling to end the process.
[[noreturn]] void awaitEndOfProcess();
