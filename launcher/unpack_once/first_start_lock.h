#pragma once
// One unpacking per folder at a time. A first start holds "<folder>.lock", a
// file beside the cache folder in the user's own product folder, open without
// sharing while it unpacks and publishes; another start of the same version
// waits for it, then finds the folder published and unpacks nothing. A file
// there, unlike a name in the session's namespace, is out of other users'
// reach, and the system closes it when its holder ends in any way.
#include <windows.h>

inline constexpr wchar_t firstStartLockSuffix[] = L".lock";
// A start waits at most this long, then unpacks beside the holder as
// concurrent first starts always could.
inline constexpr ULONGLONG firstStartLockWaitMs = 120000;

// Opens the lock of the cache folder `folder`, waiting while another start holds it;
// `*waited` says whether it did. Null when the lock cannot be had: the start
// then goes on without it. The caller owns the handle; closing it lets the
// next start in.
HANDLE takeFirstStartLock(const wchar_t* folder, bool* waited);
