#pragma once
// Removing the target directory once the child has ended, and on console events.

// Gives a running child its grace period, then removes the target directory
// with up to 21 delete calls, 100 ms apart. Silent; used by both threads.
void cleanUpTarget();
