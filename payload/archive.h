#pragma once
// The archive inside the payload: records of a UTF-16LE name ending in a zero
// unit, an 8-byte little-endian size and the data; an empty name ends it.

enum class Role { parent, child };

// Parent: writes every record under the target directory and closes the
// stream. Child: only learns the first record's path. Both set mainModulePath
// from the first record.
void unpackArchive(Role role);
