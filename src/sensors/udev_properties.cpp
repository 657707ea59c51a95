// SPDX-License-Identifier: MIT
#include "sensors/udev_properties.hpp"

#include "sensors/libudev.hpp"

namespace tavo {

Expected<std::optional<std::string>> udev_property(const std::string& syspath, const char* name) {
    const Libudev& libudev = tavo::libudev();
    if (!libudev.error.empty()) {
        return ErrorText{libudev.error};
    }
    std::optional<std::string> value;
    if (udev_device* device = libudev.device_new_from_syspath(libudev.context, syspath.c_str())) {
        if (const char* text = libudev.device_get_property_value(device, name)) {
            value = text;
        }
        libudev.device_unref(device);
    }
    return value;
}

} // namespace tavo
