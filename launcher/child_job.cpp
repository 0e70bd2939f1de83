#include "launcher/child_job.h"

#include "core/launcher_state.h"

void prepareChildJob() {
    LauncherState& state = launcherState;
    if (state.childJob != nullptr) return;
    // Not inheritable: the only handle stays in this process.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return;
    }
    state.childJob = job;
}

void tieChildToLauncher(HANDLE childProcess) {
    // A refusal leaves the child untied; the next start's sweep still finds its folder.
    if (launcherState.childJob != nullptr) AssignProcessToJobObject(launcherState.childJob, childProcess);
}
