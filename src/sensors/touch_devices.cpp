// SPDX-License-Identifier: MIT
#include "sensors/touch_devices.hpp"

#include "base/exit.hpp"
#include "base/sysfs_attribute.hpp"

#include "base/shared_library.hpp"
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <libwacom/libwacom.h>

namespace tavo {

namespace {

// The evdev codes looked for (linux/input-event-codes.h).
constexpr unsigned input_prop_direct = 0x01;
// These codes are bit numbers in the sysfs bitmaps: 0x35 is bit 53 of the first 64-bit word, 0x140
// is bit 0 of the sixth.
constexpr unsigned abs_x = 0x00;
constexpr unsigned abs_mt_position_x = 0x35;
constexpr unsigned btn_tool_pen = 0x140;
constexpr unsigned btn_touch = 0x14a;

// The kernel's bus numbers (linux/input.h).
constexpr std::uint16_t bus_usb = 0x03;
constexpr std::uint16_t bus_bluetooth = 0x05;
constexpr std::uint16_t bus_rs232 = 0x13;
constexpr std::uint16_t bus_i2c = 0x18;
constexpr std::uint16_t bus_host = 0x19;
constexpr std::uint16_t bus_spi = 0x1c;
constexpr std::uint16_t bus_rmi = 0x1d;

struct BusName {
    std::uint16_t bus;
    const char* name;
};
constexpr std::array<BusName, 8> bus_names{{
    {bus_usb, "USB"},
    {bus_bluetooth, "Bluetooth"},
    {bus_rs232, "a serial port"},
    {bus_i2c, "I2C"},
    {bus_host, "the host bus"},
    {bus_spi, "SPI"},
    {bus_rmi, "RMI"},
    {0x06, "the virtual bus"},
}};

// A number missing from the table is shown in hex, so 0x11 becomes "bus 0x0011".
std::string bus_name(std::uint16_t bus) {
    for (const auto& [number, name] : bus_names) {
        if (number == bus) {
            return name;
        }
    }
    char text[32];
    std::snprintf(text, sizeof text, "bus 0x%04x", bus);
    return text;
}

/// libwacom's bus for the kernel's; nullopt where libwacom has none.
std::optional<WacomBusType> wacom_bus(std::uint16_t bus) {
    // SPI, the host bus and RMI end in the default, so devices on them are judged by
    // decide_built_in's bus rule alone.
    switch (bus) {
    case bus_usb: return WBUSTYPE_USB;
    case bus_bluetooth: return WBUSTYPE_BLUETOOTH;
    case bus_rs232: return WBUSTYPE_SERIAL;
    case bus_i2c: return WBUSTYPE_I2C;
    default: return std::nullopt;
    }
}

// Puts the three 16-bit ids side by side without overlap: bus 3, vendor 0x1234 and product 0x5678
// give 0x312345678. The bus must be libwacom's number on both sides, in the stored entries and in
// the lookup.
std::uint64_t key_of(std::uint16_t bus, std::uint16_t vendor, std::uint16_t product) {
    return (std::uint64_t{bus} << 32U) | (std::uint64_t{vendor} << 16U) | product;
}

/// A sysfs bitmap ("1f0000 0 0 3": words of the kernel's long, most
/// significant first) as words, least significant first.
std::vector<std::uint64_t> parse_bitmap(const std::string& text) {
    std::vector<std::uint64_t> words;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        // Stays 0 when the text is not a hex number. The word is pushed all the same, so that the
        // words around it keep their places.
        std::uint64_t word = 0;
        std::from_chars(text.data() + at, text.data() + end, word, 16);
        words.push_back(word);
        // Steps over the space. After the last word this is one past the size, which ends the
        // loop; an empty text gives no words at all.
        at = end + 1;
    }
    // "1f0000 0 0 3" becomes {3, 0, 0, 0x1f0000}, so that a bit's word is found by plain division
    // however many words the kernel printed.
    std::reverse(words.begin(), words.end());
    return words;
}

// Bit 0x14a is 330, so it is bit 10 of word 5. The kernel leaves out leading zero words, so a bit
// beyond the last word counts as unset.
bool has_bit(const std::vector<std::uint64_t>& words, unsigned bit) {
    const std::size_t index = bit / 64U;
    return index < words.size() && ((words[index] >> (bit % 64U)) & 1U) != 0;
}

// A failed read and a missing value both become "", which the callers turn into no bits set, an id
// of 0 or an empty name.
std::string attribute(const std::string& path) {
    const auto value = read_attribute(path);
    return value && value.value() ? *value.value() : std::string();
}

std::uint16_t hex_id(const std::string& path) {
    const std::string text = attribute(path);
    std::uint16_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return value;
}

// At least one digit must follow and nothing else may: "event5" passes, "event", "event5x" and
// "mouse0" do not.
bool is_event_entry(std::string_view name) {
    constexpr std::string_view prefix = "event";
    return name.size() > prefix.size() && name.starts_with(prefix) &&
           std::all_of(name.begin() + prefix.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

// The few libwacom functions used, looked up once.
struct SystemWacomLookup::Database {
    // decltype takes the signatures from libwacom's header without calling or linking to the
    // functions, so the program starts without the library.
    decltype(&::libwacom_database_new) database_new = nullptr;
    decltype(&::libwacom_database_destroy) database_destroy = nullptr;
    decltype(&::libwacom_list_devices_from_database) list_devices = nullptr;
    decltype(&::libwacom_get_matches) get_matches = nullptr;
    decltype(&::libwacom_get_integration_flags) get_integration_flags = nullptr;
    decltype(&::libwacom_match_get_bustype) match_get_bustype = nullptr;
    decltype(&::libwacom_match_get_vendor_id) match_get_vendor_id = nullptr;
    decltype(&::libwacom_match_get_product_id) match_get_product_id = nullptr;
};

namespace {} // namespace

SystemWacomLookup::SystemWacomLookup() = default;
SystemWacomLookup::~SystemWacomLookup() = default;

void SystemWacomLookup::load() {
    // Set before anything can fail, so that a missing library is tried once and not again for
    // every device.
    loaded_ = true;
    const SharedLibrary library("libwacom.so.9", "libwacom");
    if (!library.loaded()) {
        problem_ = library.error();
        return;
    }
    Database calls;
    library.look_up("libwacom_database_new", calls.database_new, problem_);
    library.look_up("libwacom_database_destroy", calls.database_destroy, problem_);
    library.look_up("libwacom_list_devices_from_database", calls.list_devices, problem_);
    library.look_up("libwacom_get_matches", calls.get_matches, problem_);
    library.look_up("libwacom_get_integration_flags", calls.get_integration_flags, problem_);
    library.look_up("libwacom_match_get_bustype", calls.match_get_bustype, problem_);
    library.look_up("libwacom_match_get_vendor_id", calls.match_get_vendor_id, problem_);
    library.look_up("libwacom_match_get_product_id", calls.match_get_product_id, problem_);
    // Checked before the first call through the pointers, as one that was not found would still be
    // null.
    if (!problem_.empty()) {
        return;
    }
    WacomDeviceDatabase* database = calls.database_new();
    if (database == nullptr) {
        problem_ = "libwacom cannot read its database";
        return;
    }
    // Every entry's matches, once: the lookups that follow are in memory.
    if (WacomDevice** devices = calls.list_devices(database, nullptr)) {
        for (WacomDevice** device = devices; *device != nullptr; ++device) {
            // The flags are reduced to two plain bools, so that entries_ holds nothing that points
            // into the database.
            const unsigned flags = calls.get_integration_flags(*device);
            const WacomIntegration integration{(flags & WACOM_DEVICE_INTEGRATED_DISPLAY) != 0,
                                               (flags & WACOM_DEVICE_INTEGRATED_SYSTEM) != 0};
            const WacomMatch** matches = calls.get_matches(*device);
            // One device can have several matches, for instance one for each bus it can be
            // connected by. Each gets an entry of its own with the same integration.
            for (const WacomMatch** match = matches; match != nullptr && *match != nullptr; ++match) {
                const auto bus = static_cast<std::uint16_t>(calls.match_get_bustype(*match));
                entries_.emplace_back(key_of(bus, static_cast<std::uint16_t>(calls.match_get_vendor_id(*match)),
                                             static_cast<std::uint16_t>(calls.match_get_product_id(*match))),
                                      integration);
            }
        }
        // The list is ours, its devices the database's.
        std::free(static_cast<void*>(devices));
    }
    // Comes last because the devices and matches read above belong to the database.
    calls.database_destroy(database);
}

std::optional<WacomIntegration> SystemWacomLookup::find(std::uint16_t bus, std::uint16_t vendor,
                                                        std::uint16_t product) {
    // Asked before loading: a machine whose touch devices all sit on buses libwacom does not name
    // never loads the library, and problem() stays empty.
    const auto wacom = wacom_bus(bus);
    if (!wacom) {
        return std::nullopt;
    }
    if (!loaded_) {
        load();
    }
    const std::uint64_t key = key_of(static_cast<std::uint16_t>(*wacom), vendor, product);
    // The first entry with the key wins. After a failed load the list is empty and every device is
    // unknown.
    for (const auto& [entry, integration] : entries_) {
        if (entry == key) {
            return integration;
        }
    }
    return std::nullopt;
}

bool decide_built_in(std::uint16_t bus, const std::optional<WacomIntegration>& wacom, std::string& why) {
    if (wacom) {
        // System is tested first, because a laptop's own screen has Display as well; Display
        // without System is a separate pen display.
        if (wacom->system) {
            why = "built in (libwacom: IntegratedIn=Display;System)";
            return true;
        }
        why = wacom->display ? "external (libwacom: a pen display of its own, IntegratedIn=Display)"
                             : "external (libwacom: a drawing tablet)";
        return false;
    }
    // Reached only when libwacom has no entry. Bus 0x18 gives "built in (on I2C, unknown to
    // libwacom)", bus 0x03 "external (on USB, unknown to libwacom)".
    const bool inside = bus == bus_i2c || bus == bus_spi || bus == bus_host || bus == bus_rmi;
    why = (inside ? "built in (on " : "external (on ") + bus_name(bus) + ", unknown to libwacom)";
    return inside;
}

std::vector<TouchDevice> find_touch_devices(WacomLookup& wacom, const std::string& class_folder) {
    // Stays empty when the folder cannot be opened, and the result is then an empty list, not an
    // error.
    std::vector<std::string> entries;
    if (DIR* directory = ::opendir(class_folder.c_str())) {
        while (const dirent* entry = ::readdir(directory)) {
            if (is_event_entry(entry->d_name)) {
                entries.emplace_back(entry->d_name);
            }
        }
        ::closedir(directory);
    }
    // All names share the prefix "event", so shorter first and then by text is the order of the
    // numbers: event2 comes before event10, which plain text order would reverse.
    std::sort(entries.begin(), entries.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    std::vector<TouchDevice> found;
    for (const std::string& node : entries) {
        const std::string device = class_folder + "/" + node + "/device/";
        // Comes first as it rules out most input devices, such as keyboards and mice, after one
        // small read. Unreadable properties have no bits and end here too.
        if (!has_bit(parse_bitmap(attribute(device + "properties")), input_prop_direct)) {
            continue;
        }
        const auto abs = parse_bitmap(attribute(device + "capabilities/abs"));
        const auto keys = parse_bitmap(attribute(device + "capabilities/key"));
        TouchDevice touch;
        // Must be set before touch.touch, whose single-touch rule reads it.
        touch.pen = has_bit(keys, btn_tool_pen);
        // A pen reports ABS_X and BTN_TOUCH too: a single-touch screen is one
        // without the pen's tool.
        touch.touch =
            has_bit(abs, abs_mt_position_x) || (has_bit(abs, abs_x) && has_bit(keys, btn_touch) && !touch.pen);
        if (!touch.touch && !touch.pen) {
            continue;
        }
        touch.node = node;
        touch.name = attribute(device + "name");
        // An unreadable id is 0. Bus 0 is neither known to wacom_bus nor an inside bus, so such a
        // device counts as external.
        touch.bus = hex_id(device + "id/bustype");
        touch.vendor = hex_id(device + "id/vendor");
        touch.product = hex_id(device + "id/product");
        // find may load libwacom here, so a caller wanting its problem() must ask after this
        // function has run. The same call fills touch.why.
        touch.built_in = decide_built_in(touch.bus, wacom.find(touch.bus, touch.vendor, touch.product), touch.why);
        found.push_back(std::move(touch));
    }
    return found;
}

std::vector<std::string> x_devices_of(const std::vector<std::string>& x_names,
                                      const std::vector<std::string>& kernel_names) {
    constexpr std::array<std::string_view, 4> wacom_words{" stylus", " eraser", " touch", " pad"};
    const auto belongs = [&](const std::string& x_name) {
        return std::any_of(kernel_names.begin(), kernel_names.end(), [&](const std::string& kernel) {
            // Every string starts with an empty one, so a device whose name could not be read must
            // not take part.
            if (kernel.empty() || !x_name.starts_with(kernel)) {
                return false;
            }
            // The rest must match a whole word, leading space included: for the kernel's "Acme
            // Pen", "Acme Pen stylus" belongs, while "Acme Pen 2" is another device.
            const std::string_view rest = std::string_view(x_name).substr(kernel.size());
            return rest.empty() || std::find(wacom_words.begin(), wacom_words.end(), rest) != wacom_words.end();
        });
    };
    std::vector<std::string> devices;
    for (const std::string& x_name : x_names) {
        // X can list one name several times, and callers get it once, at its first place.
        if (belongs(x_name) && std::find(devices.begin(), devices.end(), x_name) == devices.end()) {
            devices.push_back(x_name);
        }
    }
    return devices;
}

std::string touch_listing(const std::vector<TouchDevice>& devices, const std::string& wacom_problem) {
    std::string text;
    if (devices.empty()) {
        text += "No touchscreen or pen found in " + std::string(input_class_folder) +
                " (no event device with INPUT_PROP_DIRECT that reports touch positions or BTN_TOOL_PEN)\n";
    }
    for (const TouchDevice& device : devices) {
        char ids[64];
        // The longest name in the table has 15 characters, so with the space and the ids at most
        // 25 are written.
        std::snprintf(ids, sizeof ids, "%s %04x:%04x", bus_name(device.bus).c_str(), device.vendor, device.product);
        // The name is the kernel's, from whoever made the device.
        text += device.node + ": " + escape_control_text(device.name) + "\n";
        text += std::string("  kind           ") +
                (device.touch && device.pen ? "touchscreen and pen"
                 : device.touch             ? "touchscreen"
                                            : "pen") +
                "\n";
        text += std::string("  ids            ") + ids + "\n";
        text += "  placement      " + device.why + "\n";
        text += std::string("  on X11         ") +
                (device.built_in ? "turned with the screen, as every X input device of that name"
                                 : "not turned (name it with --touchscreen to turn it)") +
                "\n";
    }
    // Added after an empty list too.
    if (!wacom_problem.empty()) {
        text += "libwacom was not asked: " + wacom_problem + "\n";
    }
    return text;
}

} // namespace tavo
