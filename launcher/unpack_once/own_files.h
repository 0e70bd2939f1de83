#pragma once
// The application's own files in an unpack-once folder: whatever it wrote
// beside the packed files (logs, settings, data). A repair replaces the
// packed files and carries these over, so that none is lost.

// Moves into `to` every file and folder under `from` that `to` lacks at the
// same place, going into the folders both have. What `to` has is a packed
// file (or the marker) and stays behind. Moves refused for a moment are
// tried again (launcher/unpack_once/sharing_retry.h). True when nothing but what `to`
// has is left under `from`.
bool carryOverOwnFiles(const wchar_t* from, const wchar_t* to);
