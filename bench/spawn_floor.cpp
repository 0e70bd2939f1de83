// The floor of a two-process launch: starts itself once as a child with the
// same command line and standard handles, waits for it and returns its exit
// code. The launcher's imports (KERNEL32 and msvcrt) and nothing else.
#include <windows.h>

#include "start_self.h"

#ifdef FORMER_IMPORTS
#include <shellapi.h>

// The addresses alone make the linker import both libraries; nothing is called.
void* volatile formerImports[] = {reinterpret_cast<void*>(&CommandLineToArgvW), reinterpret_cast<void*>(&RegCloseKey)};
#endif

int wmain(int, wchar_t**, wchar_t**) {
    const wchar_t* childMark = L"ONEFILE_BENCH_FLOOR_CHILD";
    if (GetEnvironmentVariableW(childMark, nullptr, 0) > 0) return 0;
    SetEnvironmentVariableW(childMark, L"1");
    return startSelfAndWait();
}
