// The default-mode launcher as it is packed, with its start of the child
// replaced at link time, so that the image tests can reach the moment before
// the child is started:
//   ONEFILE_HOOK_LAUNCH_PAUSE=DIR  before the child is created, the parent
//       creates DIR\paused and waits until DIR\go exists: the unpacking is
//       done and the executable's name could be given to another file;
//   ONEFILE_HOOK_LAUNCH_IMAGE=PATH  the child is created from PATH in place of
//       the name the launcher gives: the system starts another file than the
//       one the parent runs, as it would once that name led elsewhere.
// and its opening of files replaced as well:
//   ONEFILE_HOOK_NAME_SWAP=PATH  the executable's name is given to a copy of
//       PATH right before the hold opens it (apps/own_name_swap.h).
#include "launcher/wmain.cpp"

#include <windows.h>

#include <string>

#include "own_name_swap.h"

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

HANDLE WINAPI swappingCreateFile(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                DWORD disposition, DWORD flags, HANDLE templateFile) {
    giveOwnNameAwayBeforeRead(name, access);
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
decltype(&CreateFileW) createFileSlot = swappingCreateFile;
