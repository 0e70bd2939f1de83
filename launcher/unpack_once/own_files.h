#pragma once
// The application's own files in an unpack-once folder: whatever it wrote or
// changed there (logs, settings, data, a packed file it rewrote). A file the
// marker lists and nobody wrote since the publication is the package's; every
// other file is the application's, and is never dropped: a repair or an
// upgrade carries it over into the folder that replaces its own.

// What the carry-over is for. A repair replaces a damaged folder of the same
// package: the application's version of a packed file wins over the fresh
// one. An upgrade replaces another package's folder: the new package's files
// win, and the application's version of one of them is kept beside it under
// its name and previousSuffix.
enum class CarryOver { repair, upgrade };

inline constexpr wchar_t previousSuffix[] = L".previous";

// Moves the application's files under `from` into `to` at the same places,
// going into the folders both have. The package's files of `from` stay
// behind, to go with it; so does what finds its place taken, in `to` and
// beside it. A moved file that `to` lists gets a last write of now, so that
// its check there takes it for the application's. Moves refused for a moment
// are tried again (launcher/unpack_once/sharing_retry.h). True when nothing
// of the application's is left under `from`.
bool carryOverOwnFiles(const wchar_t* from, const wchar_t* to, CarryOver carry);

// Whether anything under `folder` is the application's, as above; true too
// when the folder cannot be looked through.
bool holdsOwnFiles(const wchar_t* folder);
