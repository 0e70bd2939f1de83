#pragma once
// Removing what earlier runs left behind. A launcher that is ended hard
// (TerminateProcess, "End task", a job's time-out) never removes its target
// directory. A later start of any executable with the default directory spec
// removes, beside its own target directory, each folder named exactly as that
// spec names them whose launcher process no longer exists and whose files
// nobody holds open. The sweep runs on a thread of its own once the child
// has run for sweepDelayMs, or, when the child ends sooner, on the main thread
// after the clean-up; it stops after a bounded time, and is silent.
#include <cstddef>
#include <cstdint>

inline constexpr unsigned long sweepTimeBudgetMs = 2000;

// How long the child runs before the sweep starts beside it: a thread that
// starts with the child competes with the child's own start for the cores
// and, under Wine, for the server.
inline constexpr unsigned long sweepDelayMs = 250;

// Starts the sweep (a console event stops it: its removal comes first) in the
// folder that holds the target directory, on a thread of its own; nothing
// when the build's directory spec is not the default one, or once a sweep
// has begun.
void startLeftoverSweep();

// The unpack-once mode's sweep beside the cache folder, on the calling thread
// and within `budgetMs`; every step leaves a state that a later sweep can go
// on from. It removes private and moved-aside siblings
// (see launcher/unpack_once.h) whose run has ended and whose files nobody
// holds. When the cache folder is named by its payload's hash, it also
// removes the product's other versions: sibling folders named by another
// hash that hold a marker of theirs, but for one: the version used last, when
// it was used within versionKeptForMs, so that two versions run in turn do
// not retire each other. Each is first renamed aside, which a folder in use
// refuses on Windows, then looked through for held files, and renamed back
// when one is held.
void sweepCache(unsigned long budgetMs);

// How long another version of the product is kept after its last use, as
// far as its folder records it (payload/completion_marker.h): a day.
inline constexpr uint64_t versionKeptForMs = 24ull * 3600 * 1000;

// True when `name` is 16 lowercase hexadecimal digits; their value goes to `hash`.
bool parsePayloadFolderName(const wchar_t* name, uint64_t* hash);

// Makes a running sweep stop at its next step: a console event's removal
// comes first.
void stopLeftoverSweep();

// Waits until the sweep has ended; it ends by itself within its time budget.
// A sweep that was not started runs now, on the calling thread, as
// startLeftoverSweep would have run it.
void finishLeftoverSweep();

// True when `name` is exactly a name that the default directory spec gives a
// parent: "onefile_", the process id as "%ld" writes it, "_", six digits,
// "_", a random token. The process id goes to `processId`.
bool parseDefaultTargetName(const wchar_t* name, unsigned long* processId);
