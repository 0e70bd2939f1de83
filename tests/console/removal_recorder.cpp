#include "console/removal_recorder.h"

#include <cwchar>
#include <utility>

namespace {

constexpr DWORD retryPauseMs = 100;

const auto systemRemoveDirectory = systemFunction<decltype(&RemoveDirectoryW)>("kernel32.dll", "RemoveDirectoryW");
const auto systemSleep = systemFunction<decltype(&Sleep)>("kernel32.dll", "Sleep");

// The path without its long-path prefix, as the target directory is given.
const wchar_t* withoutLongPathPrefix(const wchar_t* path) {
    return wcsncmp(path, L"\\\\?\\", 4) == 0 ? path + 4 : path;
}

}  // namespace

RemovalRecorder* RemovalRecorder::current = nullptr;

RemovalRecorder::RemovalRecorder(std::wstring target)
    : target_(std::move(target)),
      thread_(GetCurrentThreadId()),
      removeDirectory_("kernel32.dll", "RemoveDirectoryW", reinterpret_cast<void*>(&recordRemoveDirectory)),
      sleep_("kernel32.dll", "Sleep", reinterpret_cast<void*>(&recordSleep)) {
    current = this;
}

RemovalRecorder::~RemovalRecorder() { current = nullptr; }

bool RemovalRecorder::counts(LPCWSTR path) const {
    return GetCurrentThreadId() == thread_ && _wcsicmp(withoutLongPathPrefix(path), target_.c_str()) == 0;
}

BOOL WINAPI RemovalRecorder::recordRemoveDirectory(LPCWSTR path) {
    BOOL removed = systemRemoveDirectory(path);
    RemovalRecorder* recorder = current;
    if (recorder != nullptr && recorder->counts(path)) {
        ++recorder->attempts;
        if (recorder->afterAttempt) recorder->afterAttempt(recorder->attempts);
    }
    return removed;
}

void WINAPI RemovalRecorder::recordSleep(DWORD milliseconds) {
    RemovalRecorder* recorder = current;
    if (recorder != nullptr && GetCurrentThreadId() == recorder->thread_ && milliseconds == retryPauseMs) {
        ++recorder->pauses;
    }
    systemSleep(milliseconds);
}
