#include "launcher/folder_check.h"

#include <windows.h>

#include "payload/completion_marker.h"

namespace {

DWORD WINAPI checkFolder(void* folder) {
    // On what the application leaves free, processor and disk alike. Where
    // the system knows no background mode (Wine), the thread stays at normal
    // priority: there the end of the process waits until every thread has
    // taken its signal to end, and a thread of low priority, starved on a
    // busy machine, can hold it up until the server kills the process.
    SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN);  // refused: normal priority, as said
    if (!otherFilesMatchHeldMarker(static_cast<const wchar_t*>(folder))) markHeldFolderDamaged();
    return 0;
}

}  // namespace

void startFolderCheck(const wchar_t* folder) {
    HANDLE thread = CreateThread(nullptr, 0, checkFolder, const_cast<wchar_t*>(folder), 0, nullptr);
    // Without a thread there is no check this time; a later start checks.
    if (thread != nullptr) CloseHandle(thread);
}
