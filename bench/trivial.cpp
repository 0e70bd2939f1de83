// The smallest console program with the launcher's imports: KERNEL32 and msvcrt
// (and ntdll, which every process has).
// The baseline for start-up time and memory under Wine; asked to (hold.h), it
// waits before it ends, like the benchmark's main module.
#include <windows.h>

#include "hold.h"

int wmain(int, wchar_t**, wchar_t**) {
    holdWhileAsked();
    return 0;
}
