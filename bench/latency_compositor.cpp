// SPDX-License-Identifier: MIT
// The test compositor with a clock: every request it receives is logged as
// "<CLOCK_REALTIME nanoseconds> <request line>", for the latency figure.
//
//   latency_compositor SOCKET LOG HEAD
//
// Announces one output manager and one enabled head named HEAD (transform
// normal) and runs until SIGTERM or SIGINT. Each SIGUSR1 makes 1,000 output
// changes of HEAD, as another client changing outputs in a loop would; each
// SIGUSR2 switches HEAD's power off, then on again, as an idle manager does
// (wlr-output-power-management, which it offers).
#include "realtime_clock.hpp"
#include "test_compositor.hpp"

#include <csignal>
#include <fstream>
#include <iostream>
#include <pthread.h>

using tavo::bench::realtime_ns;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: latency_compositor SOCKET LOG HEAD\n";
        return 2;
    }
    std::ofstream log(argv[2], std::ios::app);
    tavo::test::CompositorSetup setup;
    setup.heads.push_back({argv[3], true, 0});
    setup.output_power = true;
    // Stamped first, written after: the log write is not part of the latency.
    setup.on_request = [&log](const std::string& line) {
        const long long stamp = realtime_ns();
        log << stamp << ' ' << line << '\n' << std::flush;
    };

    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGUSR1);
    sigaddset(&stop_signals, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    tavo::test::TestCompositor compositor(setup, argv[1]);
    int received = 0;
    bool power_on = true;
    while (sigwait(&stop_signals, &received) == 0 && (received == SIGUSR1 || received == SIGUSR2)) {
        if (received == SIGUSR1) {
            compositor.flood(argv[3], 1000);
        } else {
            power_on = !power_on;
            compositor.set_power(argv[3], power_on);
        }
    }
    return 0;
}
