// SPDX-License-Identifier: MIT
// The touchscreens and pens the kernel reports, and which of them are built
// into the device: what X11 must turn with the screen when no --touchscreen
// names them. Read from sysfs alone (no device node is opened); libwacom is
// loaded at run time, only when asked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavo {

/// The sysfs class folder of the input devices.
inline constexpr std::string_view input_class_folder = "/sys/class/input";

/// What libwacom says of a device: absent when it does not know it.
struct WacomIntegration {
    bool display = false; ///< IntegratedIn has Display (a pen display, or a laptop's screen)
    bool system = false;  ///< IntegratedIn has System (built into the computer)
};

/// Looks devices up in libwacom's database by bus, vendor and product (the
/// kernel's input ids). The library and its database are loaded on the first
/// lookup; when either fails every answer is "unknown" and problem() says why.
class WacomLookup {
public:
    virtual ~WacomLookup() = default;
    /// libwacom's entry for the device, or nullopt when it has none.
    virtual std::optional<WacomIntegration> find(std::uint16_t bus, std::uint16_t vendor, std::uint16_t product) = 0;
    /// Why libwacom could not be asked; empty when it could.
    [[nodiscard]] virtual std::string problem() const { return {}; }

    WacomLookup() = default;
    WacomLookup(const WacomLookup&) = delete;
    WacomLookup& operator=(const WacomLookup&) = delete;
};

/// The system's libwacom (libwacom.so.9 and /usr/share/libwacom), loaded with
/// dlopen on the first lookup and released with this object.
class SystemWacomLookup final : public WacomLookup {
public:
    SystemWacomLookup();
    ~SystemWacomLookup() override;
    std::optional<WacomIntegration> find(std::uint16_t bus, std::uint16_t vendor, std::uint16_t product) override;
    [[nodiscard]] std::string problem() const override { return problem_; }

private:
    struct Database;
    void load();
    bool loaded_ = false;
    std::string problem_;
    std::vector<std::pair<std::uint64_t, WacomIntegration>> entries_; ///< by bus:vendor:product key
};

/// One touchscreen or pen of the kernel's: an event device with
/// INPUT_PROP_DIRECT that reports touch positions (ABS_MT_POSITION_X, or
/// ABS_X with BTN_TOUCH) or a pen (BTN_TOOL_PEN).
struct TouchDevice {
    std::string node; ///< "event5"
    std::string name; ///< the kernel's name, which X input devices are named after
    bool touch = false;
    bool pen = false;
    std::uint16_t bus = 0;
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    bool built_in = false;
    std::string why; ///< how built_in was decided, for the listing
};

/// Whether a device is built in: by libwacom's IntegratedIn where it knows
/// the device (System: built in; Display alone: a pen display of its own;
/// neither: a drawing tablet), else by its bus: I2C, SPI, the host bus and
/// RMI are inside the computer; USB, Bluetooth and the rest are taken for
/// plugged in. `why` says which rule decided.
bool decide_built_in(std::uint16_t bus, const std::optional<WacomIntegration>& wacom, std::string& why);

/// Every touchscreen and pen under `class_folder` (its event<N> entries,
/// each with device/name, device/properties, device/capabilities/abs and key,
/// device/id/bustype, vendor, product), in the kernel's order, each with
/// decide_built_in's verdict. An unreadable entry is passed over.
std::vector<TouchDevice> find_touch_devices(WacomLookup& wacom,
                                            const std::string& class_folder = std::string(input_class_folder));

/// The X input devices among `x_names` (`xinput list --name-only`) that
/// belong to one of the kernel's devices `kernel_names`: the same name (the
/// libinput driver), or the name and one of the words the wacom driver
/// appends (" stylus", " eraser", " touch", " pad"). In `x_names`' order,
/// each once.
std::vector<std::string> x_devices_of(const std::vector<std::string>& x_names,
                                      const std::vector<std::string>& kernel_names);

/// The `tavo --list-touch` text: one block per device found, and what was
/// said of libwacom when it could not be asked.
std::string touch_listing(const std::vector<TouchDevice>& devices, const std::string& wacom_problem);

} // namespace tavo
