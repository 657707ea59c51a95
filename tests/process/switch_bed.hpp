// SPDX-License-Identifier: MIT
// Emulated tablet-mode switches for process tests: a umockdev testbed whose
// event devices the daemon finds in /dev/input once it runs with env().
// Events are written at the moments a test chooses; devices come and go
// while it runs.
#pragma once

#include <string>
#include <vector>

using UMockdevTestbed = struct _UMockdevTestbed;

namespace tavo::test {

/// Owns one testbed (and sets UMOCKDEV_DIR in this process while it lives).
class SwitchBed {
public:
    SwitchBed();
    ~SwitchBed();
    SwitchBed(const SwitchBed&) = delete;
    SwitchBed& operator=(const SwitchBed&) = delete;

    /// Adds /dev/input/event<number>, an "Intel HID switches" device whose
    /// tablet-mode switch reads `on`. With `tablet_switch` false it is a
    /// power button instead (EV_KEY only).
    void add(int number, bool on, bool tablet_switch = true);
    /// Adds /dev/input/event<number>, the ACPI "Lid Switch" (SW_LID), closed or open.
    void add_lid(int number, bool closed);
    /// Adds the devices of a umockdev record (P:, E:, A:, L: lines, a blank
    /// line between devices).
    void add_record(const std::string& record);
    /// Unplugs it: its sysfs entry and its node go.
    void remove(int number);
    /// The switch moves: EV_SW/SW_TABLET_MODE and SYN_REPORT.
    void flip(int number, bool on);
    /// The lid closes or opens: EV_SW/SW_LID and SYN_REPORT.
    void flip_lid(int number, bool closed);
    /// The kernel lost events for the reader: SYN_DROPPED, SYN_REPORT.
    void drop_events(int number);
    /// Lets user 65534 into the bed (the device nodes stay root's).
    void open_to_all() const;
    /// Lets every user read and write the node of event<number>, and says so
    /// in /dev/input as udev's change of a new node's access does (IN_ATTRIB).
    void open_node_to_all(int number) const;

    /// Where the bed keeps the node of event<number> (a link to its pty).
    [[nodiscard]] std::string node_path(int number) const;

    /// What a program needs in its environment to see the bed.
    [[nodiscard]] std::vector<std::string> env() const;

private:
    void write_events(int number, const std::vector<std::vector<int>>& events);
    /// `switch_bit`: the hex digit of its switch's bit ("2" tablet mode, "1"
    /// lid), or "" for a device with no switch.
    void add_device(int number, const std::string& name, const std::string& switch_bit, bool on);
    [[nodiscard]] bool is_lid(int number) const;
    std::vector<int> lids_;
    UMockdevTestbed* bed_;
    std::string root_;
};

} // namespace tavo::test
