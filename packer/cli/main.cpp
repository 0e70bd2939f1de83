// onefile-pack: packs an application into one Windows executable.
#include <string>
#include <vector>

#include "cli/pack_command.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return runPacker(arguments);
}
