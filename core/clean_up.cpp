#include "core/clean_up.h"

#include <cstdlib>
#include <cwchar>

#include "core/launcher_state.h"
#include "core/long_path.h"

namespace {

constexpr DWORD childGracePeriodMs = 5000;
constexpr UINT terminatedChildExitCode = 0;
constexpr int removalRetries = 20;
constexpr DWORD retryPauseMs = 100;

void stopChild() {
    LauncherState& state = launcherState;
    AcquireSRWLockExclusive(&state.childProcessLock);
    if (state.childProcess != nullptr &&
        WaitForSingleObject(state.childProcess, childGracePeriodMs) != WAIT_OBJECT_0) {
        TerminateProcess(state.childProcess, terminatedChildExitCode);
    }
    ReleaseSRWLockExclusive(&state.childProcessLock);
}

constexpr size_t longPathCapacity = 32768;

// Appends `text` at `length` when it fits; false (nothing changed) otherwise.
bool appendAt(wchar_t* path, size_t length, const wchar_t* text) {
    size_t added = wcslen(text);
    if (length + added >= longPathCapacity) return false;
    wmemcpy(path + length, text, added + 1);
    return true;
}

void deleteDirectoryContents(wchar_t* path, size_t length);

// Deletes one file or directory tree. Links to directories are removed, never followed.
void deleteEntry(wchar_t* path, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) deleteDirectoryContents(path, wcslen(path));
        RemoveDirectoryW(path);
        return;
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path);
}

// Deletes what the directory `path` (of `length` units) holds, depth first.
void deleteDirectoryContents(wchar_t* path, size_t length) {
    if (!appendAt(path, length, L"\\*")) return;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(path, &entry);
    path[length] = L'\0';
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        bool special = wcscmp(entry.cFileName, L".") == 0 || wcscmp(entry.cFileName, L"..") == 0;
        if (!special && appendAt(path, length, L"\\") && appendAt(path, length + 1, entry.cFileName)) {
            deleteEntry(path, entry.dwFileAttributes);
        }
        path[length] = L'\0';
    } while (FindNextFileW(search, &entry));
    FindClose(search);
}

bool writeLongTargetPath(wchar_t* path) {
    return writeLongPathForm(path, longPathCapacity, launcherState.targetDirectory);
}

// One delete call on the target directory: the tree is removed entry by
// entry through the long-path form of its names. The shell's delete request
// is not used: on a tree whose paths pass 260 units it can lose track of a
// path and go on in the current directory instead.
void deleteTargetDirectory(wchar_t* path) {
    if (!writeLongTargetPath(path)) return;
    DWORD attributes = GetFileAttributesW(path);
    if (attributes != INVALID_FILE_ATTRIBUTES) deleteEntry(path, attributes);
}

bool targetDirectoryExists(wchar_t* path) {
    if (!writeLongTargetPath(path)) return false;
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The directories this run created above the target, innermost first, as far
// as each is empty: a TEMP folder made for the run goes with it.
void removeCreatedAncestors(wchar_t* path) {
    size_t outermost = launcherState.createdAncestorLength;
    if (outermost == 0 || !writeLongTargetPath(path)) return;
    size_t prefix = wcslen(path) - wcslen(launcherState.targetDirectory);
    for (size_t length = wcslen(path); length > prefix;) {
        while (length > prefix && path[length - 1] != L'\\') --length;
        if (length == prefix) return;
        path[--length] = L'\0';
        if (length - prefix < outermost || !RemoveDirectoryW(path)) return;
    }
}

}  // namespace

void cleanUpTarget() {
    stopChild();
    if (!launcherState.removeTargetDirectory) return;
    // An empty path would make the delete request name the current directory.
    if (launcherState.targetDirectory[0] == L'\0') return;
    wchar_t* path = static_cast<wchar_t*>(malloc(longPathCapacity * sizeof(wchar_t)));
    if (path == nullptr) return;
    deleteTargetDirectory(path);
    for (int retry = 0; retry < removalRetries && targetDirectoryExists(path); ++retry) {
        Sleep(retryPauseMs);
        deleteTargetDirectory(path);
    }
    if (!targetDirectoryExists(path)) removeCreatedAncestors(path);
    free(path);
}
