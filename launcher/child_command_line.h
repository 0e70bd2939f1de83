#pragma once
// The child's command line: the launcher's own arguments, argument 0 replaced
// by its own file name, quoted so that the child splits them back unchanged.
#include <cstddef>

// Fills childImagePath from GetModuleFileNameW when it is still empty.
void fillChildImagePath();

// Writes launcherState.childCommandLine from GetCommandLineW.
void buildChildCommandLine();

// Appends one argument to `commandLine` (capacity in units) with the
// platform's quoting and backslash rules.
void appendQuotedArgument(wchar_t* commandLine, size_t capacity, const wchar_t* argument);
