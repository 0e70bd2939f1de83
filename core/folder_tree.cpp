#include "core/folder_tree.h"

#include <cstdlib>
#include <cwchar>

#include "core/long_path.h"

namespace {

// A file that another process holds: it cannot be opened for writing without
// sharing it. A module that a process has loaded refuses this as well.
bool heldByAnother(const wchar_t* path) {
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return false;
    }
    DWORD error = GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

void deleteEntry(const wchar_t* path, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        RemoveDirectoryW(path);
        return;
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path);
}

bool beforeDeadline(const std::atomic<ULONGLONG>* deadline) {
    return deadline == nullptr || GetTickCount64() < deadline->load();
}

}  // namespace

bool appendToPath(wchar_t* path, size_t length, const wchar_t* text) {
    size_t added = wcslen(text);
    if (length + added >= longPathCapacity) return false;
    wmemcpy(path + length, text, added + 1);
    return true;
}

bool walkFolder(wchar_t* path, size_t length, TreePass pass, const std::atomic<ULONGLONG>* deadline) {
    if (!appendToPath(path, length, L"\\*")) return false;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileExW(path, FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    path[length] = L'\0';
    if (search == INVALID_HANDLE_VALUE) return true;
    bool complete = true;
    do {
        if (wcscmp(entry.cFileName, L".") == 0 || wcscmp(entry.cFileName, L"..") == 0) continue;
        if (!beforeDeadline(deadline)) {
            complete = false;
            break;
        }
        // A name too long to reach stays; the check counts it as held.
        bool reached = appendToPath(path, length, L"\\") && appendToPath(path, length + 1, entry.cFileName);
        DWORD attributes = entry.dwFileAttributes;
        bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        bool goOn = reached;
        if (goOn && directory && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            goOn = walkFolder(path, wcslen(path), pass, deadline);
        }
        if (goOn && pass == TreePass::remove) deleteEntry(path, attributes);
        if (goOn && pass == TreePass::findHeldFile && !directory) goOn = !heldByAnother(path);
        path[length] = L'\0';
        if (!goOn) complete = false;
        if (!goOn && pass == TreePass::findHeldFile) break;
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return complete;
}

void deleteTree(wchar_t* path, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        walkFolder(path, wcslen(path), TreePass::remove, nullptr);
    }
    deleteEntry(path, attributes);
}

void removeFolder(const wchar_t* folder) {
    wchar_t* path = static_cast<wchar_t*>(malloc(longPathCapacity * sizeof(wchar_t)));
    // Without the buffer the folder stays; a later start's sweep takes it.
    if (path == nullptr) return;
    if (writeLongPathForm(path, longPathCapacity, folder)) {
        DWORD attributes = GetFileAttributesW(path);
        if (attributes != INVALID_FILE_ATTRIBUTES) deleteTree(path, attributes);
    }
    free(path);
}

bool retireFolder(const wchar_t* folder, const wchar_t* aside, const std::atomic<ULONGLONG>* deadline) {
    if (!MoveFileExW(folder, aside, 0)) return false;
    wchar_t* path = static_cast<wchar_t*>(malloc(longPathCapacity * sizeof(wchar_t)));
    bool unheld = path != nullptr && writeLongPathForm(path, longPathCapacity, aside) &&
                  walkFolder(path, wcslen(path), TreePass::findHeldFile, deadline);
    if (unheld) {
        if (walkFolder(path, wcslen(path), TreePass::remove, deadline)) RemoveDirectoryW(path);
    } else {
        // When this fails too, a later sweep removes the folder once nothing in it is held.
        MoveFileExW(aside, folder, 0);
    }
    free(path);
    return unheld;
}
