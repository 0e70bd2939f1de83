#pragma once
// The child role: recognising the parent, and running the main module in-process.
#include <cstddef>

inline constexpr size_t parentImagePathCapacity = 2048;

// True when process `processId` runs this same executable (compared in resolved form).
bool recognizeParent(unsigned long processId);

// True when process `processId` is alive and created this process. A launcher
// sets ZOLVEX_ONEFILE_PARENT to its own id only for the child it starts, so
// this relation alone identifies that child, also where the parent's image
// cannot be read (a tracer, a security product that guards other processes).
bool wasCreatedByLiveProcess(unsigned long processId);

// Loads the unpacked main module and returns what its run_code returns.
int enterMainModule(int argc, wchar_t** argv);

// The main module's entry point.
using RunCodeFunction = int (*)(int argc, wchar_t** argv, const wchar_t* mainModulePath);
