#pragma once
// The check of an unpack-once folder's other files, beside the application:
// a start checks only the start set (launcher/unpack_once/completion_marker.h), so that
// its time does not grow with the folder's file count. The later start's
// upkeep thread (launcher/unpack_once/unpack_once.cpp) then checks the rest, in the
// background where the system has a background mode, and on a file missing
// or of another size marks the folder damaged for the next start to repair.
// Nothing waits for it: the process ends when the application does, the
// check wherever it is. Only a start that found its folder complete checks:
// one that unpacked has nothing to check.

// Checks the held folder `folder` on the calling thread, which it leaves in
// the background mode.
void checkOtherFiles(const wchar_t* folder);
