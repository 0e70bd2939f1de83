// A main module that imports a library packed beside it (linked_library.cpp),
// which imports another (linked_deeper.cpp): the loader loads both before
// run_code. It reports
//   module=PATH    its own path (UTF-8)
//   value=N        what the libraries compute: 42
// and returns 0.
#include <windows.h>

#include <cstdio>

#include "onefile/run_code.h"

extern "C" __declspec(dllimport) int linked_value();

extern "C" __declspec(dllexport) int run_code(int, wchar_t**, const wchar_t* mainModulePath) {
    char path[3 * MAX_PATH * 4];
    if (WideCharToMultiByte(CP_UTF8, 0, mainModulePath, -1, path, sizeof path, nullptr, nullptr) == 0) return 3;
    printf("module=%s\nvalue=%d\n", path, linked_value());
    fflush(stdout);
    return 0;
}
