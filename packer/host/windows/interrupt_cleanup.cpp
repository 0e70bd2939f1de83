#include "host/interrupt_cleanup.h"

#include <windows.h>

#include <cwchar>

#include "base/pack_error.h"

namespace {

// Read by the handler, which the system runs on a thread of its own.
wchar_t armedPath[32768];
volatile LONG armed = 0;

// Ctrl+C, Ctrl+Break, console close, log-off, shut-down: the file goes (it
// was opened with FILE_SHARE_DELETE, so it is removed once the process's
// handle closes), then the default handling ends the process.
BOOL WINAPI removeOnConsoleEvent(DWORD) {
    if (armed) DeleteFileW(armedPath);  // nothing more can be done about a failure here
    return FALSE;
}

}  // namespace

std::filesystem::path createRemovedOnInterrupt(const std::function<std::filesystem::path()>& create) {
    static const bool installed = SetConsoleCtrlHandler(removeOnConsoleEvent, TRUE) != 0;
    (void)installed;  // without a handler the default handling still ends the process
    std::filesystem::path path = create();
    const std::wstring absolute = std::filesystem::absolute(path).wstring();
    if (absolute.size() >= sizeof armedPath / sizeof armedPath[0]) {
        DeleteFileW(path.c_str());
        throw PackError("the output's path is too long");
    }
    armed = 0;
    std::wmemcpy(armedPath, absolute.c_str(), absolute.size() + 1);
    armed = 1;
    return path;
}

void forgetRemovalOnInterrupt() { armed = 0; }
