#pragma once
// Lets the benchmark look at a running program: when ONEFILE_BENCH_HOLD names
// a file, the program creates it and waits until the benchmark has removed
// it (at most two minutes, so that a benchmark that died leaves nothing
// waiting). Without the variable it returns at once.
#include <windows.h>

inline void holdWhileAsked() {
    wchar_t path[MAX_PATH + 1];
    DWORD length = GetEnvironmentVariableW(L"ONEFILE_BENCH_HOLD", path, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) return;
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;  // the benchmark sees no file and reports the failure
    CloseHandle(file);
    for (int waited = 0; waited < 120000 && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; waited += 10) {
        Sleep(10);
    }
}
