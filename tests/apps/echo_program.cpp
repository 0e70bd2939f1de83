// The end-to-end tests' application as a program of its own, for packing
// with --main-exe: the same report, its module its own image.
#include <windows.h>

#include "onefile/run_code.h"

int wmain(int argc, wchar_t** argv) {
    static wchar_t self[32768];
    if (GetModuleFileNameW(nullptr, self, 32768) == 0) return 99;
    return run_code(argc, argv, self);
}
