#pragma once
// The MinGW-w64 tools with which tests build small Windows images at test
// time, so that no binary is kept in the repository.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace image {

struct CrossTools {
    std::filesystem::path gcc;
    std::filesystem::path windres;
};

// nullopt when either tool is not on PATH: the tests that need them skip.
std::optional<CrossTools> findCrossTools();

// A new empty directory under the system's temporary directory.
std::filesystem::path makeScratchDirectory(std::string_view prefix);

void writeFile(const std::filesystem::path& path, std::string_view content);

// Runs `arguments` (each quoted for the shell) with its output in `log`;
// returns whether it exited with 0.
bool runTool(const std::vector<std::string>& arguments, const std::filesystem::path& log);

// Links `output`, a stripped console program whose main returns 0, with the
// further gcc arguments `extra` (objects, options); its log is output + ".log".
bool linkProgram(const CrossTools& tools, const std::filesystem::path& output, std::vector<std::string> extra);

}  // namespace image
