#include "core/late_close.h"

#include "core/error_exits.h"
#include "core/launcher_state.h"

namespace {

// Flushes `file` when files are to be made durable, then closes it; the
// first failed flush's error is kept for finishLateClose.
void finishFile(HANDLE file) {
    PendingCloses& pending = launcherState.pendingCloses;
    if (pending.flush && !FlushFileBuffers(file)) {
        DWORD error = GetLastError();
        AcquireSRWLockExclusive(&pending.lock);
        if (pending.flushError == ERROR_SUCCESS) pending.flushError = error == ERROR_SUCCESS ? ERROR_WRITE_FAULT : error;
        ReleaseSRWLockExclusive(&pending.lock);
    }
    CloseHandle(file);
}

DWORD WINAPI finishFiles(void*) {
    PendingCloses& pending = launcherState.pendingCloses;
    AcquireSRWLockExclusive(&pending.lock);
    for (;;) {
        while (pending.count == 0 && !pending.finishing) {
            SleepConditionVariableSRW(&pending.arrived, &pending.lock, INFINITE, 0);
        }
        if (pending.count == 0) break;
        HANDLE file = pending.files[pending.first];
        pending.first = (pending.first + 1) % pendingClosesCapacity;
        --pending.count;
        ReleaseSRWLockExclusive(&pending.lock);
        finishFile(file);
        AcquireSRWLockExclusive(&pending.lock);
    }
    ReleaseSRWLockExclusive(&pending.lock);
    return 0;
}

}  // namespace

void startLateClose(int threads, bool flush) {
    PendingCloses& pending = launcherState.pendingCloses;
    pending.finishing = false;
    pending.flush = flush;
    pending.flushError = ERROR_SUCCESS;
    pending.threadCount = 0;
    // Threads that cannot be started leave their share to the others, or to
    // the thread that hands files over.
    for (int index = 0; index < threads && index < lateCloseThreadCapacity; ++index) {
        HANDLE thread = CreateThread(nullptr, 0, finishFiles, nullptr, 0, nullptr);
        if (thread != nullptr) pending.threads[pending.threadCount++] = thread;
    }
}

void closeLater(HANDLE file) {
    PendingCloses& pending = launcherState.pendingCloses;
    AcquireSRWLockExclusive(&pending.lock);
    bool queued = pending.threadCount > 0 && pending.count < pendingClosesCapacity;
    if (queued) {
        pending.files[(pending.first + pending.count) % pendingClosesCapacity] = file;
        ++pending.count;
    }
    ReleaseSRWLockExclusive(&pending.lock);
    if (queued) {
        WakeConditionVariable(&pending.arrived);
    } else {
        finishFile(file);  // a full queue: the threads are behind, and this thread waits no longer than it would
    }
}

void closePendingFiles() {
    PendingCloses& pending = launcherState.pendingCloses;
    AcquireSRWLockExclusive(&pending.lock);
    for (; pending.count > 0; --pending.count) {
        CloseHandle(pending.files[pending.first]);
        pending.first = (pending.first + 1) % pendingClosesCapacity;
    }
    ReleaseSRWLockExclusive(&pending.lock);
}

void finishLateClose() {
    PendingCloses& pending = launcherState.pendingCloses;
    AcquireSRWLockExclusive(&pending.lock);
    pending.finishing = true;
    ReleaseSRWLockExclusive(&pending.lock);
    WakeAllConditionVariable(&pending.arrived);
    for (int index = 0; index < pending.threadCount; ++index) {
        WaitForSingleObject(pending.threads[index], INFINITE);
        CloseHandle(pending.threads[index]);
    }
    pending.threadCount = 0;
    if (pending.flushError != ERROR_SUCCESS) {
        failWithSystemError("Error, couldn't unpack file to target path.", pending.flushError);
    }
}
