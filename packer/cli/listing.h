#pragma once
// `onefile-pack --list`: what a payload block or a built executable carries.
#include <filesystem>
#include <ostream>

// Prints each record's size and name, the totals and the frame's settings;
// for an executable also its version information. Decodes the whole frame,
// so a damaged payload is reported (PackError) rather than listed.
void listPackedFile(const std::filesystem::path& file, std::ostream& out);
