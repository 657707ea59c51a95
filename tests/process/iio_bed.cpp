// SPDX-License-Identifier: MIT
#include "iio_bed.hpp"

#include <umockdev.h>

#include <stdexcept>

namespace tavo::test {

IioBed::IioBed() : bed_(umockdev_testbed_new()) {
    // The getter returns a newly allocated string, so it is copied into root_ and then freed here.
    gchar* root = umockdev_testbed_get_root_dir(bed_);
    root_ = root;
    g_free(root);
}

IioBed::~IioBed() {
    g_object_unref(bed_);
}

// Record paths after "P: " omit the leading /sys, hence substr(4): number 0 below i2c-KIOX010A:00
// becomes /devices/pci0000:00/0000:00:15.0/i2c-KIOX010A:00/iio:device0.
void IioBed::add(int number, const std::string& parent, const std::string& location, const std::string& matrix,
                 const std::array<int, 3>& raw, bool announce) {
    // No device node: tavo reads sysfs only, and a node left by a removed
    // device would stand in the way of its return.
    const std::string text = "P: " + syspath(number, parent).substr(4) +
                             "\nE: DEVTYPE=iio_device\nE: SUBSYSTEM=iio\nE: ACCEL_LOCATION=" + location +
                             "\nE: ACCEL_MOUNT_MATRIX=" + matrix +
                             "\nA: name=kxcjk-1013\nA: in_accel_x_raw=" + std::to_string(raw[0]) +
                             "\nA: in_accel_y_raw=" + std::to_string(raw[1]) +
                             "\nA: in_accel_z_raw=" + std::to_string(raw[2]) + "\nA: in_accel_scale=0.019163\n";
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(bed_, text.c_str(), &error)) {
        // Copy the text first, since g_clear_error frees the message with the error.
        const std::string message = error != nullptr ? error->message : "add_from_string failed";
        g_clear_error(&error);
        throw std::runtime_error(message);
    }
    // Sent only once the device exists, so a listener that reacts at once finds its attributes.
    if (announce) {
        umockdev_testbed_uevent(bed_, syspath(number, parent).c_str(), "add");
    }
}

void IioBed::remove(int number, const std::string& parent) {
    // The uevent goes out while the device is still in the bed; removing it first would leave the
    // call a path to nothing.
    umockdev_testbed_uevent(bed_, syspath(number, parent).c_str(), "remove");
    umockdev_testbed_remove_device(bed_, syspath(number, parent).c_str());
}

std::string IioBed::attribute(int number, const std::string& parent, const std::string& name) const {
    return root_ + syspath(number, parent) + "/" + name;
}

// The preload redirects /sys to the bed's folder; as it loads ahead of AddressSanitizer's runtime,
// a sanitized program would refuse to start without the last setting.
std::vector<std::string> IioBed::env() const {
    return {"UMOCKDEV_DIR=" + root_, "LD_PRELOAD=libumockdev-preload.so.0", "ASAN_OPTIONS=verify_asan_link_order=0"};
}

std::string IioBed::syspath(int number, const std::string& parent) {
    return "/sys/devices/pci0000:00/0000:00:15.0/" + parent + "/iio:device" + std::to_string(number);
}

} // namespace tavo::test
