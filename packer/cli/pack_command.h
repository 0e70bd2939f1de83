#pragma once
// onefile-pack from its arguments to its exit status.
#include <span>
#include <string>

// Runs one command; returns 0, 1 for a failure, 2 for a wrong command line.
// Messages go to standard error, the listing and the summary to standard output.
int runPacker(std::span<const std::string> arguments);
