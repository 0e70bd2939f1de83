#pragma once
// The unpack-once mode's sweep beside the cache folder, on the calling thread
// and within a time budget; every step leaves a state that a later sweep can
// go on from. It removes private and moved-aside siblings
// (launcher/unpack_once/sibling_names.h) whose run has ended and whose files
// nobody holds. When the cache folder is named by its payload's hash, it also
// removes the product's other versions: sibling folders named by another
// hash that hold a marker of theirs, but for one: the version used last, when
// it was used within versionKeptForMs, so that two versions run in turn do
// not retire each other. Each is first renamed aside, which a folder in use
// refuses on Windows, then looked through for held files, and renamed back
// when one is held. `cacheFolder` is the folder later starts reuse,
// `runFolder` the one this start runs from: only a start that runs from the
// cache folder takes the application's files of the folders that go.
#include <cstdint>

void sweepCache(const wchar_t* cacheFolder, const wchar_t* runFolder, unsigned long budgetMs);

// The start that published a new version's folder, and runs from it, first
// takes the application's files from the product's version used last, unless
// a running program uses that one (its retirement then carries them over):
// settings and data go with the upgrade. Within `budgetMs`, as the sweep.
void carryOverFromLastVersion(const wchar_t* cacheFolder, const wchar_t* runFolder, unsigned long budgetMs);

// How long another version of the product is kept after its last use, as
// far as its folder records it (launcher/unpack_once/completion_marker.h): a day.
inline constexpr uint64_t versionKeptForMs = 24ull * 3600 * 1000;

// True when `name` is 16 lowercase hexadecimal digits; their value goes to `hash`.
bool parsePayloadFolderName(const wchar_t* name, uint64_t* hash);
