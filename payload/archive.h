#pragma once
// The archive inside the payload: records of a UTF-16LE name ending in a zero
// unit, an 8-byte little-endian size and the data; an empty name ends it.
#include <cstddef>

enum class Role { parent, child };

inline constexpr size_t entryNameCapacity = 1024;
inline constexpr size_t entryPathCapacity = 4096;
inline constexpr size_t chunkBufferSize = 32768;

// Parent: writes every record under the target directory and closes the
// stream. Child: only learns the first record's path. Both set mainModulePath
// from the first record.
void unpackArchive(Role role);
