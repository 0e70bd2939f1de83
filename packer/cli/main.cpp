// onefile-pack: packs an application into one Windows executable.
#include "cli/pack_command.h"
#include "host/platform.h"

int main(int argc, char** argv) {
    const ConsoleSession console;
    return runPacker(programArguments(argc, argv));
}
