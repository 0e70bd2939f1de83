#pragma once
// Counts what the clean-up does to one target directory: its attempts to
// remove the directory itself (each opens it for deletion) and the pauses
// between attempts. Calls are passed on to the system; only the recorder's
// own thread is counted.
#include <windows.h>
#include <winternl.h>

#include <functional>
#include <string>

#include "console/import_hook.h"

class RemovalRecorder {
public:
    explicit RemovalRecorder(std::wstring target);
    ~RemovalRecorder();

    size_t attempts = 0;
    size_t pauses = 0;
    // Runs in the pause after each failed attempt with the number of attempts so far.
    std::function<void(size_t)> afterAttempt;

private:
    static NTSTATUS NTAPI recordOpenFile(HANDLE* file, ACCESS_MASK access, OBJECT_ATTRIBUTES* object,
                                         IO_STATUS_BLOCK* status, ULONG share, ULONG options);
    static void WINAPI recordSleep(DWORD milliseconds);
    bool counts(const OBJECT_ATTRIBUTES* object) const;

    static RemovalRecorder* current;
    std::wstring target_;
    DWORD thread_;
    ImportHook openFile_;
    ImportHook sleep_;
};
