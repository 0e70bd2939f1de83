#include "host/temp_directory.h"

#include <random>
#include <windows.h>

#include "base/pack_error.h"

// A fresh name under the user's temporary folder, which only its user may
// enter by default; CreateDirectoryW fails rather than reuse a folder.
TempDirectory::TempDirectory() {
    std::error_code error;
    const auto parent = std::filesystem::temp_directory_path(error);
    if (error) throw PackError("cannot find the temporary folder: " + error.message());
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const auto candidate = parent / ("onefile-pack-" + std::to_string(random()));
        if (CreateDirectoryW(candidate.c_str(), nullptr)) {
            directory = candidate;
            return;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    throw PackError("cannot create a working folder in '" + parent.string() + "'");
}

TempDirectory::~TempDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
}
