// The launcher as it is packed, with FlushFileBuffers replaced at link time by
// a call that does nothing: the unpack-once mode's first start without making
// its files durable before it publishes them, for what that costs.
#include "launcher/wmain.cpp"

#include <windows.h>

namespace {

BOOL WINAPI skipFlush(HANDLE) { return TRUE; }

}  // namespace

// The launcher calls FlushFileBuffers through its import slot; defined here,
// the slot is never taken from KERNEL32's import library.
extern "C" decltype(&FlushFileBuffers) flushSlot __asm__("__imp_FlushFileBuffers");
decltype(&FlushFileBuffers) flushSlot = skipFlush;
