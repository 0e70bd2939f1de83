#pragma once
// The completion marker of an unpack-once folder: a file written last into
// the folder before it is published. It records the payload's hash and every
// unpacked file's name and size, so that a later start can tell a complete
// folder of this very payload without decoding anything.
//
//   "onefile\x02" | u64 payloadHash | u64 count | u64 startCount |
//   u64 startBytes | count records of
//   u64 size, u32 name length in UTF-16 units, the name (no terminator)
//
// all little-endian. The first startCount records, startBytes bytes, are the
// start set (launcher/unpack_once/start_set.h): the main module and the libraries the
// loader loads with it. The last byte of the magic is the layout's version:
// a launcher takes for complete only a marker of its own layout, so that none
// misreads another's. Markers of the first layout ("onefile\x01", every
// record in unpacking order behind a 24-byte header) still make a folder
// ours: a sweep retires it as another version's, a start repairs it as
// damaged. Its name, completionMarkerName, is reserved in such a folder
// (format/onefile_format.h).
//
// What is checked when. Checking every file's size costs a start time that
// grows with the file count, so a start checks only what it cannot run
// without, and the rest is checked while the application runs:
// - A start (holdCompleteFolder) checks the header, that the folder is not
//   marked damaged, and the start set's files: the main module and its
//   libraries are there with their sizes before the main module is loaded.
// - After that start, beside the application, a background thread
//   (launcher/unpack_once/folder_check.h) checks the other files. On a file missing or of
//   another size it marks the folder damaged: the marker's last-write time
//   becomes damagedMarkTime, which the next start reads with the header
//   (Wine keeps a file's last-write time; not its creation time, nor always
//   its attributes). That start repairs the folder as any damaged one. So a
//   damaged file is repaired by the start after the one that ran with it at
//   the latest, when that one ran long enough for the check; one too short
//   leaves it to later starts, whose checks begin at different files.
// Contents are not checked: a file of its size that reads as zeros (a power
// cut before it reached the disk) is found only where loading fails
// (launcher/child_role.cpp).
#include <cstddef>
#include <cstdint>

// Notes an unpacked file for the marker (unpack-once mode, while unpacking).
void recordUnpackedFile(const wchar_t* name, uint64_t size);

// Finds the start set among the recorded files in `folder`, writes the
// marker into `folder` and makes it durable; ends the process through the
// error exits when it cannot.
void writeCompletionMarker(const wchar_t* folder);

// True when `folder` holds a marker of this payload (buildSettings.payloadHash)
// in the current layout, not marked damaged, and every file it lists is there
// with its size. False for anything else: no folder, no marker or a damaged
// one, another payload or layout, a file missing or of another size.
bool isCompleteFolder(const wchar_t* folder);

// As isCompleteFolder, but of the files only the start set's are checked.
// When true, the marker stays open in launcherState.heldMarker until the
// process ends (in place of one held before), with a share mode that lets
// others read it but refuses writing: sweeps and repairs count the folder as
// held, and Windows refuses to rename it. Opened before the check, so that
// the folder is held from the check on.
bool holdCompleteFolder(const wchar_t* folder);

// Holds `folder` as above, without a check; false when its marker cannot be opened.
bool holdFolder(const wchar_t* folder);

// Whether the files of the held folder `folder` beyond the start set are
// there with their sizes; false too when the marker cannot be read (any
// thread; reads only). The check begins at a file that differs from call to
// call and goes round.
bool otherFilesMatchHeldMarker(const wchar_t* folder);

// Marks the held folder damaged for the next start (writes nothing else).
void markHeldFolderDamaged();

// True when `folder` holds a marker of ours, of any layout this launcher
// knows, whatever payload it records; that payload's hash goes to
// `payloadHash`, and the folder's last use (the marker's last-write time, a
// FILETIME as one number; 0 when unknown) to `lastUse` when given. A folder
// marked damaged reads as last used long ago. The files are not looked at.
bool readMarkedPayload(const wchar_t* folder, uint64_t* payloadHash, uint64_t* lastUse = nullptr);

// How finely a folder's last use is recorded: a start moves the held
// marker's last-write time to now when it is older than this (in FILETIME
// units, an hour), so that most starts write nothing.
inline constexpr uint64_t folderUseResolution = 3600ull * 10000000ull;

// The last-write time (a FILETIME as one number) that marks a folder
// damaged: 2000-01-01 00:00:00 UTC, whole seconds, which every file system
// keeps exactly, and long before any folder's real use.
inline constexpr uint64_t damagedMarkTime = 125911584000000000ull;

// Records the held folder's use as above; a folder marked damaged keeps its mark.
void noteFolderUse();
