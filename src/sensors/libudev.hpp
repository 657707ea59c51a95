// SPDX-License-Identifier: MIT
// The libudev functions tavo calls, looked up in libudev.so.1 at run time:
// a run that needs none of them maps, reads and allocates nothing for it.
#pragma once

#include <libudev.h>
#include <string>

namespace tavo {

/// The table of functions and the one udev context of the process; every
/// member set, or `error` says why not.
struct Libudev {
    decltype(&::udev_new) udev_new = nullptr;
    decltype(&::udev_device_new_from_syspath) device_new_from_syspath = nullptr;
    decltype(&::udev_device_get_property_value) device_get_property_value = nullptr;
    decltype(&::udev_device_get_action) device_get_action = nullptr;
    decltype(&::udev_device_get_subsystem) device_get_subsystem = nullptr;
    decltype(&::udev_device_get_syspath) device_get_syspath = nullptr;
    decltype(&::udev_device_unref) device_unref = nullptr;
    decltype(&::udev_monitor_new_from_netlink) monitor_new_from_netlink = nullptr;
    decltype(&::udev_monitor_filter_add_match_subsystem_devtype) monitor_filter_add_match_subsystem_devtype = nullptr;
    decltype(&::udev_monitor_enable_receiving) monitor_enable_receiving = nullptr;
    decltype(&::udev_monitor_get_fd) monitor_get_fd = nullptr;
    decltype(&::udev_monitor_receive_device) monitor_receive_device = nullptr;
    decltype(&::udev_monitor_unref) monitor_unref = nullptr;
    /// Shared by every device asked about and by the monitor, kept to the end.
    udev* context = nullptr;
    std::string error; ///< empty when every function was found
};

/// Loads libudev.so.1 and starts its context on the first call; keeps both
/// to the end.
const Libudev& libudev();

} // namespace tavo
