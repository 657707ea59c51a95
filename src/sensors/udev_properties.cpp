// SPDX-License-Identifier: MIT
#include "sensors/udev_properties.hpp"

#include "sensors/libudev.hpp"
#include "sensors/mount_matrix.hpp"

#include <map>

namespace tavo {

namespace {

/// What was learnt of one folder: its real path and, under /sys, udev's
/// device (null when udev knows none).
struct KnownFolder {
    std::string real;
    udev_device* device = nullptr;
};

/// The folders of the UdevLookups that lives, if one does.
std::map<std::string, KnownFolder>* remembered = nullptr;

} // namespace

UdevLookups::UdevLookups() {
    if (remembered == nullptr) {
        remembered = new std::map<std::string, KnownFolder>();
        owner_ = true;
    }
}

UdevLookups::~UdevLookups() {
    if (!owner_) {
        return;
    }
    for (const auto& [folder, known] : *remembered) {
        if (known.device != nullptr) {
            tavo::libudev().device_unref(known.device);
        }
    }
    delete remembered;
    remembered = nullptr;
}

Expected<std::optional<std::string>> udev_property(const std::string& folder, const char* name) {
    KnownFolder fresh;
    KnownFolder* known = &fresh;
    bool looked_up = false;
    if (remembered != nullptr) {
        const auto [at, added] = remembered->try_emplace(folder);
        known = &at->second;
        looked_up = !added;
    }
    if (!looked_up) {
        known->real = real_path(folder);
    }
    // udev knows the kernel's devices only; a folder elsewhere is a copy.
    if (!known->real.starts_with("/sys/")) {
        return std::optional<std::string>{};
    }
    const Libudev& libudev = tavo::libudev();
    if (!libudev.error.empty()) {
        return ErrorText{libudev.error};
    }
    if (!looked_up) {
        known->device = libudev.device_new_from_syspath(libudev.context, known->real.c_str());
    }
    std::optional<std::string> value;
    if (known->device != nullptr) {
        if (const char* text = libudev.device_get_property_value(known->device, name)) {
            value = text;
        }
    }
    if (fresh.device != nullptr) {
        libudev.device_unref(fresh.device);
    }
    return value;
}

} // namespace tavo
