// The launcher as it is packed, with five system calls replaced at link time,
// so that the unpack-once tests can show what Wine does not:
//   ONEFILE_HOOK_SHARING_FAILS=N  the first N calls of MoveFileExW fail with a
//       sharing violation, as they do on Windows while a scanner or an indexer
//       holds a file that was just written (Wine has no such holds);
//   ONEFILE_HOOK_FLUSH_FAILS=N  the first N calls of FlushFileBuffers fail with
//       a write fault, as on a disk that reports an error (a flush of a
//       healthy Linux file never fails);
//   ONEFILE_HOOK_DIE_ASIDE=1  the process ends at once, as if killed, right
//       after it renamed a folder aside (".old-"): a repair cut short between
//       setting the damaged folder aside and carrying its files over;
//   ONEFILE_HOOK_UNPACK_PAUSE=DIR  the first flush of an unpacking start
//       creates DIR\unpacking-<pid> and waits until DIR\go exists: a first
//       start held while it unpacks, as a large payload would be; a start
//       that finds the first-start lock held creates DIR\waiting-<pid>;
//   ONEFILE_HOOK_PAUSE=DIR  before the main module is loaded, the start
//       creates DIR\paused and waits until DIR\go exists: a start held between
//       its check of the folder and the load, for as long as a test needs.
//   ONEFILE_HOOK_NAME_SWAP=PATH  the executable's name is given to a copy of
//       PATH right before the start first opens its own file to read the
//       block (apps/own_name_swap.h).
#include "launcher/wmain.cpp"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "own_name_swap.h"

namespace {

template <typename Function>
Function systemFunction(const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), name)));
}

std::wstring hookSetting(const wchar_t* name) {
    wchar_t value[1024];
    DWORD length = GetEnvironmentVariableW(name, value, 1024);
    return length > 0 && length < 1024 ? value : L"";
}

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Through the system's own function: the launcher's slot leads to the hook below.
void createMarkFile(const std::wstring& path) {
    CloseHandle(systemFunction<decltype(&CreateFileW)>("CreateFileW")(path.c_str(), GENERIC_WRITE, 0, nullptr,
                                                                     CREATE_ALWAYS, 0, nullptr));
}

std::wstring unpackPauseMark(const wchar_t* kind) {
    const std::wstring pause = hookSetting(L"ONEFILE_HOOK_UNPACK_PAUSE");
    return pause.empty() ? pause : pause + L"\\" + kind + std::to_wstring(GetCurrentProcessId());
}

void pauseUnpacking() {
    // Every thread that flushes waits until the first one's pause is over.
    static SRWLOCK lock = SRWLOCK_INIT;
    static bool paused = false;
    AcquireSRWLockExclusive(&lock);
    const std::wstring mark = paused ? L"" : unpackPauseMark(L"unpacking-");
    paused = true;
    if (!mark.empty()) {
        createMarkFile(mark);
        const std::wstring go = hookSetting(L"ONEFILE_HOOK_UNPACK_PAUSE") + L"\\go";
        for (int wait = 0; wait < 6000 && !exists(go); ++wait) Sleep(50);
    }
    ReleaseSRWLockExclusive(&lock);
}

HANDLE WINAPI markingCreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                DWORD disposition, DWORD flags, HANDLE templateFile) {
    giveOwnNameAwayBeforeRead(path, access);
    HANDLE file = systemFunction<decltype(&CreateFileW)>("CreateFileW")(path, access, share, security, disposition,
                                                                       flags, templateFile);
    DWORD error = GetLastError();
    size_t length = wcslen(path);
    if (file == INVALID_HANDLE_VALUE && error == ERROR_SHARING_VIOLATION && length > 5 &&
        wcscmp(path + length - 5, L".lock") == 0) {
        static bool marked = false;
        const std::wstring mark = unpackPauseMark(L"waiting-");
        if (!marked && !mark.empty()) createMarkFile(mark);
        marked = true;
        SetLastError(error);
    }
    return file;
}

BOOL WINAPI sharingFailingMove(LPCWSTR from, LPCWSTR to, DWORD flags) {
    static int failuresLeft = _wtoi(hookSetting(L"ONEFILE_HOOK_SHARING_FAILS").c_str());
    if (failuresLeft > 0) {
        --failuresLeft;
        SetLastError(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    BOOL moved = systemFunction<decltype(&MoveFileExW)>("MoveFileExW")(from, to, flags);
    if (moved && wcsstr(to, L".old-") != nullptr && hookSetting(L"ONEFILE_HOOK_DIE_ASIDE") == L"1") {
        TerminateProcess(GetCurrentProcess(), 9);
    }
    return moved;
}

// Called from the threads that finish unpacked files, several at once.
BOOL WINAPI failingFlush(HANDLE file) {
    pauseUnpacking();
    static std::atomic<int> failuresLeft{_wtoi(hookSetting(L"ONEFILE_HOOK_FLUSH_FAILS").c_str())};
    if (failuresLeft.fetch_sub(1) > 0) {
        SetLastError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    return systemFunction<decltype(&FlushFileBuffers)>("FlushFileBuffers")(file);
}

HMODULE WINAPI pausingLoad(LPCWSTR path, HANDLE file, DWORD flags) {
    const std::wstring pause = hookSetting(L"ONEFILE_HOOK_PAUSE");
    if (!pause.empty()) {
        CloseHandle(CreateFileW((pause + L"\\paused").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        for (int wait = 0; wait < 6000 && !exists(pause + L"\\go"); ++wait) Sleep(50);
    }
    return systemFunction<decltype(&LoadLibraryExW)>("LoadLibraryExW")(path, file, flags);
}

}  // namespace

// The launcher calls these through their import slots; defined here, the
// slots are never taken from KERNEL32's import library.
extern "C" decltype(&MoveFileExW) moveFileSlot __asm__("__imp_MoveFileExW");
decltype(&MoveFileExW) moveFileSlot = sharingFailingMove;
extern "C" decltype(&FlushFileBuffers) flushSlot __asm__("__imp_FlushFileBuffers");
decltype(&FlushFileBuffers) flushSlot = failingFlush;
extern "C" decltype(&LoadLibraryExW) loadLibrarySlot __asm__("__imp_LoadLibraryExW");
decltype(&LoadLibraryExW) loadLibrarySlot = pausingLoad;
extern "C" decltype(&CreateFileW) createFileSlot __asm__("__imp_CreateFileW");
decltype(&CreateFileW) createFileSlot = markingCreateFile;
