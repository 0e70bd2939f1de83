#pragma once
// The child role: recognising the parent, and running the main module in-process.
#include <cstddef>

inline constexpr size_t parentImagePathCapacity = 2048;

// True when process `processId` runs this same executable (compared in resolved form).
bool recognizeParent(unsigned long processId);

// Loads the unpacked main module and returns what its run_code returns.
int enterMainModule(int argc, wchar_t** argv);

// The main module's entry point.
using RunCodeFunction = int (*)(int argc, wchar_t** argv, const wchar_t* mainModulePath);
