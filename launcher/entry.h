#pragma once
// The launcher's entry: decides the role and runs the phases in order.

// Returns the process exit code.
int launcherMain(int argc, wchar_t** argv);

// True when ZOLVEX_ONEFILE_PARENT names a running parent of this executable.
bool isChildRole();
