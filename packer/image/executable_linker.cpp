#include "image/executable_linker.h"

#include <iostream>

#include "host/output_file.h"
#include "base/pack_error.h"
#include "block/payload_block.h"
#include "host/process.h"

namespace fs = std::filesystem;

namespace {

void writeWholeFile(const fs::path& path, std::string_view bytes) {
    OutputFile file(path);
    file.write(bytes);
    file.close();
}

void checkKit(const fs::path& kit) {
    for (const char* library : kitLibraries) {
        const fs::path archive = kit / ("lib" + std::string(library) + ".a");
        if (!fs::is_regular_file(archive)) {
            throw PackError("the launcher kit has no '" + archive.string() +
                            "'; build the launcher first or name its folder with --kit");
        }
    }
}

// The tools run inside the work folder, so a program given by a relative path
// is made absolute first; a bare name is looked up on PATH.
std::string programPath(const std::string& program) {
    return program.find('/') == std::string::npos ? program : fs::absolute(program).string();
}

// Runs one tool in the work folder; its output is shown in full when it fails
// and passed on as a warning when it succeeds with something to say.
void runTool(const std::vector<std::string>& argv, const fs::path& workFolder) {
    const ProcessResult result = runProcess(argv, workFolder);
    if (result.exitStatus != 0) {
        throw PackError("'" + argv[0] + "' failed with exit status " + std::to_string(result.exitStatus) + ":\n" +
                        result.output);
    }
    if (!result.output.empty()) std::cerr << result.output;
}

}  // namespace

std::vector<std::string> imageLinkOptions() {
    return {
        "-municode", "-static", "-s",
        "-Wl,--no-insert-timestamp",
        "-Wl,--major-subsystem-version,5", "-Wl,--minor-subsystem-version,2",
        // ld reads "reserve,commit" as one argument, which -Wl would split.
        "-Xlinker", "--stack", "-Xlinker", "2097152,4096",
        "-Xlinker", "--heap", "-Xlinker", "1048576,4096",
        "-Wl,--dynamicbase", "-Wl,--high-entropy-va", "-Wl,--nxcompat", "-Wl,--disable-tsaware",
    };
}

void linkExecutable(const fs::path& workFolder, uint64_t blockBytes, uint64_t payloadHash, const BuildSettingsText& settings,
                    const std::vector<unsigned char>& resourceObject, const LinkTools& tools, const fs::path& output) {
    const fs::path kit = fs::absolute(tools.kitDirectory);
    checkKit(kit);
    const std::string cxx = programPath(tools.cxx);
    writeWholeFile(workFolder / "settings.S", buildSettingsAssembly(settings, payloadSizeOfBlock(blockBytes), payloadHash));
    writeWholeFile(workFolder / "resources.o",
                   std::string_view(reinterpret_cast<const char*>(resourceObject.data()), resourceObject.size()));
    runTool({cxx, "-c", "settings.S", "-o", "settings.o"}, workFolder);

    std::vector<std::string> link = {cxx};
    const auto options = imageLinkOptions();
    link.insert(link.end(), options.begin(), options.end());
    link.insert(link.end(), {"-o", fs::absolute(output).string(), "settings.o", "resources.o", "-L" + kit.string()});
    for (const char* library : kitLibraries) link.push_back("-l" + std::string(library));
    link.push_back("-lshell32");
    runTool(link, workFolder);
}
