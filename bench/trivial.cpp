// The smallest console program with the launcher's imports: KERNEL32, msvcrt
// and SHELL32. The baseline for start-up time and memory under Wine; asked to
// (hold.h), it waits before it ends, like the benchmark's main module.
#include <windows.h>
#include <shellapi.h>

#include "hold.h"

int wmain(int, wchar_t**, wchar_t**) {
    int argc = 0;
    LocalFree(CommandLineToArgvW(GetCommandLineW(), &argc));
    holdWhileAsked();
    return 0;
}
