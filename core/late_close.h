#pragma once
// Unpacked files finished on threads of their own: closing a freshly written
// file is among the dearest steps per file (on Windows a scanner looks at it
// then), and the main thread meanwhile creates and writes the next ones.
// Files to be made durable are flushed there too, before they are closed: a
// flush waits on the disk, and flushes running side by side share the disk's
// commits, so that many threads make them several times faster than one.
#include <windows.h>

// Starts `threads` finishing threads (at most lateCloseThreadCapacity); with
// `flush`, every file handed over is flushed before it is closed. Without a
// thread, files are finished where they are handed over.
void startLateClose(int threads, bool flush);

// Hands a written file's handle over to be finished.
void closeLater(HANDLE file);

// Closes every handle still waiting, on the calling thread, unflushed; any
// thread may call it, before a removal of what was written.
void closePendingFiles();

// Returns once every handle handed over is finished, and ends the finishing
// threads; ends the process when a flush failed.
void finishLateClose();
