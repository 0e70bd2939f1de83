#pragma once
// The child role: recognising the parent, and running the main module in-process.
#include <cstddef>

inline constexpr size_t parentImagePathCapacity = 2048;

// True when process `processId` runs this same executable (compared in resolved form).
bool recognizeParent(unsigned long processId);

// The proof that a process is the child a launcher started itself: the
// variable holds the launcher's id, as ZOLVEX_ONEFILE_PARENT does, and is set
// only while the launcher starts its child. Any other process, among them
// those the application starts from a process that runs it, lacks it.
inline constexpr const char* launchedChildVariable = "ZOLVEX_ONEFILE_CHILD";

// Sets the proof (from ZOLVEX_ONEFILE_PARENT) in this process's environment
// for the child about to be started; this process starts no other.
void offerLaunchedChildProof();

// True when this process holds the proof; removes it from the environment
// either way.
bool tookLaunchedChildProof();

// Loads the unpacked main module and returns what its run_code returns;
// `whenLoaded`, when given, is called between the two.
int enterMainModule(int argc, wchar_t** argv, void (*whenLoaded)());

// The main module's entry point.
using RunCodeFunction = int (*)(int argc, wchar_t** argv, const wchar_t* mainModulePath);
