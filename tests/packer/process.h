#pragma once
// Runs a tool with an argument vector, never through a shell, so paths with
// spaces or quotes reach it unchanged.
#include <filesystem>
#include <string>
#include <vector>

struct ProcessResult {
    int exitStatus;      // the exit code, or 128 + the signal that ended it
    std::string output;  // standard output and standard error, interleaved
};

// argv[0] is looked up on PATH when it holds no slash. Standard input is
// empty. Throws PackError when the program cannot be started.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::filesystem::path& workingDirectory = {});

// Starts a program with its output discarded and returns at once with its
// process id; waitForProcess() reaps it.
int startProcess(const std::vector<std::string>& argv);

struct ProcessEnd {
    int exitStatus;    // when it exited, else -1
    int signalNumber;  // when a signal ended it, else 0
};
ProcessEnd waitForProcess(int processId);
