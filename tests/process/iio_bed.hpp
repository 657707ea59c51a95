// SPDX-License-Identifier: MIT
// Emulated IIO accelerometers for process tests and benchmarks: a umockdev
// test bed under /sys whose devices come and go while the daemon runs, with
// the uevents udev sends after its rules. The uevents are sent from this
// process, which must run under umockdev's preload.
#pragma once

#include <array>
#include <string>
#include <vector>

using UMockdevTestbed = struct _UMockdevTestbed;

namespace tavo::test {

/// Owns one test bed (and sets UMOCKDEV_DIR in this process while it lives).
class IioBed {
public:
    IioBed();
    ~IioBed();
    IioBed(const IioBed&) = delete;
    IioBed& operator=(const IioBed&) = delete;

    /// Adds iio:device<number>, a kxcjk-1013 below the i2c device `parent`
    /// ("i2c-KIOX010A:00"), with udev's ACCEL_LOCATION and ACCEL_MOUNT_MATRIX
    /// and this raw reading; with `announce`, udev's add follows.
    void add(int number, const std::string& parent, const std::string& location, const std::string& matrix,
             const std::array<int, 3>& raw, bool announce);
    /// udev's remove, then the device's folder goes.
    void remove(int number, const std::string& parent);
    /// Where the bed keeps an attribute of iio:device<number>.
    [[nodiscard]] std::string attribute(int number, const std::string& parent, const std::string& name) const;
    /// What a program needs in its environment to see the bed.
    [[nodiscard]] std::vector<std::string> env() const;

private:
    static std::string syspath(int number, const std::string& parent);
    UMockdevTestbed* bed_;
    std::string root_;
};

} // namespace tavo::test
