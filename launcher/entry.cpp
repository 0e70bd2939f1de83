#include "launcher/entry.h"

#include <windows.h>

#include <cerrno>
#include <cstdlib>

#include "settings/build_settings.h"
#include "core/clean_up.h"
#include "core/error_exits.h"
#include "core/launcher_state.h"
#include "launcher/child_launch.h"
#include "launcher/child_role.h"
#include "launcher/console_handler.h"
#include "launcher/leftover_sweep.h"
#include "launcher/session_end.h"
#include "launcher/start_steps.h"
#include "launcher/target_claim.h"
#include "launcher/unpack_once/unpack_once.h"
#include "paths/environment.h"
#include "payload/archive.h"
#include "payload/payload_stream.h"

namespace {

int runParent(wchar_t** argv) {
    prepareHandshake();
    computeTargetDirectory();
    if (!SetConsoleCtrlHandler(consoleControlHandler, TRUE)) {
        failWithMessage(ExitMessage::registerSignalHandler);
    }
    openPayloadStream();
    claimTargetDirectory();
    unpackArchive();
    setApplicationVariables(argv[0]);
    offerLaunchedChildProof();
    startChild(ChildImage::ownImage);
    // The sweep starts once the child has run a while; a child that ends
    // sooner leaves it to the end below.
    if (!waitForChild(sweepDelayMs)) startLeftoverSweep();
    int exitCode = static_cast<int>(finishChild());
    cleanUpTarget();
    finishLeftoverSweep();
    return exitCode;
}

// The parent has checked and unpacked the block; the child reads none of it.
int runChild(int argc, wchar_t** argv) {
    computeTargetDirectory();
    launcherState.removeTargetDirectory = true;
    locateMainModule();
    return enterMainModule(argc, argv, nullptr);
}

}  // namespace

bool isChildRole() {
    // The proof is the child's alone: whatever the application starts, also
    // from the process that runs it in the unpack-once mode, runs as its own
    // program.
    bool launched = tookLaunchedChildProof();
    wchar_t* value = getEnvironmentValue(parentVariable);
    if (value == nullptr) return false;
    errno = 0;
    wchar_t* end = nullptr;
    unsigned long processId = wcstoul(value, &end, 10);
    bool parsed = errno == 0 && *end == L'\0' && end != value;
    free(value);
    // The child a launcher starts itself must never unpack and start a further
    // child, whatever can be read of its parent. Without the proof, the same
    // executable started from inside the application is a child too in the
    // default mode; in the unpack-once mode, which starts no child, it runs
    // from the same folder as its own program. A stale or foreign id gives
    // the parent role.
    if (!parsed) return false;
    return launched || (buildSettings.unpackMode != unpackModeOnce && recognizeParent(processId));
}

int launcherMain(int argc, wchar_t** argv) {
    // Takes the current directory out of the DLL search. Its result is not
    // looked at: the empty name is always accepted, and the main module is
    // loaded from its full path with the search limited to its own folder.
    SetDllDirectoryW(L"");
    if (isChildRole()) return runChild(argc, argv);
    watchForSessionEnd();
    if (buildSettings.unpackMode == unpackModeOnce) return runUnpackOnce(argc, argv);
    return runParent(argv);
}
