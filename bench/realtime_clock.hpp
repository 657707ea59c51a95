// SPDX-License-Identifier: MIT
// The clock the benchmark tools stamp events with, so that stamps taken in
// different processes (the compositor, the switch, the script) compare.
#pragma once

#include <ctime>

namespace tavo::bench {

/// CLOCK_REALTIME in nanoseconds.
inline long long realtime_ns() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

} // namespace tavo::bench
