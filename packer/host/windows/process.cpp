#include "host/process.h"

#include "base/pack_error.h"

// The Windows packer writes executables itself and runs no tools.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::filesystem::path&) {
    throw PackError("cannot run '" + argv.at(0) + "': the Windows packer runs no tools");
}
