// The launcher's parent role, stopped at the moment it would start its child.
//
// This is the launcher's own console entry, linked by onefile-pack like any
// packed executable; only CreateProcessW is replaced, at link time, by a stop
// that reports the time since the process started and ends the process. So
// the whole parent role up to the child runs unchanged (handshake, target
// directory, console handler, payload stream, unpacking, child path and
// command line), and the unpacked files stay for bench/run to remove.
#include "launcher/wmain.cpp"

#include "elapsed.h"

namespace {

BOOL WINAPI stopBeforeChild(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID,
                            LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION) {
    reportElapsed();
    ExitProcess(0);
}

}  // namespace

// The launcher calls CreateProcessW through its import slot; defined here, the
// slot is never taken from KERNEL32's import library.
extern "C" decltype(&CreateProcessW) createProcessSlot __asm__("__imp_CreateProcessW");
decltype(&CreateProcessW) createProcessSlot = stopBeforeChild;
