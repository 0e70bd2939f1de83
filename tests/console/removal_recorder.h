#pragma once
// Counts what the clean-up does to one target directory: its attempts to
// remove the directory itself and the pauses between attempts. Calls are
// passed on to the system; only the recorder's own thread is counted.
#include <windows.h>

#include <functional>
#include <string>

#include "console/import_hook.h"

class RemovalRecorder {
public:
    explicit RemovalRecorder(std::wstring target);
    ~RemovalRecorder();

    size_t attempts = 0;
    size_t pauses = 0;
    // Runs after each attempt with the number of attempts so far.
    std::function<void(size_t)> afterAttempt;

private:
    static BOOL WINAPI recordRemoveDirectory(LPCWSTR path);
    static void WINAPI recordSleep(DWORD milliseconds);
    bool counts(LPCWSTR path) const;

    static RemovalRecorder* current;
    std::wstring target_;
    DWORD thread_;
    ImportHook removeDirectory_;
    ImportHook sleep_;
};
