// SPDX-License-Identifier: MIT
// One emulated accelerometer for bench/measure: a umockdev test bed with
// /sys/bus/iio/devices/iio:device0 (upright), removed and added again with
// udev's events at the moments the script asks. Runs under umockdev's preload.
//
//   LD_PRELOAD=libumockdev-preload.so.0 tavo_iio_bed
//
// Prints "UMOCKDEV_DIR=<folder>" first; then, for each line "remove" or
// "add" on standard input, does it and prints "done". Ends at end of input.
#include "iio_bed.hpp"

#include <iostream>
#include <string>

int main() {
    const std::string parent = "i2c-KIOX010A:00";
    const std::string identity = "1, 0, 0; 0, 1, 0; 0, 0, 1";
    tavo::test::IioBed bed;
    bed.add(0, parent, "display", identity, {0, -1000, 0}, false);
    std::cout << bed.env().front() << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
        if (line == "remove") {
            bed.remove(0, parent);
        } else if (line == "add") {
            bed.add(0, parent, "display", identity, {1000, 0, 0}, true);
        } else {
            std::cerr << "tavo_iio_bed: say remove or add, not " << line << '\n';
            return 2;
        }
        std::cout << "done" << std::endl;
    }
    return 0;
}
