// The C runtime's console start-up calls wmain with a wide, wildcard-expanded argv.
#include "launcher/entry.h"

// Wildcards in arguments are expanded, as for any console program of the platform.
extern "C" {
int _dowildcard = -1;
}

int wmain(int argc, wchar_t** argv, wchar_t** /*envp*/) {
    return launcherMain(argc, argv);
}
