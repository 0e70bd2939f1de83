#pragma once
// Ties the child to the launcher: the child runs in a job object that ends it
// once the last handle to the job is gone, which happens when the launcher
// ends in any way, a hard kill included. Processes that the application
// starts itself leave the job silently and live on.
#include <windows.h>

// Creates the job on first use. A system that refuses it (a job of our own
// that allows no nesting) leaves the child untied, as it was before jobs.
void prepareChildJob();

// Puts a child that was created suspended into the job; silent.
void tieChildToLauncher(HANDLE childProcess);
