#pragma once
// A percentage on one terminal line while a large archive is compressed.
#include <cstdint>
#include <cstdio>

class ProgressMeter {
public:
    // Shows nothing when `visible` is false; the caller decides (a terminal,
    // a large input, not --quiet).
    ProgressMeter(uint64_t total, bool visible, std::FILE* terminal = stderr);
    ~ProgressMeter();
    ProgressMeter(const ProgressMeter&) = delete;
    ProgressMeter& operator=(const ProgressMeter&) = delete;

    void advance(uint64_t amount);
    // Clears the line so that the summary starts on a clean one.
    void finish();

private:
    uint64_t total;
    uint64_t done = 0;
    int shownPercent = -1;
    int shownLength = 0;
    bool visible;
    std::FILE* terminal;
};
