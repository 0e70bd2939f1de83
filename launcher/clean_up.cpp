#include "launcher/clean_up.h"

#include <shellapi.h>

#include "launcher/bounded_copy.h"
#include "launcher/launcher_state.h"

namespace {

constexpr DWORD childGracePeriodMs = 5000;
constexpr UINT terminatedChildExitCode = 0;
constexpr int removalRetries = 20;
constexpr DWORD retryPauseMs = 100;

void stopChild() {
    LauncherState& state = launcherState;
    AcquireSRWLockExclusive(&state.childProcessLock);
    if (state.childProcess != nullptr &&
        WaitForSingleObject(state.childProcess, childGracePeriodMs) != WAIT_OBJECT_0) {
        TerminateProcess(state.childProcess, terminatedChildExitCode);
    }
    ReleaseSRWLockExclusive(&state.childProcessLock);
}

void deleteTargetDirectory() {
    // The list of paths ends in a second zero unit, which this buffer always has room for.
    wchar_t pathList[targetDirectoryCapacity + 1] = {};
    copyBounded(pathList, targetDirectoryCapacity, launcherState.targetDirectory);
    SHFILEOPSTRUCTW request = {};
    request.hwnd = nullptr;
    request.wFunc = FO_DELETE;
    request.pFrom = pathList;
    request.pTo = L"";
    request.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    request.fAnyOperationsAborted = FALSE;
    request.hNameMappings = nullptr;
    request.lpszProgressTitle = L"";
    SHFileOperationW(&request);
}

bool targetDirectoryExists() {
    DWORD attributes = GetFileAttributesW(launcherState.targetDirectory);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

void cleanUpTarget() {
    stopChild();
    if (!launcherState.removeTargetDirectory) return;
    // An empty path would make the delete request name the current directory.
    if (launcherState.targetDirectory[0] == L'\0') return;
    deleteTargetDirectory();
    for (int retry = 0; retry < removalRetries && targetDirectoryExists(); ++retry) {
        Sleep(retryPauseMs);
        deleteTargetDirectory();
    }
}

BOOL WINAPI consoleControlHandler(DWORD controlType) {
    switch (controlType) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            cleanUpTarget();
            break;
        default:
            break;
    }
    return FALSE;
}
