// The default-mode launcher as it is packed, with its start of the child
// replaced at link time, so that the image tests can reach the moment before
// the child is started:
//   ONEFILE_HOOK_LAUNCH_PAUSE=DIR  before the child is created, the parent
//       creates DIR\paused and waits until DIR\go exists: the unpacking is
//       done and the executable's name could be given to another file;
//   ONEFILE_HOOK_LAUNCH_IMAGE=PATH  the child is created from PATH in place of
//       the name the launcher gives: the system starts another file than the
//       one the parent runs, as it would once that name led elsewhere.
// and its opening of its own file for the hold replaced as well:
//   ONEFILE_HOOK_HOLD_SWAP=PATH  right before the hold opens the executable,
//       the running file is renamed to its name plus ".aside" and a copy of
//       PATH takes its name: another process that won the race for the name
//       between the start and the hold, as Windows lets a running image be
//       renamed.
#include "launcher/wmain.cpp"

#include <windows.h>

#include <string>

namespace {

std::wstring hookSetting(const wchar_t* name) {
    wchar_t value[1024];
    DWORD length = GetEnvironmentVariableW(name, value, 1024);
    return length > 0 && length < 1024 ? value : L"";
}

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

BOOL WINAPI hookedCreateProcess(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                                LPSECURITY_ATTRIBUTES threadAttributes, BOOL inherit, DWORD flags, LPVOID environment,
                                LPCWSTR directory, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION process) {
    const std::wstring pause = hookSetting(L"ONEFILE_HOOK_LAUNCH_PAUSE");
    if (!pause.empty()) {
        CloseHandle(CreateFileW((pause + L"\\paused").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        for (int wait = 0; wait < 6000 && !exists(pause + L"\\go"); ++wait) Sleep(50);
    }
    const std::wstring image = hookSetting(L"ONEFILE_HOOK_LAUNCH_IMAGE");
    auto create = reinterpret_cast<decltype(&CreateProcessW)>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "CreateProcessW")));
    return create(image.empty() ? application : image.c_str(), commandLine, processAttributes, threadAttributes,
                  inherit, flags, environment, directory, startup, process);
}

HANDLE WINAPI hookedCreateFile(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                              DWORD disposition, DWORD flags, HANDLE templateFile) {
    static bool swapped = false;
    const std::wstring forged = hookSetting(L"ONEFILE_HOOK_HOLD_SWAP");
    wchar_t own[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH);
    const std::wstring opened = name;
    // The hold opens the long form of the own path, shared for reading only.
    bool isHold = share == FILE_SHARE_READ && length > 2 && length < MAX_PATH && opened.size() >= length - 2 &&
                  opened.compare(opened.size() - (length - 2), length - 2, own + 2) == 0;
    if (!forged.empty() && !swapped && isHold) {
        swapped = true;
        MoveFileExW(own, (std::wstring(own) + L".aside").c_str(), 0);
        CopyFileW(forged.c_str(), own, FALSE);
    }
    auto create = reinterpret_cast<decltype(&CreateFileW)>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "CreateFileW")));
    return create(name, access, share, security, disposition, flags, templateFile);
}

}  // namespace

// The launcher calls them through their import slots; defined here, the
// slots are never taken from KERNEL32's import library.
extern "C" decltype(&CreateProcessW) createProcessSlot __asm__("__imp_CreateProcessW");
decltype(&CreateProcessW) createProcessSlot = hookedCreateProcess;
extern "C" decltype(&CreateFileW) createFileSlot __asm__("__imp_CreateFileW");
decltype(&CreateFileW) createFileSlot = hookedCreateFile;
