#include "launcher/leftover_sweep.h"

#include <windows.h>

#include <cwchar>

#include "build/build_settings.h"
#include "core/folder_tree.h"
#include "core/launcher_state.h"
#include "core/long_path.h"
#include "paths/directory_spec.h"

namespace {

constexpr wchar_t targetNamePrefix[] = L"onefile_";
constexpr size_t targetNamePrefixLength = 8;
constexpr size_t microsecondDigits = 6;
constexpr unsigned long largestPrintedProcessId = 0x7FFFFFFF;  // "%ld" of a larger one has a sign

bool isDigit(wchar_t unit) { return unit >= L'0' && unit <= L'9'; }

bool isDefaultDirectorySpec() {
    const wchar_t* spec = buildSettings.directorySpec;
    size_t index = 0;
    for (; defaultDirectorySpec[index] != u'\0'; ++index) {
        if (spec[index] != static_cast<wchar_t>(defaultDirectorySpec[index])) return false;
    }
    return spec[index] == L'\0';
}

// The folder that holds the target directory, in the long form that takes
// names literally and at any length; its length, 0 when it has none.
size_t writeTargetFolder(wchar_t* path) {
    if (!writeLongPathForm(path, longPathCapacity, launcherState.targetDirectory)) return 0;
    wchar_t* lastBackslash = wcsrchr(path, L'\\');
    if (wcsncmp(path, L"\\\\?\\", 4) != 0 || lastBackslash == nullptr || lastBackslash - path < 4) return 0;
    *lastBackslash = L'\0';
    return static_cast<size_t>(lastBackslash - path);
}

// Whether the launcher that made a folder may still run. A process that ended
// but is still held by a handle counts as gone. An id that a live process
// holds keeps the folder, even when the system gave the id to another program
// since: two runs' folders cannot be told apart by their names, so this errs
// on the side of keeping.
bool ownerMayBeRunning(unsigned long processId) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
    if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
    bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return !ended;
}

bool sweepMayGoOn() { return GetTickCount64() < launcherState.sweepDeadline.load(); }

// A folder is removed only when nothing in it is held: a child that outlived
// its launcher still has the main module loaded.
DWORD WINAPI sweepLeftovers(void*) {
    LauncherState& state = launcherState;
    wchar_t* path = state.sweepPath;
    size_t folder = writeTargetFolder(path);
    if (folder == 0 || !appendToPath(path, folder, L"\\onefile_*")) return 0;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileExW(path, FindExInfoBasic, &entry, FindExSearchLimitToDirectories, nullptr, 0);
    path[folder] = L'\0';
    if (search == INVALID_HANDLE_VALUE) return 0;
    do {
        DWORD attributes = entry.dwFileAttributes;
        bool plainFolder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
        unsigned long owner = 0;
        if (!plainFolder || !parseDefaultTargetName(entry.cFileName, &owner) || ownerMayBeRunning(owner)) continue;
        if (!appendToPath(path, folder, L"\\") || !appendToPath(path, folder + 1, entry.cFileName)) continue;
        size_t length = wcslen(path);
        if (walkFolder(path, length, TreePass::findHeldFile, &state.sweepDeadline) &&
            walkFolder(path, length, TreePass::remove, &state.sweepDeadline)) {
            RemoveDirectoryW(path);
        }
        path[folder] = L'\0';
    } while (sweepMayGoOn() && FindNextFileW(search, &entry));
    FindClose(search);
    return 0;
}

}  // namespace

bool parseDefaultTargetName(const wchar_t* name, unsigned long* processId) {
    if (wcsncmp(name, targetNamePrefix, targetNamePrefixLength) != 0) return false;
    const wchar_t* at = name + targetNamePrefixLength;
    if (!isDigit(*at) || *at == L'0') return false;
    unsigned long long id = 0;
    for (; isDigit(*at); ++at) {
        id = id * 10 + static_cast<unsigned>(*at - L'0');
        if (id > largestPrintedProcessId) return false;
    }
    if (*at++ != L'_') return false;
    for (size_t digit = 0; digit < microsecondDigits; ++digit, ++at) {
        if (!isDigit(*at)) return false;
    }
    if (*at++ != L'_') return false;
    for (size_t unit = 0; unit < randomTokenLength; ++unit, ++at) {
        if (*at == L'\0' || wcschr(randomTokenAlphabet, *at) == nullptr) return false;
    }
    if (*at != L'\0') return false;
    *processId = static_cast<unsigned long>(id);
    return true;
}

void startLeftoverSweep() {
    LauncherState& state = launcherState;
    if (!isDefaultDirectorySpec()) return;
    state.sweepDeadline = GetTickCount64() + sweepTimeBudgetMs;
    // Without a thread there is no sweep this time; the next start tries again.
    state.sweepThread = CreateThread(nullptr, 0, sweepLeftovers, nullptr, 0, nullptr);
}

void finishLeftoverSweep() {
    LauncherState& state = launcherState;
    if (state.sweepThread == nullptr) return;
    WaitForSingleObject(state.sweepThread, INFINITE);
    CloseHandle(state.sweepThread);
    state.sweepThread = nullptr;
}
