#include "console/removal_recorder.h"

#include <cwchar>
#include <utility>

namespace {

constexpr DWORD retryPauseMs = 100;

const auto systemOpenFile = systemFunction<decltype(&NtOpenFile)>("ntdll.dll", "NtOpenFile");
const auto systemSleep = systemFunction<decltype(&Sleep)>("kernel32.dll", "Sleep");

}  // namespace

RemovalRecorder* RemovalRecorder::current = nullptr;

RemovalRecorder::RemovalRecorder(std::wstring target)
    : target_(std::move(target)),
      thread_(GetCurrentThreadId()),
      openFile_("ntdll.dll", "NtOpenFile", reinterpret_cast<void*>(&recordOpenFile)),
      sleep_("kernel32.dll", "Sleep", reinterpret_cast<void*>(&recordSleep)) {
    current = this;
}

RemovalRecorder::~RemovalRecorder() { current = nullptr; }

// The directory is opened by its full name, "\\??\\" and the path as the target
// directory is given.
bool RemovalRecorder::counts(const OBJECT_ATTRIBUTES* object) const {
    if (GetCurrentThreadId() != thread_ || object->RootDirectory != nullptr || object->ObjectName == nullptr) return false;
    std::wstring name(object->ObjectName->Buffer, object->ObjectName->Length / sizeof(wchar_t));
    return name.size() > 4 && name.compare(0, 4, L"\\??\\") == 0 && _wcsicmp(name.c_str() + 4, target_.c_str()) == 0;
}

NTSTATUS NTAPI RemovalRecorder::recordOpenFile(HANDLE* file, ACCESS_MASK access, OBJECT_ATTRIBUTES* object,
                                               IO_STATUS_BLOCK* status, ULONG share, ULONG options) {
    NTSTATUS result = systemOpenFile(file, access, object, status, share, options);
    RemovalRecorder* recorder = current;
    if (NT_SUCCESS(result) && (access & DELETE) != 0 && recorder != nullptr && recorder->counts(object)) {
        ++recorder->attempts;
    }
    return result;
}

void WINAPI RemovalRecorder::recordSleep(DWORD milliseconds) {
    RemovalRecorder* recorder = current;
    if (recorder != nullptr && GetCurrentThreadId() == recorder->thread_ && milliseconds == retryPauseMs) {
        ++recorder->pauses;
        if (recorder->afterAttempt) recorder->afterAttempt(recorder->attempts);
    }
    systemSleep(milliseconds);
}
