#include "launcher/unpack_once/cache_sweep.h"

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
#include "launcher/leftover_sweep.h"
#include "launcher/unpack_once/completion_marker.h"
#include "launcher/unpack_once/sibling_names.h"

namespace {

// The GetTickCount64 value at which the sweep stops, and its path buffer.
struct CacheSweepState {
    std::atomic<ULONGLONG> deadline;
    wchar_t path[longPathCapacity];
};

CacheSweepState cacheSweep;

bool isDigit(wchar_t unit) { return unit >= L'0' && unit <= L'9'; }

bool sweepMayGoOn() { return GetTickCount64() < cacheSweep.deadline.load(); }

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
    if (named) retireFolder(path, aside, &cacheSweep.deadline);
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
    wchar_t* path = cacheSweep.path;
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
            if ((ofThisFolder || ofThisProduct) && !ownerMayBeRunning(owner, entry.ftCreationTime)) removeUnlessHeld(path, &cacheSweep.deadline);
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


void sweepCache(unsigned long budgetMs) {
    cacheSweep.deadline = GetTickCount64() + budgetMs;
    sweepCacheSiblings();
}
