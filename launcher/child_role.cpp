#include "launcher/child_role.h"

#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <cwchar>

#include "core/error_exits.h"
#include "core/launcher_state.h"
#include "paths/own_path.h"

bool recognizeParent(unsigned long processId) {
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId);
    if (process == nullptr) return false;
    wchar_t parentImagePath[parentImagePathCapacity] = {};
    if (K32GetModuleFileNameExW(process, nullptr, parentImagePath, parentImagePathCapacity) == 0) {
        CloseHandle(process);
        return false;
    }
    resolveFinalPath(parentImagePath, parentImagePathCapacity);
    bool same = wcscmp(parentImagePath, getOwnExecutablePath(true)) == 0;
    CloseHandle(process);
    return same;
}

bool wasCreatedByLiveProcess(unsigned long processId) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    DWORD ownId = GetCurrentProcessId();
    bool creatorMatches = false;
    bool creatorLives = false;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL found = Process32FirstW(snapshot, &entry); found; found = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == ownId && entry.th32ParentProcessID == processId) creatorMatches = true;
        if (entry.th32ProcessID == processId) creatorLives = true;
    }
    CloseHandle(snapshot);
    return creatorMatches && creatorLives && processId != ownId;
}

int enterMainModule(int argc, wchar_t** argv) {
    LauncherState& state = launcherState;
    AddDllDirectory(state.targetDirectory);
    HMODULE mainModule = LoadLibraryExW(
        state.mainModulePath, nullptr,
        LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (mainModule == nullptr) failWithSystemError("Error, load DLL.", GetLastError());
    auto runCode = reinterpret_cast<RunCodeFunction>(
        reinterpret_cast<void*>(GetProcAddress(mainModule, "run_code")));
    if (runCode == nullptr) failWithMessage("Error, DLL entry point not found.");
    return runCode(argc, argv, state.mainModulePath);
}
