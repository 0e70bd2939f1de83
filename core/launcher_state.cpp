#include "core/launcher_state.h"

LauncherState launcherState;
