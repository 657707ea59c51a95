// SPDX-License-Identifier: MIT
// udev's events for IIO and input devices, through libudev's monitor on the
// "udev" source: they come after udev's rules, so the hardware database's
// properties (ACCEL_LOCATION, ACCEL_MOUNT_MATRIX) are on the device already.
#pragma once

#include "base/tavo.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct udev;
struct udev_monitor;

namespace tavo {

/// One event of a device: "add", "remove", "change", ...; its subsystem
/// ("iio" or "input") and its folder under /sys.
struct DeviceEvent {
    std::string action;
    std::string subsystem;
    std::string syspath;
};

/// Whether udev runs and tells of devices: its control socket
/// /run/udev/control, or a umockdev test bed, which stands in for udevd and
/// sends its events itself. Without either no event ever comes.
bool udev_events_expected();

/// How a continuous run follows an accelerometer that goes and comes back.
struct SensorFollowing {
    /// udev's events; else the --device pattern looked at every 2 s while
    /// the sensor is missing.
    bool udev = false;
    /// Why it is so: "udev's events", "no udev here (no /run/udev/control)",
    /// "the --device pattern is not under /sys".
    std::string why;
};

/// What sensor_following says for the pattern `device`, on this machine.
SensorFollowing sensor_following(std::string_view device);

/// A libudev monitor filtered in the kernel to the iio and input subsystems,
/// so that no other device's event wakes the reader. Its descriptor is
/// non-blocking and close-on-exec.
class UdevMonitor {
public:
    /// libudev loaded and the monitor receiving, or why not.
    static Expected<std::unique_ptr<UdevMonitor>> open();
    ~UdevMonitor();
    UdevMonitor(const UdevMonitor&) = delete;
    UdevMonitor& operator=(const UdevMonitor&) = delete;

    /// For the daemon's wait: readable when an event is there.
    [[nodiscard]] int fd() const;
    /// The next event waiting, or none when there is none now.
    std::optional<DeviceEvent> receive();

private:
    explicit UdevMonitor(udev_monitor* monitor) : monitor_(monitor) {}
    udev_monitor* monitor_;
};

} // namespace tavo
