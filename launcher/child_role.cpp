#include "launcher/child_role.h"

#include <windows.h>
#include <psapi.h>

#include <cstdlib>
#include <cwchar>

#include "core/error_exits.h"
#include "core/launcher_state.h"
#include "core/long_path.h"
#include "paths/environment.h"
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

void offerLaunchedChildProof() {
    wchar_t* parent = getEnvironmentValue(parentVariable);
    setHandshakeVariable(launchedChildVariable, parent);
    free(parent);
}

bool tookLaunchedChildProof() {
    wchar_t* proof = getEnvironmentValue(launchedChildVariable);
    if (proof == nullptr) return false;
    wchar_t* parent = getEnvironmentValue(parentVariable);
    bool matches = parent != nullptr && wcscmp(proof, parent) == 0;
    free(parent);
    free(proof);
    // Gone before the application runs, so that nothing it starts inherits it.
    setHandshakeVariable(launchedChildVariable, nullptr);
    return matches;
}

int enterMainModule(int argc, wchar_t** argv, void (*whenLoaded)()) {
    LauncherState& state = launcherState;
    // Should adding the folder fail, a library the main module needs from it
    // is not found, and the load below fails with the system's reason.
    AddDllDirectory(state.targetDirectory);
    // From MAX_PATH units on, through the long form, which the system takes at
    // any length; shorter paths load as the application names them.
    wchar_t longForm[entryPathCapacity + longFormExtraUnits];
    const wchar_t* modulePath = state.mainModulePath;
    if (wcslen(modulePath) >= MAX_PATH && writeLongPathForm(longForm, entryPathCapacity + longFormExtraUnits, modulePath)) {
        modulePath = longForm;
    }
    HMODULE mainModule = LoadLibraryExW(
        modulePath, nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (mainModule == nullptr) {
        DWORD error = GetLastError();
        // A held folder is an unpack-once folder that passed its check: files
        // there with their sizes that are no images were never written to
        // the disk whole (a power cut after the first start). Without its
        // main module the folder is damaged for the next start, which
        // repairs every file. Where the module cannot be deleted, this start
        // fails as before and the next one tries again.
        bool noImage = error == ERROR_BAD_EXE_FORMAT || error == ERROR_BAD_FORMAT || error == ERROR_FILE_CORRUPT;
        if (state.heldMarker != nullptr && noImage &&
            writeLongPathForm(longForm, entryPathCapacity + longFormExtraUnits, state.mainModulePath)) {
            DeleteFileW(longForm);
        }
        failWithSystemError(ExitMessage::loadDll, error);
    }
    auto runCode = reinterpret_cast<RunCodeFunction>(
        reinterpret_cast<void*>(GetProcAddress(mainModule, "run_code")));
    if (runCode == nullptr) failWithMessage(ExitMessage::entryPointNotFound);
    if (whenLoaded != nullptr) whenLoaded();
    return runCode(argc, argv, state.mainModulePath);
}
