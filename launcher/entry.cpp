#include "launcher/entry.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "build/build_settings.h"
#include "core/bounded_copy.h"
#include "core/clean_up.h"
#include "core/console_control.h"
#include "core/error_exits.h"
#include "core/launcher_state.h"
#include "launcher/child_launch.h"
#include "launcher/child_role.h"
#include "launcher/leftover_sweep.h"
#include "paths/directory_spec.h"
#include "paths/environment.h"
#include "paths/full_path.h"
#include "paths/own_path.h"
#include "payload/archive.h"
#include "payload/payload_stream.h"

namespace {

void prepareHandshake() {
    setEnvironmentValue(startTimeVariable, nullptr);
    setEnvironmentValue(microsecondsVariable, nullptr);
    setEnvironmentValue(randomTokenVariable, nullptr);
    char narrow[128];
    snprintf(narrow, sizeof narrow, "%ld", static_cast<long>(GetCurrentProcessId()));
    wchar_t processId[128] = {};
    appendNarrowBounded(processId, 128, narrow);
    setEnvironmentValue(parentVariable, processId);
}

// Both roles bring the expansion into the same normal form, so that they agree
// on the directory and the removal reaches exactly what was written.
void computeTargetDirectory() {
    wchar_t* target = launcherState.targetDirectory;
    if (!expandDirectorySpec(target, buildSettings.directorySpec, targetDirectoryCapacity) ||
        !normalizeDirectoryPath(target, targetDirectoryCapacity)) {
        failSpecExpansion(buildSettings.directorySpec);
    }
}

void setExecutableDirectoryVariable() {
    wchar_t* directory = launcherState.executableDirectory;
    copyBounded(directory, executableDirectoryCapacity, getOwnExecutablePath(false));
    if (wchar_t* backslash = wcsrchr(directory, L'\\')) *backslash = L'\0';
    setEnvironmentValue(executableDirectoryVariable, directory);
}

int runParent(wchar_t** argv) {
    prepareHandshake();
    computeTargetDirectory();
    if (!SetConsoleCtrlHandler(consoleControlHandler, TRUE)) {
        failWithMessage("Error, failed to register signal handler.");
    }
    openPayloadStream();
    launcherState.removeTargetDirectory = true;
    unpackArchive();
    setExecutableDirectoryVariable();
    setEnvironmentValue(originalArgv0Variable, argv[0]);
    int exitCode = static_cast<int>(launchChild());
    cleanUpTarget();
    finishLeftoverSweep();
    return exitCode;
}

// The parent has checked and unpacked the block; the child reads none of it.
int runChild(int argc, wchar_t** argv) {
    computeTargetDirectory();
    launcherState.removeTargetDirectory = true;
    locateMainModule();
    return enterMainModule(argc, argv);
}

}  // namespace

bool isChildRole() {
    wchar_t* value = getEnvironmentValue(parentVariable);
    if (value == nullptr) return false;
    errno = 0;
    wchar_t* end = nullptr;
    unsigned long processId = wcstoul(value, &end, 10);
    bool parsed = errno == 0 && *end == L'\0' && end != value;
    free(value);
    // Falling back to the parent role is right for a stale or foreign id, but
    // the child of a launcher must never unpack and start a further child.
    return parsed && (recognizeParent(processId) || wasCreatedByLiveProcess(processId));
}

int launcherMain(int argc, wchar_t** argv) {
    SetDllDirectoryW(L"");
    if (isChildRole()) return runChild(argc, argv);
    return runParent(argv);
}
