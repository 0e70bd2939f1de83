// Libraries for the load failures the launcher names: one built as each of
// the roles below (IMPORT_CHAIN_ROLE). The main modules import what the
// packed folder then lacks: a library two steps away, or a function that the
// packed build of a library does not export.
#include "onefile/run_code.h"

#define EXPORTED extern "C" __declspec(dllexport)
#define IMPORTED extern "C" __declspec(dllimport)

#if defined(IMPORT_CHAIN_ABSENT)  // built, never packed
EXPORTED int absent_value() { return 1; }

#elif defined(IMPORT_CHAIN_MIDDLE)  // packed; needs the absent one
IMPORTED int absent_value();
EXPORTED int middle_value() { return absent_value() + 1; }

#elif defined(IMPORT_CHAIN_MIDDLE_APP)
IMPORTED int middle_value();
int run_code(int, wchar_t**, const wchar_t*) { return middle_value(); }

#elif defined(IMPORT_CHAIN_PROVIDER)  // linked against
EXPORTED int foo_value() { return 3; }
EXPORTED int bar_value() { return 4; }

#elif defined(IMPORT_CHAIN_STALE_PROVIDER)  // packed under the same name, without foo_value
EXPORTED int bar_value() { return 4; }

#elif defined(IMPORT_CHAIN_PROVIDER_APP)
IMPORTED int foo_value();
IMPORTED int bar_value();
int run_code(int, wchar_t**, const wchar_t*) { return foo_value() + bar_value(); }
#endif
