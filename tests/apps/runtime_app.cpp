// A main module linked against the MinGW runtime DLLs (libstdc++, libgcc's
// unwinder, winpthread), as a C++ DLL is by default: it needs all three
// packed beside it. It reports
//   value=42       computed on a thread of its own, through an exception
// and returns 0.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include "onefile/run_code.h"

extern "C" __declspec(dllexport) int run_code(int, wchar_t**, const wchar_t*) {
    std::string value;
    std::thread worker([&value] {
        try {
            throw std::runtime_error("42");
        } catch (const std::exception& caught) {
            value = caught.what();
        }
    });
    worker.join();
    std::printf("value=%s\n", value.c_str());
    std::fflush(stdout);
    return 0;
}
