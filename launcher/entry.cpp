#include "launcher/entry.h"

#include <windows.h>

#include <cstdlib>

#include "settings/build_settings.h"
#include "core/clean_up.h"
#include "core/error_exits.h"
#include "core/launcher_state.h"
#include "launcher/child_command_line.h"
#include "launcher/child_launch.h"
#include "launcher/child_role.h"
#include "launcher/console_handler.h"
#include "launcher/leftover_sweep.h"
#include "launcher/own_image.h"
#include "launcher/session_end.h"
#include "launcher/splash.h"
#include "launcher/start_steps.h"
#include "launcher/target_claim.h"
#include "launcher/unpack_once/unpack_once.h"
#include "paths/environment.h"
#include "payload/archive.h"
#include "payload/payload_stream.h"

namespace {

bool packsProgram() { return buildSettings.mainKind == mainKindProgram; }

int runParent(wchar_t** argv) {
    holdOwnImage();
    prepareHandshake();
    computeTargetDirectory();
    if (!SetConsoleCtrlHandler(consoleControlHandler, TRUE)) {
        failWithMessage(ExitMessage::registerSignalHandler);
    }
    if (packsProgram()) {
        locateMainModule(launcherState.targetDirectory);
        checkChildCommandLineFits(launcherState.mainModulePath);
    } else {
        fillChildImagePath();
        checkChildCommandLineFits(launcherState.childImagePath);
    }
    beginSplashWait();
    openPayloadStream();
    claimTargetDirectory();
    unpackArchive();
    endSplashWait();
    setApplicationVariables(argv[0]);
    if (packsProgram()) {
        locateMainModule(launcherState.targetDirectory);
        startChild(ChildImage::unpackedProgram);
    } else {
        offerLaunchedChildProof();
        startChild(ChildImage::ownImage);
        withdrawLaunchedChildProof();
    }
    watchSplashChild(GetProcessId(childProcessState.process));
    // The sweep starts once the child has run a while; a child that ends
    // sooner leaves it to the end below.
    if (!waitForChild(sweepDelayMs)) startLeftoverSweep();
    int exitCode = static_cast<int>(finishChild());
    closeSplash();
    cleanUpTarget();
    finishLeftoverSweep();
    return exitCode;
}

// The parent has checked and unpacked the block; the child reads none of it.
int runChild(int argc, wchar_t** argv) {
    computeTargetDirectory();
    confirmLaunchedChildFolder();
    launcherState.removeTargetDirectory = true;
    locateMainModule(launcherState.targetDirectory);
    return enterMainModule(argc, argv, launcherState.targetDirectory, nullptr);
}

}  // namespace

bool isChildRole() {
    // A packed program runs as itself: a copy of this executable that it
    // starts is a run of its own.
    if (packsProgram()) return false;
    return decideChildRole();
}

int launcherMain(int argc, wchar_t** argv) {
    // The process's DLL search from here on: the system folder, and the
    // unpacked folder once it is added before the main module loads. Never
    // the executable's folder, where a download planted beside it lies, nor
    // the current directory or PATH. Loads by name, delay-loaded imports and
    // the imports of libraries loaded later all take it. Flags it knows
    // cannot be refused.
    if (!SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS)) abort();
    if (isChildRole()) return runChild(argc, argv);
    watchForSessionEnd();
    if (buildSettings.unpackMode == unpackModeOnce) return runUnpackOnce(argc, argv);
    return runParent(argv);
}
