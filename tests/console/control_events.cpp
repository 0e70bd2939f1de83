#include "console/control_events.h"

namespace {

BOOL WINAPI ignoreControlEvent(DWORD /*controlType*/) { return TRUE; }

// A handler rather than the ignore flag: the flag would be inherited by the
// launchers started from here and keep Ctrl+C from them.
const bool ignoringControlEvents = SetConsoleCtrlHandler(ignoreControlEvent, TRUE);

}  // namespace

bool hasConsole() {
    DWORD mode = 0;
    HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    bool console = input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode);
    if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
    return console;
}

bool pressCtrlC() { return ignoringControlEvents && GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0); }

bool deliverControlEvent(HANDLE process, DWORD controlType) {
    // kernelbase lies at the same address in every process of a session.
    auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine")));
    if (routine == nullptr) return false;
    HANDLE thread = CreateRemoteThread(process, nullptr, 0, routine,
                                       reinterpret_cast<void*>(static_cast<ULONG_PTR>(controlType)), 0, nullptr);
    if (thread == nullptr) return false;
    CloseHandle(thread);
    return true;
}
