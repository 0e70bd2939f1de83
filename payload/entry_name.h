#pragma once
// What an archive entry's name may be: a relative path below the target
// directory, its components joined by single backslashes.

// False for a name that is absolute, has a drive, a stream or any other colon,
// a '/', an empty component, or a component ending in a dot or a blank (so
// also "." and ".."): names the file system would tidy or resolve elsewhere.
// The packer writes none of them.
bool isSafeEntryName(const wchar_t* name);
