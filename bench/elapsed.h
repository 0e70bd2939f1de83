#pragma once
// Time since the process was created, as Windows (here Wine) recorded it:
// covers loading the image and its DLLs, which a timer started in wmain
// would miss.
#include <windows.h>

#include <cstdio>

inline unsigned long long microsecondsSinceProcessStart() {
    FILETIME created, exited, kernel, user, now;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    GetSystemTimeAsFileTime(&now);
    auto ticks = [](FILETIME time) { return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime; };
    return (ticks(now) - ticks(created)) / 10;
}

// The line bench/run reads.
inline void reportElapsed() {
    printf("elapsed_us=%llu\n", microsecondsSinceProcessStart());
    fflush(stdout);
}
