#include "launcher/folder_check.h"

#include <windows.h>

#include "payload/completion_marker.h"

namespace {

DWORD WINAPI checkFolder(void* folder) {
    // On what the application leaves free, disk included where the system
    // knows a background mode (Wine does not).
    if (!SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN)) {
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST);  // without it, at normal priority
    }
    if (!otherFilesMatchHeldMarker(static_cast<const wchar_t*>(folder))) markHeldFolderDamaged();
    return 0;
}

}  // namespace

void startFolderCheck(const wchar_t* folder) {
    HANDLE thread = CreateThread(nullptr, 0, checkFolder, const_cast<wchar_t*>(folder), 0, nullptr);
    // Without a thread there is no check this time; a later start checks.
    if (thread != nullptr) CloseHandle(thread);
}
