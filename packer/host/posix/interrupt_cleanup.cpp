#include "host/interrupt_cleanup.h"

#include <csignal>
#include <cstring>
#include <limits.h>
#include <unistd.h>

#include "base/pack_error.h"

namespace {

constexpr int handledSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Read by the handler: only a flag and a fixed buffer.
char armedPath[PATH_MAX];
volatile sig_atomic_t armed = 0;

extern "C" void removeAndRaise(int signalNumber) {
    if (armed) ::unlink(armedPath);  // nothing more can be done about a failure here
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

void installHandlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction action {};
    action.sa_handler = removeAndRaise;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : handledSignals) {
        struct sigaction previous {};
        // A signal ignored by whoever started the packer stays ignored.
        if (::sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        ::sigaction(signalNumber, &action, nullptr);
    }
}

class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (int signalNumber : handledSignals) sigaddset(&held, signalNumber);
        ::sigprocmask(SIG_BLOCK, &held, &previous);
    }
    ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &previous, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous;
};

}  // namespace

std::filesystem::path createRemovedOnInterrupt(const std::function<std::filesystem::path()>& create) {
    installHandlers();
    const SignalsHeld held;
    std::filesystem::path path = create();
    const std::string absolute = std::filesystem::absolute(path).string();
    if (absolute.size() >= sizeof armedPath) {
        ::unlink(path.c_str());
        throw PackError("the output's path is too long: '" + path.string() + "'");
    }
    armed = 0;
    std::memcpy(armedPath, absolute.c_str(), absolute.size() + 1);
    armed = 1;
    return path;
}

void forgetRemovalOnInterrupt() { armed = 0; }
