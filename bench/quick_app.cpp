// A main module that returns at once: what remains of a launch is the
// launcher's own work.
#include "onefile/run_code.h"

int run_code(int, wchar_t**, const wchar_t*) {
    return 0;
}
