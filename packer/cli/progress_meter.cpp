#include "cli/progress_meter.h"

ProgressMeter::ProgressMeter(uint64_t total, bool visible, std::FILE* terminal)
    : total(total), visible(visible), terminal(terminal) {}

ProgressMeter::~ProgressMeter() { finish(); }

void ProgressMeter::advance(uint64_t amount) {
    done += amount;
    if (!visible || total == 0) return;
    const int percent = static_cast<int>(done * 100 / total);
    if (percent == shownPercent) return;
    shownPercent = percent;
    shownLength = std::fprintf(terminal, "\rcompressing: %3d%% of %llu MiB", percent,
                               static_cast<unsigned long long>(total >> 20));
    std::fflush(terminal);
}

void ProgressMeter::finish() {
    if (!visible || shownPercent < 0) return;
    // Spaces rather than an escape sequence, which not every Windows console reads.
    std::fprintf(terminal, "\r%*s\r", shownLength, "");
    std::fflush(terminal);
    shownPercent = -1;
}
