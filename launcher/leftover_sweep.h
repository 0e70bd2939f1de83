#pragma once
// Removing what earlier runs left behind. A launcher that is ended hard
// (TerminateProcess, "End task", a job's time-out) never removes its target
// directory. A later start of any executable with the default directory spec
// removes, beside its own target directory, each folder named exactly as that
// spec names them whose launcher process no longer exists and whose files
// nobody holds open. The sweep runs on a thread of its own while the child
// runs, stops after a bounded time, and is silent.
#include <cstddef>

inline constexpr unsigned long sweepTimeBudgetMs = 2000;

// Starts the sweep (a console event stops it: its removal comes first) in the folder that holds the target directory; nothing
// when the build's directory spec is not the default one.
void startLeftoverSweep();

// Waits until the sweep has ended; it ends by itself within its time budget.
void finishLeftoverSweep();

// True when `name` is exactly a name that the default directory spec gives a
// parent: "onefile_", the process id as "%ld" writes it, "_", six digits,
// "_", a random token. The process id goes to `processId`.
bool parseDefaultTargetName(const wchar_t* name, unsigned long* processId);
