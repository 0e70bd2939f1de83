/*
 * Spawns child processes with posix_spawnp and reports how they ended. runProcess sends both
 * output streams into one pipe, reads it to the end and only then reaps the child. startProcess
 * discards output and leaves the reaping to waitForProcess, so each id it returns needs that later
 * call.
 */
#include "tests/packer/process.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/pack_error.h"

extern char** environ;

namespace {

// Owns the spawn attributes for the lifetime of one spawn.
class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    // A copy would destroy the same actions twice.
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions; }

private:
    posix_spawn_file_actions_t actions;
};

// Reads until every write end of the pipe is closed. An interrupted read is retried; any other
// error returns what has arrived so far.
std::string readAll(int descriptor) {
    std::string output;
    char buffer[4096];
    while (true) {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got > 0) {
            output.append(buffer, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            return output;
        }
    }
}

// A child killed by signal 9 gives 137. If waiting itself fails, the result is 127.
int waitForExit(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return 127;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const std::filesystem::path& workingDirectory) {
    int pipeEnds[2];
    // Close-on-exec keeps the original pipe ends out of the child; the duplicates on 1 and 2 lose
    // that flag and survive.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) throw PackError(std::string("cannot create a pipe: ") + std::strerror(errno));
    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(actions.get(), pipeEnds[1], 1);
    posix_spawn_file_actions_adddup2(actions.get(), pipeEnds[1], 2);
    // Applies to the child only; the caller's directory stays as it is.
    if (!workingDirectory.empty()) posix_spawn_file_actions_addchdir_np(actions.get(), workingDirectory.c_str());

    std::vector<char*> arguments;
    for (const auto& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
    // The argument array must end with a null pointer.
    arguments.push_back(nullptr);

    pid_t child = 0;
    const int spawnError = ::posix_spawnp(&child, arguments[0], actions.get(), nullptr, arguments.data(), environ);
    ::close(pipeEnds[1]);
    // posix_spawnp returns the error number instead of setting errno. The write end is already
    // closed here, otherwise readAll would never see the end of the output.
    if (spawnError != 0) {
        ::close(pipeEnds[0]);
        throw PackError("cannot run '" + argv[0] + "': " + std::strerror(spawnError));
    }
    // Draining comes before waiting: a child that fills the pipe would block and never exit.
    std::string output = readAll(pipeEnds[0]);
    ::close(pipeEnds[0]);
    return {waitForExit(child), std::move(output)};
}

int startProcess(const std::vector<std::string>& argv) {
    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> arguments;
    for (const auto& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    pid_t child = 0;
    const int spawnError = ::posix_spawnp(&child, arguments[0], actions.get(), nullptr, arguments.data(), environ);
    if (spawnError != 0) throw PackError("cannot run '" + argv[0] + "': " + std::strerror(spawnError));
    return child;
}

ProcessEnd waitForProcess(int processId) {
    int status = 0;
    while (::waitpid(processId, &status, 0) < 0) {
        // Neither an exit code nor a signal: the wait failed.
        if (errno != EINTR) return {-1, 0};
    }
    if (WIFSIGNALED(status)) return {-1, WTERMSIG(status)};
    return {WEXITSTATUS(status), 0};
}
