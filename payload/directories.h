#pragma once
// Creating the directories that unpacked files need, each asked of the file
// system at most once while the list of known directories has room.

inline constexpr int knownDirectoriesCapacity = 1024;

struct KnownDirectories {
    wchar_t* entries[knownDirectoriesCapacity];  // heap copies; entry 0 is the home directory
    int count;
};

// True when `path` is known, a drive designator, created, or already there.
bool ensureDirectory(const wchar_t* path);

// Makes sure, as far as it can, that every directory above `path` exists.
void createParentDirectories(const wchar_t* path);
