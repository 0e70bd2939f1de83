#pragma once
// Renames and removals that another process refuses for a moment. On Windows
// a scanner or an indexer opens a file that was just written, and a rename or
// a removal that touches it then fails with a sharing or access error until
// it lets go. Such calls are tried again, within one budget for the whole run
// (sharingRetryBudgetMs from the first refusal), so that a start does not fall
// back to unpacking again for a hold that ends a moment later.
#include <windows.h>

inline constexpr ULONGLONG sharingRetryBudgetMs = 1500;

// True after a pause when `error` is a sharing or access error and the
// budget allows another try; false at once otherwise.
bool awaitSharingRetry(DWORD error);

// MoveFileExW without replacing, tried again on sharing errors while nothing
// is at `to`; false (with the last error set) when it did not move.
bool moveWithRetry(const wchar_t* from, const wchar_t* to);

// The same, replacing a file at `to`.
bool moveReplacingWithRetry(const wchar_t* from, const wchar_t* to);

// As moveWithRetry, within a budget of its own, whatever the run has spent:
// for the last rename of a carry-over, which keeps what it could not carry.
bool moveWithBudgetOfItsOwn(const wchar_t* from, const wchar_t* to);

// RemoveDirectoryW of an empty directory, tried again on sharing errors.
bool removeDirectoryWithRetry(const wchar_t* path);
