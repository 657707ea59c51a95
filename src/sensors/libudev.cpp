// SPDX-License-Identifier: MIT
#include "sensors/libudev.hpp"

#include <dlfcn.h>

namespace tavo {

namespace {

template <class Function> void look_up(void* library, const char* symbol, Function& target, std::string& error) {
    target = reinterpret_cast<Function>(dlsym(library, symbol));
    if (target == nullptr && error.empty()) {
        error = std::string("libudev.so.1 has no ") + symbol;
    }
}

Libudev load_libudev() {
    Libudev functions;
    // Never closed: the process needs it until the end once it has asked.
    void* library = dlopen("libudev.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        functions.error = std::string("cannot load libudev: ") + (reason != nullptr ? reason : "unknown reason");
        return functions;
    }
    std::string& error = functions.error;
    look_up(library, "udev_new", functions.udev_new, error);
    look_up(library, "udev_unref", functions.udev_unref, error);
    look_up(library, "udev_device_new_from_syspath", functions.device_new_from_syspath, error);
    look_up(library, "udev_device_get_property_value", functions.device_get_property_value, error);
    look_up(library, "udev_device_get_action", functions.device_get_action, error);
    look_up(library, "udev_device_get_subsystem", functions.device_get_subsystem, error);
    look_up(library, "udev_device_get_syspath", functions.device_get_syspath, error);
    look_up(library, "udev_device_unref", functions.device_unref, error);
    look_up(library, "udev_monitor_new_from_netlink", functions.monitor_new_from_netlink, error);
    look_up(library, "udev_monitor_filter_add_match_subsystem_devtype",
            functions.monitor_filter_add_match_subsystem_devtype, error);
    look_up(library, "udev_monitor_enable_receiving", functions.monitor_enable_receiving, error);
    look_up(library, "udev_monitor_get_fd", functions.monitor_get_fd, error);
    look_up(library, "udev_monitor_receive_device", functions.monitor_receive_device, error);
    look_up(library, "udev_monitor_unref", functions.monitor_unref, error);
    return functions;
}

} // namespace

const Libudev& libudev() {
    static const Libudev functions = load_libudev();
    return functions;
}

} // namespace tavo
