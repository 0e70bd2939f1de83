#pragma once
// A private working folder (mkdtemp on Linux, a fresh name under the user's
// temporary folder on Windows), removed with everything in it when it goes
// out of scope.
#include <filesystem>

class TempDirectory {
public:
    TempDirectory();
    ~TempDirectory();
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    const std::filesystem::path& path() const { return directory; }

private:
    std::filesystem::path directory;
};
