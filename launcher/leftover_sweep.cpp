#include "launcher/leftover_sweep.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "settings/build_settings.h"
#include "core/folder_tree.h"
#include "core/launcher_state.h"
#include "core/long_path.h"
#include "launcher/unpack_once.h"
#include "payload/completion_marker.h"
#include "paths/directory_spec.h"

namespace {

// The sweep's thread, whether the default mode's sweep has begun, whether a
// console event stopped it, the GetTickCount64 value at which it stops (the
// event moves it to 0), and its path buffer.
struct SweepState {
    HANDLE thread;
    bool begun;
    std::atomic<bool> stopped;
    std::atomic<ULONGLONG> deadline;
    wchar_t path[longPathCapacity];
};

SweepState sweepState;

const wchar_t* const targetNamePrefix = reinterpret_cast<const wchar_t*>(defaultFolderPrefix);
constexpr size_t targetNamePrefixLength = defaultFolderPrefixLength;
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

// The folder that holds `directory`, in the long form that takes names
// literally and at any length; its length, 0 when it has none.
size_t writeFolderAbove(wchar_t* path, const wchar_t* directory) {
    if (!writeLongPathForm(path, longPathCapacity, directory)) return 0;
    wchar_t* lastBackslash = wcsrchr(path, L'\\');
    if (wcsncmp(path, longPathPrefixText, longPathPrefixLength) != 0 ||
        lastBackslash == nullptr || lastBackslash - path < static_cast<ptrdiff_t>(longPathPrefixLength)) {
        return 0;
    }
    *lastBackslash = L'\0';
    return static_cast<size_t>(lastBackslash - path);
}

// Whether the launcher that made a folder may still run: a live process of
// that id that was there before the folder. A process that ended but is
// still held by a handle counts as gone; so does one created after the
// folder, which got the id from the system after the folder's maker had
// ended (ids come back within seconds). One that cannot be asked keeps the
// folder.
bool ownerMayBeRunning(unsigned long processId, const FILETIME& folderCreated) {
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
    bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    FILETIME created = {};
    FILETIME unused[3];
    bool younger = GetProcessTimes(process, &created, &unused[0], &unused[1], &unused[2]) &&
                   CompareFileTime(&created, &folderCreated) > 0;
    CloseHandle(process);
    return !ended && !younger;
}

bool sweepMayGoOn() { return GetTickCount64() < sweepState.deadline.load(); }

bool isPlainFolder(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// A folder is removed only when nothing in it is held: a child that outlived
// its launcher still has the main module loaded.
void removeUnlessHeld(wchar_t* path) {
    // What a cut-short removal leaves is taken by a later sweep.
    if (walkFolder(path, wcslen(path), TreePass::findHeldFile, &sweepState.deadline)) {
        removeTree(path, &sweepState.deadline);
    }
}

DWORD WINAPI sweepLeftovers(void*) {
    LauncherState& state = launcherState;
    wchar_t* path = sweepState.path;
    size_t folder = writeFolderAbove(path, state.targetDirectory);
    if (folder == 0 || !appendToPath(path, folder, L"\\") || !appendToPath(path, folder + 1, targetNamePrefix) ||
        !appendToPath(path, folder + 1 + targetNamePrefixLength, L"*")) {
        return 0;
    }
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileExW(path, FindExInfoBasic, &entry, FindExSearchLimitToDirectories, nullptr, 0);
    path[folder] = L'\0';
    if (search == INVALID_HANDLE_VALUE) return 0;
    do {
        unsigned long owner = 0;
        if (!isPlainFolder(entry.dwFileAttributes) || !parseDefaultTargetName(entry.cFileName, &owner) ||
            ownerMayBeRunning(owner, entry.ftCreationTime)) {
            continue;
        }
        if (!appendToPath(path, folder, L"\\") || !appendToPath(path, folder + 1, entry.cFileName)) continue;
        removeUnlessHeld(path);
        path[folder] = L'\0';
    } while (sweepMayGoOn() && FindNextFileW(search, &entry));
    FindClose(search);
    return 0;
}

// Reads a process id as "%lu" writes it, up to the end of `text`.
bool parseProcessId(const wchar_t* text, unsigned long* processId) {
    if (!isDigit(*text) || *text == L'0') return false;
    unsigned long long id = 0;
    for (; isDigit(*text); ++text) {
        id = id * 10 + static_cast<unsigned>(*text - L'0');
        if (id > 0xFFFFFFFFull) return false;
    }
    if (*text != L'\0') return false;
    *processId = static_cast<unsigned long>(id);
    return true;
}

// A private or moved-aside sibling: the name it was made from is the first
// `baseLength` units, its run's process id goes to `owner`.
bool parseRunSibling(const wchar_t* name, size_t* baseLength, unsigned long* owner) {
    for (const wchar_t* suffix : {privateFolderSuffix, asideFolderSuffix}) {
        const wchar_t* found = wcsstr(name, suffix);
        if (found == nullptr || found == name) continue;
        if (parseProcessId(found + wcslen(suffix), owner)) {
            *baseLength = static_cast<size_t>(found - name);
            return true;
        }
    }
    return false;
}

// An old version's folder, unless a running program uses it.
void retireOldVersion(const wchar_t* path) {
    wchar_t* aside = static_cast<wchar_t*>(malloc(longPathCapacity * sizeof(wchar_t)));
    char processId[32];
    snprintf(processId, sizeof processId, "%lu", static_cast<unsigned long>(GetCurrentProcessId()));
    bool named = aside != nullptr && appendToPath(aside, 0, path) && appendToPath(aside, wcslen(path), asideFolderSuffix);
    for (const char* digit = processId; named && *digit != '\0'; ++digit) {
        const wchar_t unit[2] = {static_cast<wchar_t>(*digit), L'\0'};
        named = appendToPath(aside, wcslen(aside), unit);
    }
    // Kept while in use; a later start tries again.
    if (named) retireFolder(path, aside, &sweepState.deadline);
    free(aside);
}

// The other version of the product to keep: the one used last, when that
// was within versionKeptForMs. `path` holds the product folder (`folder`
// units) and is left so.
bool findVersionToKeep(wchar_t* path, size_t folder, uint64_t ownHash, uint64_t* keptHash) {
    if (!appendToPath(path, folder, L"\\*")) return false;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileExW(path, FindExInfoBasic, &entry, FindExSearchLimitToDirectories, nullptr, 0);
    path[folder] = L'\0';
    if (search == INVALID_HANDLE_VALUE) return false;
    FILETIME now = {};
    GetSystemTimeAsFileTime(&now);
    uint64_t latest = ((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime) - versionKeptForMs * 10000;
    bool found = false;
    do {
        uint64_t hash = 0;
        uint64_t marked = 0;
        uint64_t lastUse = 0;
        if (!isPlainFolder(entry.dwFileAttributes) || !parsePayloadFolderName(entry.cFileName, &hash) || hash == ownHash) continue;
        if (!appendToPath(path, folder, L"\\") || !appendToPath(path, folder + 1, entry.cFileName)) continue;
        if (readMarkedPayload(path, &marked, &lastUse) && marked == hash && lastUse >= latest) {
            latest = lastUse;
            *keptHash = hash;
            found = true;
        }
        path[folder] = L'\0';
    } while (sweepMayGoOn() && FindNextFileW(search, &entry));
    path[folder] = L'\0';
    FindClose(search);
    return found;
}

void sweepCacheSiblings() {
    LauncherState& state = launcherState;
    wchar_t* path = sweepState.path;
    size_t folder = writeFolderAbove(path, state.cacheDirectory);
    if (folder == 0) return;
    const wchar_t* ownName = wcsrchr(state.cacheDirectory, L'\\') + 1;
    uint64_t ownHash = 0;
    bool namedByPayload = parsePayloadFolderName(ownName, &ownHash) && ownHash == buildSettings.payloadHash;
    uint64_t keptHash = 0;
    bool keepOne = namedByPayload && findVersionToKeep(path, folder, ownHash, &keptHash);
    if (!appendToPath(path, folder, L"\\*")) return;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileExW(path, FindExInfoBasic, &entry, FindExSearchLimitToDirectories, nullptr, 0);
    path[folder] = L'\0';
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const wchar_t* name = entry.cFileName;
        if (!isPlainFolder(entry.dwFileAttributes)) continue;
        if (!appendToPath(path, folder, L"\\") || !appendToPath(path, folder + 1, name)) continue;
        size_t baseLength = 0;
        unsigned long owner = 0;
        uint64_t hash = 0;
        if (parseRunSibling(name, &baseLength, &owner)) {
            bool ofThisFolder = wcsncmp(name, ownName, baseLength) == 0 && ownName[baseLength] == L'\0';
            wchar_t base[payloadFolderNameLength + 1] = {};
            if (baseLength == payloadFolderNameLength) wmemcpy(base, name, baseLength);
            bool ofThisProduct = namedByPayload && parsePayloadFolderName(base, &hash);
            if ((ofThisFolder || ofThisProduct) && !ownerMayBeRunning(owner, entry.ftCreationTime)) removeUnlessHeld(path);
        } else if (namedByPayload && parsePayloadFolderName(name, &hash) && hash != ownHash &&
                   !(keepOne && hash == keptHash)) {
            uint64_t marked = 0;
            if (readMarkedPayload(path, &marked) && marked == hash) retireOldVersion(path);
        }
        path[folder] = L'\0';
    } while (sweepMayGoOn() && FindNextFileW(search, &entry));
    FindClose(search);
}

}  // namespace

bool parsePayloadFolderName(const wchar_t* name, uint64_t* hash) {
    uint64_t value = 0;
    for (size_t index = 0; index < payloadFolderNameLength; ++index) {
        const char* digit = name[index] == L'\0' ? nullptr : strchr(payloadFolderDigits, static_cast<char>(name[index]));
        if (digit == nullptr || name[index] > 0x7F) return false;
        value = (value << 4) | static_cast<uint64_t>(digit - payloadFolderDigits);
    }
    if (name[payloadFolderNameLength] != L'\0') return false;
    *hash = value;
    return true;
}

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

namespace {

// Sets the default mode's sweep going, once; false when it is not to run:
// another directory spec, or a console event came first, whose stop holds.
bool beginLeftoverSweep() {
    if (sweepState.begun || !isDefaultDirectorySpec()) return false;
    sweepState.begun = true;
    sweepState.deadline = GetTickCount64() + sweepTimeBudgetMs;
    if (!sweepState.stopped) return true;
    sweepState.deadline = 0;
    return false;
}

}  // namespace

void startLeftoverSweep() {
    if (!beginLeftoverSweep()) return;
    // Without a thread there is no sweep this time; the next start tries again.
    sweepState.thread = CreateThread(nullptr, 0, sweepLeftovers, nullptr, 0, nullptr);
}

void finishLeftoverSweep() {
    if (sweepState.thread == nullptr) {
        if (beginLeftoverSweep()) sweepLeftovers(nullptr);  // returns 0 whatever it did
        return;
    }
    WaitForSingleObject(sweepState.thread, INFINITE);
    CloseHandle(sweepState.thread);
    sweepState.thread = nullptr;
}

void sweepCache(unsigned long budgetMs) {
    sweepState.deadline = GetTickCount64() + budgetMs;
    sweepCacheSiblings();
}

void stopLeftoverSweep() {
    sweepState.stopped = true;
    sweepState.deadline = 0;
}
