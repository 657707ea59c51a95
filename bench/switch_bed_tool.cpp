// SPDX-License-Identifier: MIT
// One emulated tablet-mode switch for bench/measure: a umockdev testbed with
// /dev/input/event9 (its state on), moved at the moments the script asks.
//
//   tavo_switch_bed
//
// Prints "UMOCKDEV_DIR=<folder>" first; then, for each line "on" or "off" on
// standard input, writes that switch event and prints the CLOCK_REALTIME
// nanoseconds taken just before the write. Ends at end of input.
#include "realtime_clock.hpp"
#include "switch_bed.hpp"

#include <iostream>
#include <string>

using tavo::bench::realtime_ns;

int main() {
    tavo::test::SwitchBed bed;
    bed.add(9, true);
    std::cout << bed.env().front() << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
        if (line != "on" && line != "off") {
            std::cerr << "tavo_switch_bed: say on or off, not " << line << '\n';
            return 2;
        }
        const long long stamp = realtime_ns();
        bed.flip(9, line == "on");
        std::cout << stamp << std::endl;
    }
    return 0;
}
