// SPDX-License-Identifier: MIT
#include "switch_bed.hpp"

#include "test_support.hpp"

#include <umockdev.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <linux/input.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tavo::test {

namespace {

// Gives the path as the daemon sees it, such as /dev/input/event9; node_path() puts root_ in front
// to reach the same node on disk.
std::string node_of(int number) {
    return "/dev/input/event" + std::to_string(number);
}
// The path has no /sys prefix: records take it bare, while remove() adds the prefix. Both must
// pass the same `lid` for a number, or they name different devices.
std::string input_of(int number, bool lid = false) {
    // Where the kernel puts them: Intel HID's switches, the ACPI lid.
    return std::string(lid ? "/devices/LNXSYSTM:00/LNXSYBUS:00/PNP0C0D:00" : "/devices/platform/INT33D6:00") +
           "/input/input" + std::to_string(number);
}

// Takes over `error`: the message is copied out before the error is freed, then thrown. After a
// call that succeeded the caller's pointer is still null and can be used again.
void check(gboolean ok, GError* error, const std::string& what) {
    if (!ok) {
        const std::string message = what + ": " + (error != nullptr ? error->message : "failed");
        g_clear_error(&error);
        throw std::runtime_error(message);
    }
}

} // namespace

SwitchBed::SwitchBed() : bed_(umockdev_testbed_new()) {
    // The library hands over an allocated string, so it is copied and freed here.
    gchar* root = umockdev_testbed_get_root_dir(bed_);
    root_ = root;
    g_free(root);
}

SwitchBed::~SwitchBed() {
    g_object_unref(bed_);
}

// A power button has no switch to read, so `on` has no effect on it.
void SwitchBed::add(int number, bool on, bool tablet_switch) {
    add_device(number, tablet_switch ? "Intel HID switches" : "Power Button", tablet_switch ? "2" : "",
               on && tablet_switch);
}

void SwitchBed::add_lid(int number, bool closed) {
    // Recorded before the device is built, because add_device() asks is_lid() which sysfs path to
    // use.
    lids_.push_back(number);
    add_device(number, "Lid Switch", "1", closed);
}

void SwitchBed::add_device(int number, const std::string& name, const std::string& switch_bit, bool on) {
    const std::string event = "event" + std::to_string(number);
    // Event device minors start at 64, so event9 is 13:73.
    const int minor = 64 + number;
    const bool lid = is_lid(number);
    // The record's sizes are what the daemon asks for: one unsigned long each.
    const TempDir records;
    const fs::path ioctl = records / "ioctl";
    // Bytes run from the lowest bits up. For a tablet-mode switch that is on, 21 sets bits 0 and 5
    // (EV_SYN, EV_SW), and 02 sets bit 1 (SW_TABLET_MODE) in both the capability and the state;
    // off, the state is 00. Without a switch, 03 stands for EV_SYN and EV_KEY.
    write_file(ioctl, !switch_bit.empty() ? "EVIOCGBIT(0) 8 2100000000000000\n"
                                            "EVIOCGBIT(5) 8 0" +
                                                switch_bit + "00000000000000\nEVIOCGSW(0) 8 0" +
                                                (on ? switch_bit : "0") + "00000000000000\n"
                                          : "EVIOCGBIT(0) 8 0300000000000000\n");
    // Loaded first, so that the node works as it appears.
    GError* error = nullptr;
    check(umockdev_testbed_load_ioctl(bed_, node_of(number).c_str(), ioctl.c_str(), &error), error, "load_ioctl");
    // The preloaded library connects to this socket before it opens the
    // node, for any user: so that a node's own mode decides who may open it.
    fs::permissions(root_ + "/ioctl" + node_of(number), fs::perms::all, fs::perm_options::add);
    // Two devices in one record, the event node and its parent input, which carries the name and
    // the switch capabilities. The device link is relative to the event folder: from
    // input/input9/event9, ../../input9 leads back to input/input9.
    const std::string device =
        "P: " + input_of(number, lid) + "/" + event + "\nN: input/" + event + "\nE: DEVNAME=" + node_of(number) +
        "\nE: SUBSYSTEM=input\nE: ID_INPUT=1\nE: ID_INPUT_SWITCH=1\nE: MAJOR=13\nE: MINOR=" + std::to_string(minor) +
        "\nA: dev=13:" + std::to_string(minor) + "\nL: device=../../input" + std::to_string(number) +
        "\n\nP: " + input_of(number, lid) + "\nE: SUBSYSTEM=input\nA: name=" + name +
        "\nA: capabilities/sw=" + (switch_bit.empty() ? "0" : switch_bit) + "\n";
    check(umockdev_testbed_add_from_string(bed_, device.c_str(), &error), error, "add_from_string");
}

// No ioctl record is loaded for these devices, and none is noted as a lid.
void SwitchBed::add_record(const std::string& record) {
    GError* error = nullptr;
    check(umockdev_testbed_add_from_string(bed_, record.c_str(), &error), error, "add_from_string");
}

void SwitchBed::remove(int number) {
    // The event device first: removing only its parent leaves the node.
    const bool lid = is_lid(number);
    for (const std::string& path :
         {"/sys" + input_of(number, lid) + "/event" + std::to_string(number), "/sys" + input_of(number, lid)}) {
        umockdev_testbed_remove_device(bed_, path.c_str());
    }
}

// Each inner vector must hold type, code and value, in that order; nothing checks its length. All
// events go out in one write, and a short write counts as a failure. The testbed keeps the
// descriptor, so it is not closed here.
void SwitchBed::write_events(int number, const std::vector<std::vector<int>>& events) {
    std::vector<input_event> raw;
    for (const auto& event : events) {
        input_event one{};
        one.type = static_cast<unsigned short>(event[0]);
        one.code = static_cast<unsigned short>(event[1]);
        one.value = event[2];
        raw.push_back(one);
    }
    const int fd = umockdev_testbed_get_dev_fd(bed_, node_of(number).c_str());
    const auto size = static_cast<ssize_t>(raw.size() * sizeof(input_event));
    if (fd < 0 || ::write(fd, raw.data(), static_cast<std::size_t>(size)) != size) {
        throw std::runtime_error("cannot write events to " + node_of(number));
    }
}

// Only sends the event: the state loaded by add() stays what EVIOCGSW answers. After add(9, true)
// and flip(9, false), a reader that asks again is told on.
void SwitchBed::flip(int number, bool on) {
    write_events(number, {{EV_SW, SW_TABLET_MODE, on ? 1 : 0}, {EV_SYN, SYN_REPORT, 0}});
}

void SwitchBed::flip_lid(int number, bool closed) {
    write_events(number, {{EV_SW, SW_LID, closed ? 1 : 0}, {EV_SYN, SYN_REPORT, 0}});
}

bool SwitchBed::is_lid(int number) const {
    return std::find(lids_.begin(), lids_.end(), number) != lids_.end();
}

// Makes the reader ask for the state, which is the one given when the device was added, whatever
// flips came since.
void SwitchBed::drop_events(int number) {
    write_events(number, {{EV_SYN, SYN_DROPPED, 0}, {EV_SYN, SYN_REPORT, 0}});
}

void SwitchBed::open_to_all() const {
    // The folders; the nodes are ptys that stay root's.
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
        // is_directory() follows links, so links are ruled out first; otherwise the mode of a
        // link's target would change.
        if (!entry.is_symlink() && entry.is_directory()) {
            fs::permissions(entry.path(), fs::perms::all, fs::perm_options::add);
        }
    }
    // The iterator does not yield the root itself.
    fs::permissions(root_, fs::perms::all, fs::perm_options::add);
}

void SwitchBed::open_node_to_all(int number) const {
    // Replaces the pty's mode with 0666. This comes before the touch below, so that a watcher
    // woken by it can already open the node.
    fs::permissions(fs::read_symlink(node_path(number)), fs::perms::owner_read | fs::perms::owner_write |
                                                             fs::perms::group_read | fs::perms::group_write |
                                                             fs::perms::others_read | fs::perms::others_write);
    // The node here is a link to the pty: touching the link itself is what
    // the folder's watchers see.
    const timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    if (::utimensat(AT_FDCWD, node_path(number).c_str(), now, AT_SYMLINK_NOFOLLOW) != 0) {
        throw std::runtime_error("cannot touch " + node_path(number));
    }
}

std::string SwitchBed::node_path(int number) const {
    return root_ + node_of(number);
}

std::vector<std::string> SwitchBed::env() const {
    // A sanitized daemon would refuse to start behind a preloaded library.
    return {"UMOCKDEV_DIR=" + root_, "LD_PRELOAD=libumockdev-preload.so.0", "ASAN_OPTIONS=verify_asan_link_order=0"};
}

} // namespace tavo::test
