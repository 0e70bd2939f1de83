#include "launcher/unpack_once/own_files.h"

#include <windows.h>

#include <cstdlib>
#include <cwchar>

#include "core/folder_tree.h"
#include "core/long_path.h"
#include "launcher/unpack_once/sharing_retry.h"

namespace {

// `from` and `to` are buffers of longPathCapacity holding long-form paths of
// `fromLength` and `toLength` units.
bool carryOver(wchar_t* from, size_t fromLength, wchar_t* to, size_t toLength) {
    if (!appendToPath(from, fromLength, L"\\*")) return false;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileExW(from, FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    from[fromLength] = L'\0';
    if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    bool complete = true;
    do {
        const wchar_t* name = entry.cFileName;
        if (wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0) continue;
        bool reached = appendToPath(from, fromLength, L"\\") && appendToPath(from, fromLength + 1, name) &&
                       appendToPath(to, toLength, L"\\") && appendToPath(to, toLength + 1, name);
        if (!reached) {
            complete = false;
        } else {
            DWORD present = GetFileAttributesW(to);
            if (present == INVALID_FILE_ATTRIBUTES) {
                complete = moveWithRetry(from, to) && complete;
            } else if (isPlainFolder(entry.dwFileAttributes) && isPlainFolder(present)) {
                complete = carryOver(from, wcslen(from), to, wcslen(to)) && complete;
            }
        }
        from[fromLength] = L'\0';
        to[toLength] = L'\0';
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return complete;
}

}  // namespace

bool carryOverOwnFiles(const wchar_t* from, const wchar_t* to) {
    auto* fromPath = static_cast<wchar_t*>(malloc(longPathCapacity * sizeof(wchar_t)));
    auto* toPath = static_cast<wchar_t*>(malloc(longPathCapacity * sizeof(wchar_t)));
    bool carried = fromPath != nullptr && toPath != nullptr &&
                   writeLongPathForm(fromPath, longPathCapacity, from) &&
                   writeLongPathForm(toPath, longPathCapacity, to) &&
                   carryOver(fromPath, wcslen(fromPath), toPath, wcslen(toPath));
    free(fromPath);
    free(toPath);
    return carried;
}
