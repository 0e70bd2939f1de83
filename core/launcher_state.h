#pragma once
// The one process-wide record that every phase of both roles shares, with the
// records it holds. It lives in zero-initialised static storage: buffers start
// empty, flags false.
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/folder_tree.h"
#include "format/onefile_format.h"

inline constexpr size_t targetDirectoryCapacity = 4096;
inline constexpr size_t executableDirectoryCapacity = 4097;
inline constexpr size_t childImagePathCapacity = 4096;
inline constexpr size_t childCommandLineCapacity = 32768;
inline constexpr size_t entryNameCapacity = archiveNameCapacity;
inline constexpr size_t entryPathCapacity = 4096;
inline constexpr size_t chunkBufferSize = 32768;
inline constexpr size_t payloadWindowSize = 131072;
inline constexpr size_t payloadInputSize = 1048576;
inline constexpr int payloadSlotCount = 8;
inline constexpr int pendingClosesCapacity = 1024;
// The most threads that finish unpacked files at once (core/late_close.h).
inline constexpr int lateCloseThreadCapacity = 32;
// Files to be flushed are handed to the threads this many at a time.
inline constexpr int flushBurstSize = 256;
// Files only to be closed wait at most this many at once: beyond that the
// writer closes them itself, and so helps a closer that falls behind instead
// of leaving it a backlog to finish at the end.
inline constexpr int closeQueueLimit = 64;
inline constexpr int knownDirectoriesCapacity = 1024;

// Unpacked files waiting for the finishing threads (core/late_close.h): a ring
// of handles, under its lock.
struct PendingCloses {
    HANDLE files[pendingClosesCapacity];
    int first;
    int count;
    int released;  // of `count`, those from `first` on that the threads may take
    bool finishing;
    bool flush;  // each file is flushed before it is closed
    DWORD flushError;  // the first failed flush's, or ERROR_SUCCESS
    SRWLOCK lock;
    CONDITION_VARIABLE arrived;
    HANDLE threads[lateCloseThreadCapacity];
    int threadCount;
    int threadsWanted;  // started as files are released, up to this many
};

// Directories known to exist, so that each is asked of the file system at most once.
struct KnownDirectories {
    wchar_t* entries[knownDirectoriesCapacity];  // heap copies; entry 0 is the home directory
    int count;
};

// The completion marker's bytes, collected while unpacking in the unpack-once
// mode (launcher/unpack_once/completion_marker.h); a heap buffer that only grows.
struct MarkerRecords {
    unsigned char* bytes;
    size_t size;
    size_t capacity;
    uint64_t count;
};

struct LauncherState {
    wchar_t targetDirectory[targetDirectoryCapacity];
    wchar_t entryName[entryNameCapacity];
    wchar_t entryPath[entryPathCapacity];
    wchar_t mainModulePath[entryPathCapacity];
    // A chunk of entry data that spans two windows of the decoder, joined.
    unsigned char chunkBuffer[chunkBufferSize];
    KnownDirectories knownDirectories;
    // Arms the removal of targetDirectory; set once the payload stream is open.
    std::atomic<bool> removeTargetDirectory;
    // Raised by the console control handler before its clean-up; from then on
    // the main thread adds nothing to targetDirectory and starts no child.
    std::atomic<bool> consoleEventArrived;
    // Parent role: set before unpacking writes its first directory or file;
    // from then on an error exit removes the target directory first.
    bool removeOnErrorExit;
    // The file being unpacked, open while its data is written; main thread only.
    HANDLE entryFile;
    // Files unpacked into targetDirectory so far.
    std::atomic<uint64_t> unpackedFileCount;
    PendingCloses pendingCloses;
    // Length of the outermost directory above targetDirectory that this run
    // created (0: none); the clean-up removes it and those below it once empty.
    std::atomic<size_t> createdAncestorLength;
    wchar_t executableDirectory[executableDirectoryCapacity];
    wchar_t childImagePath[childImagePathCapacity];
    wchar_t childCommandLine[childCommandLineCapacity];
    // Unpack-once mode: the folder that later starts reuse, while
    // targetDirectory names the private folder this run unpacks into.
    wchar_t cacheDirectory[targetDirectoryCapacity];
    MarkerRecords markerRecords;
    // The completion marker of the folder this run uses, open from the check
    // of the folder to the end of the process: no sweep or repair retires a
    // folder whose marker is held. Null until then; never closed.
    HANDLE heldMarker;
    // The GetTickCount64 value until which the main thread retries renames
    // and removals that sharing refused; 0 until the first refusal. One
    // budget for the whole run.
    ULONGLONG sharingRetryEnd;
    // Held while the removal of targetDirectory decides and works, and while
    // the main thread publishes it: a console event's clean-up either
    // removes the private folder before it is published or finds nothing
    // left to remove.
    SRWLOCK targetRemovalLock;
};

extern LauncherState launcherState;
