/*
 * Ties a uniquely named folder to the life of an object: the constructor makes it or throws
 * PackError, and the destructor deletes the tree.
 */
#include "tests/packer/temp_directory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/pack_error.h"

TempDirectory::TempDirectory() {
    std::error_code error;
    auto pattern = (std::filesystem::temp_directory_path(error) / "onefile-pack-XXXXXX").string();
    if (error) pattern = "/tmp/onefile-pack-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern then holds the real name.
    if (!::mkdtemp(pattern.data())) {
        throw PackError("cannot create a working folder '" + pattern + "': " + std::strerror(errno));
    }
    directory = pattern;
}

TempDirectory::~TempDirectory() {
    // Collects the error so that remove_all does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
}
