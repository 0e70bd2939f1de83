#include "launcher/unpack_once/folder_check.h"

#include <windows.h>

#include "launcher/unpack_once/completion_marker.h"

void checkOtherFiles(const wchar_t* folder) {
    // On what the application leaves free, processor and disk alike. Where
    // the system knows no background mode (Wine), the thread stays at normal
    // priority: there the end of the process waits until every thread has
    // taken its signal to end, and a thread of low priority, starved on a
    // busy machine, can hold it up until the server kills the process.
    SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN);  // refused: normal priority, as said
    if (!otherFilesMatchHeldMarker(folder)) markHeldFolderDamaged();
}
