#pragma once
// Removal of the packer's staging file when the packer is interrupted
// (SIGINT, SIGTERM, SIGHUP): the file goes, then the signal ends the process
// as it would have.
#include <filesystem>
#include <functional>

// Runs `create`, which creates the file at the path it returns, with the
// signals held, and arms the removal of that file before they are let
// through: an interrupt either comes before the file exists or removes it.
std::filesystem::path createRemovedOnInterrupt(const std::function<std::filesystem::path()>& create);

// Disarms the removal, once the file is renamed or removed.
void forgetRemovalOnInterrupt();
