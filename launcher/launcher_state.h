#pragma once
// The one process-wide record that every phase of both roles shares. It lives
// in zero-initialised static storage: buffers start empty, flags false.
#include <windows.h>

#include <atomic>

#include "payload/archive.h"
#include "payload/directories.h"
#include "payload/payload_stream.h"

inline constexpr size_t targetDirectoryCapacity = 4096;
inline constexpr size_t executableDirectoryCapacity = 4097;
inline constexpr size_t childImagePathCapacity = 4096;
inline constexpr size_t childCommandLineCapacity = 32768;

struct LauncherState {
    wchar_t targetDirectory[targetDirectoryCapacity];
    wchar_t entryName[entryNameCapacity];
    wchar_t entryPath[entryPathCapacity];
    wchar_t mainModulePath[entryPathCapacity];
    unsigned char chunkBuffer[chunkBufferSize];
    PayloadStream payloadStream;
    KnownDirectories knownDirectories;
    // Arms the removal of targetDirectory; set once the payload stream is open.
    std::atomic<bool> removeTargetDirectory;
    // Set by the console control handler before its clean-up; from then on the
    // main thread adds nothing to targetDirectory and starts no child.
    std::atomic<bool> consoleEventArrived;
    wchar_t executableDirectory[executableDirectoryCapacity];
    wchar_t childImagePath[childImagePathCapacity];
    wchar_t childCommandLine[childCommandLineCapacity];
    // Owned and closed by the main thread only; a console control thread may
    // wait on it and terminate the child while holding childProcessLock.
    HANDLE childProcess;
    SRWLOCK childProcessLock;
};

extern LauncherState launcherState;
