#pragma once
// Starting the launcher's own executable as the child and waiting for it.

// Returns the child's exit code, or 1 when it cannot be read.
unsigned long launchChild();
