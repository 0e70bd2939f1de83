#include "launcher/child_command_line.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <cwchar>

#include "core/bounded_copy.h"
#include "core/error_exits.h"
#include "core/launcher_state.h"

namespace {

constexpr wchar_t quoteTriggers[] = L" \t\n\v\"";

void appendBackslashes(wchar_t* commandLine, size_t capacity, size_t count) {
    for (size_t index = 0; index < count; ++index) appendUnitBounded(commandLine, capacity, L'\\');
}

}  // namespace

void fillChildImagePath() {
    wchar_t* path = launcherState.childImagePath;
    if (path[0] != L'\0') return;
    if (GetModuleFileNameW(nullptr, path, childImagePathCapacity) == 0) abort();
}

void appendQuotedArgument(wchar_t* commandLine, size_t capacity, const wchar_t* argument) {
    if (wcspbrk(argument, quoteTriggers) == nullptr) {
        appendBounded(commandLine, capacity, argument);
        return;
    }
    appendUnitBounded(commandLine, capacity, L'"');
    for (const wchar_t* unit = argument;;) {
        size_t backslashes = 0;
        while (*unit == L'\\') {
            ++backslashes;
            ++unit;
        }
        if (*unit == L'\0') {
            // The closing quote must not be escaped.
            appendBackslashes(commandLine, capacity, 2 * backslashes);
            break;
        }
        if (*unit == L'"') {
            appendBackslashes(commandLine, capacity, 2 * backslashes + 1);
        } else {
            appendBackslashes(commandLine, capacity, backslashes);
        }
        appendUnitBounded(commandLine, capacity, *unit);
        ++unit;
    }
    appendUnitBounded(commandLine, capacity, L'"');
}

void buildChildCommandLine() {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    // Without the split arguments the child's command line would be wrong.
    if (arguments == nullptr) {
        failWithSystemError("Error, couldn't split the command line.", GetLastError());
    }
    wchar_t* commandLine = launcherState.childCommandLine;
    commandLine[0] = L'\0';
    fillChildImagePath();
    if (count > 0) arguments[0] = launcherState.childImagePath;
    for (int index = 0; index < count; ++index) {
        if (index > 0) appendUnitBounded(commandLine, childCommandLineCapacity, L' ');
        appendQuotedArgument(commandLine, childCommandLineCapacity, arguments[index]);
    }
}
