// A main module that returns at once: what remains of a launch is the
// launcher's own work. Asked to (hold.h), it waits first, so that the
// benchmark can look at the running processes.
#include "onefile/run_code.h"

#include "hold.h"

int run_code(int, wchar_t**, const wchar_t*) {
    holdWhileAsked();
    return 0;
}
