#pragma once
// The two kinds of failure the packer reports: each message is complete and
// ends the run.
#include <stdexcept>

// The inputs or the tools failed: exit status 1.
struct PackError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The command line is wrong: exit status 2, with a pointer to --help.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
