#pragma once
// The check of an unpack-once folder's other files, beside the application:
// a start checks only the start set (payload/completion_marker.h), so that
// its time does not grow with the folder's file count. A thread in the
// background (of low priority where the system has a background mode) then
// checks the rest and, on a file missing or of another size,
// marks the folder damaged for the next start to repair. Nothing waits for
// it: the process ends when the application does, the check wherever it is.
// Only a start that found its folder complete checks: one that unpacked has
// nothing to check.

// Starts the check of the held folder `folder` (a buffer that stays as it is).
void startFolderCheck(const wchar_t* folder);
