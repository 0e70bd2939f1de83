// The smallest console program with the launcher's imports: KERNEL32, msvcrt
// and SHELL32. The baseline for start-up time and memory under Wine.
#include <windows.h>
#include <shellapi.h>

int wmain(int, wchar_t**, wchar_t**) {
    int argc = 0;
    LocalFree(CommandLineToArgvW(GetCommandLineW(), &argc));
    return 0;
}
