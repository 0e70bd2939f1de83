#pragma once
// The entry point that a packed application's main module exports. The
// launcher's child process loads the module and calls run_code once, on its
// main thread; the result becomes the exit code of the whole program.
//
//   argc, argv      the program's arguments (argv[0] is the executable's own
//                   path; wildcards in arguments are already expanded)
//   mainModulePath  full path of this module in the unpacked directory
//
// The environment also holds ZOLVEX_ONEFILE_DIRECTORY (the directory of the
// executable the user started) and ZOLVEX_ORIGINAL_ARGV0 (the name it was
// started under).
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

__declspec(dllexport) int run_code(int argc, wchar_t** argv, const wchar_t* mainModulePath);

#ifdef __cplusplus
}
#endif
