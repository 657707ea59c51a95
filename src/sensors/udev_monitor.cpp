// SPDX-License-Identifier: MIT
#include "sensors/udev_monitor.hpp"

#include "sensors/libudev.hpp"

#include <cstdlib>
#include <unistd.h>

namespace tavo {

bool udev_events_expected() {
    // umockdev's preload fakes the monitor's netlink socket but not /run.
    return ::access("/run/udev/control", F_OK) == 0 || std::getenv("UMOCKDEV_DIR") != nullptr;
}

// The path is checked first, so a pattern outside /sys gets that reason whether or not udev runs.
SensorFollowing sensor_following(std::string_view device) {
    // A folder of one's own has no device udev could tell of.
    if (!device.starts_with("/sys/")) {
        return {false, "the --device pattern is not under /sys"};
    }
    if (!udev_events_expected()) {
        return {false, "no udev here (no /run/udev/control)"};
    }
    return {true, "udev's events"};
}

Expected<std::unique_ptr<UdevMonitor>> UdevMonitor::open() {
    const Libudev& libudev = tavo::libudev();
    if (!libudev.error.empty()) {
        return ErrorText{libudev.error};
    }
    udev_monitor* monitor = libudev.monitor_new_from_netlink(libudev.context, "udev");
    if (monitor == nullptr) {
        return ErrorText{"cannot open udev's monitor"};
    }
    // Owned from here on, so the error return below releases the monitor through the destructor.
    // The constructor is private, which is why make_unique cannot be used.
    std::unique_ptr<UdevMonitor> opened(new UdevMonitor(monitor));
    // Both filters must be in place before receiving is enabled. They add up: an event passes when
    // either subsystem matches.
    if (libudev.monitor_filter_add_match_subsystem_devtype(monitor, "iio", nullptr) < 0 ||
        libudev.monitor_filter_add_match_subsystem_devtype(monitor, "input", nullptr) < 0 ||
        libudev.monitor_enable_receiving(monitor) < 0) {
        return ErrorText{"cannot receive udev's events"};
    }
    return opened;
}

UdevMonitor::~UdevMonitor() {
    tavo::libudev().monitor_unref(monitor_);
}

int UdevMonitor::fd() const {
    return tavo::libudev().monitor_get_fd(monitor_);
}

std::optional<DeviceEvent> UdevMonitor::receive() {
    const Libudev& libudev = tavo::libudev();
    udev_device* device = libudev.monitor_receive_device(monitor_);
    // The descriptor does not block, so null is the normal answer once the queue is empty.
    if (device == nullptr) {
        return std::nullopt;
    }
    // A std::string must not be built from a null pointer, so a value udev does not have becomes
    // "".
    const auto text = [](const char* value) { return std::string(value != nullptr ? value : ""); };
    DeviceEvent event{text(libudev.device_get_action(device)), text(libudev.device_get_subsystem(device)),
                      text(libudev.device_get_syspath(device))};
    // Only after the event has copied the texts, which belong to the device and go with it.
    libudev.device_unref(device);
    return event;
}

} // namespace tavo
