#pragma once
// The completion marker of an unpack-once folder: a file written last into
// the folder before it is published. It records the payload's hash and every
// unpacked file's name and size, so that a later start can tell a complete
// folder of this very payload without decoding anything.
//
//   "onefile\x01" | u64 payloadHash | u64 count | count records of
//   u64 size, u32 name length in UTF-16 units, the name (no terminator)
//
// all little-endian. Its name, completionMarkerName, is reserved in such a
// folder (format/onefile_format.h).
#include <cstddef>
#include <cstdint>

// Notes an unpacked file for the marker (unpack-once mode, while unpacking).
void recordUnpackedFile(const wchar_t* name, uint64_t size);

// Writes the marker of the recorded files into `folder`; ends the process
// through the error exits when it cannot.
void writeCompletionMarker(const wchar_t* folder);

// True when `folder` holds a marker of this payload (buildSettings.payloadHash)
// and every file it lists is there with its size. False for anything else:
// no folder, no marker or a damaged one, another payload, a file missing or
// of another size.
bool isCompleteFolder(const wchar_t* folder);

// True when `folder` holds a marker of ours, whatever payload it records;
// that payload's hash goes to `payloadHash`. The files are not looked at.
bool readMarkedPayload(const wchar_t* folder, uint64_t* payloadHash);
