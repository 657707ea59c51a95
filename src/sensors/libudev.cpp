// SPDX-License-Identifier: MIT
#include "sensors/libudev.hpp"

#include "base/shared_library.hpp"

namespace tavo {

namespace {

// Opens libudev.so.1 at run time and fills a table with the functions looked up in it, so that
// callers go through pointers instead of linking to the library. Control enters through libudev(),
// which runs the loading once and hands out the same table afterwards. A failure is carried in the
// table's error text, which has to be empty before a pointer or the context is used.
Libudev load_libudev() {
    Libudev functions;
    const SharedLibrary library("libudev.so.1", "libudev");
    if (!library.loaded()) {
        functions.error = library.error();
        return functions;
    }
    std::string& error = functions.error;
    library.look_up("udev_new", functions.udev_new, error);
    library.look_up("udev_device_new_from_syspath", functions.device_new_from_syspath, error);
    library.look_up("udev_device_get_property_value", functions.device_get_property_value, error);
    library.look_up("udev_device_get_action", functions.device_get_action, error);
    library.look_up("udev_device_get_subsystem", functions.device_get_subsystem, error);
    library.look_up("udev_device_get_syspath", functions.device_get_syspath, error);
    library.look_up("udev_device_unref", functions.device_unref, error);
    library.look_up("udev_monitor_new_from_netlink", functions.monitor_new_from_netlink, error);
    library.look_up("udev_monitor_filter_add_match_subsystem_devtype",
                    functions.monitor_filter_add_match_subsystem_devtype, error);
    library.look_up("udev_monitor_enable_receiving", functions.monitor_enable_receiving, error);
    library.look_up("udev_monitor_get_fd", functions.monitor_get_fd, error);
    library.look_up("udev_monitor_receive_device", functions.monitor_receive_device, error);
    library.look_up("udev_monitor_unref", functions.monitor_unref, error);
    // One missing function is enough to leave the context null: udev_new is called only once every
    // lookup has succeeded.
    if (error.empty()) {
        functions.context = functions.udev_new();
        if (functions.context == nullptr) {
            error = "cannot start libudev";
        }
    }
    return functions;
}

} // namespace

const Libudev& libudev() {
    // Set up on the first call and kept, failure included: a later call returns the same error and
    // does not try again.
    static const Libudev functions = load_libudev();
    return functions;
}

} // namespace tavo
