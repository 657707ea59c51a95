// SPDX-License-Identifier: MIT
#include "sensors/udev_properties.hpp"

#include <dlfcn.h>
#include <libudev.h>

namespace tavo {

namespace {

/// The few libudev functions we call, looked up in the library once.
struct Libudev {
    // The types come from libudev.h by decltype, which does not evaluate its operand, so the
    // signatures are checked at compile time without linking to the library.
    decltype(&::udev_new) udev_new = nullptr;
    decltype(&::udev_unref) udev_unref = nullptr;
    decltype(&::udev_device_new_from_syspath) device_new_from_syspath = nullptr;
    decltype(&::udev_device_get_property_value) device_get_property_value = nullptr;
    decltype(&::udev_device_unref) device_unref = nullptr;
    std::string error; ///< empty when every function was found
};

// Keeps the name of the first missing function only; later lookups still run but do not overwrite
// it.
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
        // dlerror may return null, and a std::string cannot be built from that, hence the fallback
        // text.
        const char* reason = dlerror();
        functions.error = std::string("cannot load libudev: ") + (reason != nullptr ? reason : "unknown reason");
        return functions;
    }
    look_up(library, "udev_new", functions.udev_new, functions.error);
    look_up(library, "udev_unref", functions.udev_unref, functions.error);
    look_up(library, "udev_device_new_from_syspath", functions.device_new_from_syspath, functions.error);
    look_up(library, "udev_device_get_property_value", functions.device_get_property_value, functions.error);
    look_up(library, "udev_device_unref", functions.device_unref, functions.error);
    return functions;
}

} // namespace

Expected<std::optional<std::string>> udev_property(const std::string& syspath, const char* name) {
    // Loaded on the first call and kept for the life of the process. A failed load is kept too:
    // later calls return the same error without trying again.
    static const Libudev libudev = load_libudev();
    if (!libudev.error.empty()) {
        return ErrorText{libudev.error};
    }
    udev* context = libudev.udev_new();
    if (context == nullptr) {
        return ErrorText{"cannot start libudev"};
    }
    std::optional<std::string> value;
    // A null device is not an error; the value just stays absent.
    if (udev_device* device = libudev.device_new_from_syspath(context, syspath.c_str())) {
        if (const char* text = libudev.device_get_property_value(device, name)) {
            // Copies the text while the device still exists, because libudev owns the string and
            // it goes away with the device. The device is released before the context it was made
            // from.
            value = text;
        }
        libudev.device_unref(device);
    }
    libudev.udev_unref(context);
    return value;
}

} // namespace tavo
