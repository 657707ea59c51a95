// SPDX-License-Identifier: MIT
#include "tablet/tablet_switches.hpp"

#include "base/exit.hpp"
#include "base/sysfs_attribute.hpp"
#include "wait/wait_set.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavo {

namespace {

static_assert(sizeof(input_event) == 24, "the carry buffer holds one event of this size");

// One word is enough for both bitmaps (EV_MAX 0x1f, SW_MAX 0x10); the size
// asked for is what an ioctl record of the device must match.
using Bits = unsigned long;

bool has_bit(Bits bits, unsigned bit) {
    return ((bits >> bit) & 1U) != 0;
}

/// "event5" and the like; "mouse0", "by-id" and the rest are not event nodes.
bool is_event_node(std::string_view name) {
    constexpr std::string_view prefix = "event";
    return name.size() > prefix.size() && name.starts_with(prefix) &&
           std::all_of(name.begin() + prefix.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/// A sysfs attribute's text, or "" when it is absent or cannot be read: it
/// only explains a node, and the node's own failure is what gets reported.
std::string attribute_text(const std::string& path) {
    const auto value = read_attribute(path);
    return value && value.value() ? *value.value() : std::string();
}

/// What probing one event node found.
struct Probe {
    enum class Kind { other, tablet_switch, unreadable_switch, unknown } kind = Kind::other;
    Descriptor fd;
    bool on = false;
    int error = 0; ///< errno, for the unreadable and unknown kinds
};

Probe probe(const InputPaths& paths, const std::string& node, unsigned code) {
    Probe found;
    const std::string path = paths.devices + "/" + node;
    found.fd = Descriptor(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (found.fd.get() < 0) {
        found.error = errno;
        // sysfs says what a node is without opening it: capabilities/sw is a
        // hex bitmap whose last digit holds SW_LID's and SW_TABLET_MODE's bits.
        const std::string switches = attribute_text(paths.sysfs + "/" + node + "/device/capabilities/sw");
        if (switches.empty()) {
            found.kind = Probe::Kind::unknown;
        } else if (const unsigned long digit = std::strtoul(switches.substr(switches.size() - 1).c_str(), nullptr, 16);
                   has_bit(digit, code)) {
            found.kind = Probe::Kind::unreadable_switch;
        }
        return found;
    }
    Bits types = 0;
    Bits switches = 0;
    if (::ioctl(found.fd.get(), EVIOCGBIT(0, sizeof types), &types) < 0 || !has_bit(types, EV_SW) ||
        ::ioctl(found.fd.get(), EVIOCGBIT(EV_SW, sizeof switches), &switches) < 0 || !has_bit(switches, code)) {
        found.fd.reset();
        return found;
    }
    Bits state = 0;
    if (::ioctl(found.fd.get(), EVIOCGSW(sizeof state), &state) < 0) {
        found.error = errno;
        found.kind = Probe::Kind::unreadable_switch;
        found.fd.reset();
        return found;
    }
    found.kind = Probe::Kind::tablet_switch;
    found.on = has_bit(state, code);
    return found;
}

/// "/dev/input/event5 (Intel HID switches): Permission denied"
std::string describe(const InputPaths& paths, const std::string& node, int error) {
    std::string text = paths.devices + "/" + node;
    if (const std::string name = attribute_text(paths.sysfs + "/" + node + "/device/name"); !name.empty()) {
        text += " (" + name + ")";
    }
    return os_error(text, error);
}

/// The event nodes of the folder in their kernel's order, or an error number.
Expected<std::vector<std::string>> list_event_nodes(const std::string& folder) {
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr) {
        return ErrorText{std::strerror(errno)};
    }
    std::vector<std::string> nodes;
    while (const dirent* entry = ::readdir(directory)) {
        if (is_event_node(entry->d_name)) {
            nodes.emplace_back(entry->d_name);
        }
    }
    ::closedir(directory);
    std::sort(nodes.begin(), nodes.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return nodes;
}

} // namespace

Expected<std::unique_ptr<TabletSwitches>> TabletSwitches::open(const InputPaths& paths, bool follow_folder,
                                                               std::vector<std::string>& warnings, SwitchCode code) {
    std::unique_ptr<TabletSwitches> switches(
        new TabletSwitches(paths, code == SwitchCode::lid ? SW_LID : SW_TABLET_MODE));
    int watch_error = 0;
    if (follow_folder) {
        // Watched before it is listed, so that nothing comes or goes unseen
        // in between. Nodes appear root-only and get their group and access
        // lists from udev a moment later: IN_ATTRIB is when a node that could
        // not be opened may have become readable.
        switches->directory_watch_ = Descriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        constexpr std::uint32_t changes = IN_CREATE | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;
        if (switches->directory_watch_.get() < 0 ||
            ::inotify_add_watch(switches->directory_watch_.get(), paths.devices.c_str(), changes) < 0) {
            watch_error = errno;
        }
    }
    auto nodes = list_event_nodes(paths.devices);
    if (!nodes) {
        return ErrorText{"No tablet-mode switch found: " + paths.devices + ": " + nodes.error()};
    }
    if (watch_error != 0) {
        return ErrorText{os_error("Cannot watch " + paths.devices + " for tablet-mode switches", watch_error)};
    }
    std::vector<std::string> unreadable;
    std::size_t unknown = 0;
    int unknown_error = 0;
    for (const std::string& node : nodes.value()) {
        Probe found = probe(paths, node, switches->code_);
        if (found.kind == Probe::Kind::tablet_switch) {
            switches->follow(node, std::move(found.fd), found.on);
        } else if (found.kind == Probe::Kind::unreadable_switch) {
            unreadable.push_back(describe(paths, node, found.error));
        } else if (found.kind == Probe::Kind::unknown) {
            ++unknown;
            unknown_error = found.error;
        }
    }
    if (!switches->switches_.empty()) {
        warnings = std::move(unreadable);
        return switches;
    }
    if (!unreadable.empty()) {
        std::string text = "No readable tablet-mode switch: ";
        for (std::size_t i = 0; i < unreadable.size(); ++i) {
            text += (i == 0 ? "" : "; ") + unreadable[i];
        }
        return ErrorText{text};
    }
    std::string text = "No tablet-mode switch found in " + paths.devices;
    if (unknown > 0) {
        text += " (" + std::to_string(unknown) + " event device" + (unknown == 1 ? "" : "s") +
                " could not be opened: " + std::strerror(unknown_error) + ")";
    }
    return ErrorText{text};
}

TabletSwitches::~TabletSwitches() {
    if (waits_ == nullptr) {
        return;
    }
    for (const auto& device : switches_) {
        waits_->remove(device->fd.get());
    }
    waits_->remove(directory_watch_.get());
}

bool TabletSwitches::tablet() const {
    return switches_.empty() || any_on();
}

bool TabletSwitches::any_on() const {
    return std::any_of(switches_.begin(), switches_.end(), [](const auto& device) { return device->events.on; });
}

void TabletSwitches::listen(WaitSet& waits, ModeObserver observer) {
    waits_ = &waits;
    observer_ = std::move(observer);
    reported_tablet_ = tablet();
    if (directory_watch_.get() >= 0) {
        waits.add(directory_watch_.get(), POLLIN, [this](short /*revents*/) { handle_directory_changes(); });
    }
    for (const auto& device : switches_) {
        watch(*device);
    }
}

void TabletSwitches::rescan() {
    auto nodes = list_event_nodes(paths_.devices);
    if (!nodes) {
        return;
    }
    for (const std::string& node : nodes.value()) {
        (void)adopt(node);
    }
    std::vector<std::string> vanished;
    for (const auto& device : switches_) {
        if (std::find(nodes.value().begin(), nodes.value().end(), device->node) == nodes.value().end()) {
            vanished.push_back(device->node);
        }
    }
    for (const std::string& node : vanished) {
        drop(node);
    }
}

bool TabletSwitches::adopt(const std::string& node) {
    if (find(node) != nullptr) {
        return false;
    }
    Probe found = probe(paths_, node, code_);
    if (found.kind != Probe::Kind::tablet_switch) {
        return false;
    }
    follow(node, std::move(found.fd), found.on);
    return true;
}

void TabletSwitches::follow(const std::string& node, Descriptor fd, bool on) {
    auto device = std::make_unique<Switch>();
    device->node = node;
    device->fd = std::move(fd);
    device->events.code = code_;
    device->events.on = on;
    switches_.push_back(std::move(device));
    if (waits_ != nullptr) {
        watch(*switches_.back());
    }
}

void TabletSwitches::drop(const std::string& node) {
    const auto gone =
        std::find_if(switches_.begin(), switches_.end(), [&node](const auto& device) { return device->node == node; });
    if (gone == switches_.end()) {
        return;
    }
    if (waits_ != nullptr) {
        waits_->remove((*gone)->fd.get());
    }
    switches_.erase(gone);
}

TabletSwitches::Switch* TabletSwitches::find(const std::string& node) {
    for (const auto& device : switches_) {
        if (device->node == node) {
            return device.get();
        }
    }
    return nullptr;
}

void TabletSwitches::watch(Switch& device) {
    waits_->add(device.fd.get(), POLLIN, [this, switch_device = &device](short revents) {
        const std::string node = switch_device->node;
        read_events(*switch_device);
        // A hung-up node that still reads "nothing yet" would wake every wait.
        if ((revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            drop(node);
        }
        report_mode();
    });
}

SwitchEventStream::Outcome SwitchEventStream::read_from(int fd, int max_reads) {
    constexpr std::size_t batch = 16;
    alignas(input_event) unsigned char raw[batch * sizeof(input_event)];
    for (int reads = 0; reads < max_reads; ++reads) {
        std::memcpy(raw, carry, partial);
        const ssize_t got = ::read(fd, raw + partial, sizeof raw - partial);
        if (got < 0 && errno == EAGAIN) {
            return Outcome::drained;
        }
        if (got <= 0) {
            // ENODEV once the device is unplugged; end of file from a stream.
            return Outcome::ended;
        }
        const std::size_t total = partial + static_cast<std::size_t>(got);
        const std::size_t whole = total / sizeof(input_event);
        partial = total % sizeof(input_event);
        std::memcpy(carry, raw + whole * sizeof(input_event), partial);
        for (std::size_t i = 0; i < whole; ++i) {
            input_event event{};
            std::memcpy(&event, raw + i * sizeof(input_event), sizeof event);
            if (event.type == EV_SYN && event.code == SYN_DROPPED) {
                resync = true;
            } else if (event.type == EV_SW && event.code == code) {
                on = event.value != 0;
            }
        }
    }
    return Outcome::more_waiting;
}

void TabletSwitches::read_events(Switch& device) {
    // A node that always has data (the session user may write into it) must
    // not hold the daemon here: after this many reads the wait runs again,
    // where stop signals and the other descriptors come in.
    constexpr int reads_per_wake = 16;
    const auto outcome = device.events.read_from(device.fd.get(), reads_per_wake);
    if (outcome == SwitchEventStream::Outcome::ended) {
        drop(device.node);
        return;
    }
    if (outcome == SwitchEventStream::Outcome::drained && device.events.resync) {
        // Events were lost: the queue is drained, so the state read now is
        // newer than anything read before it.
        device.events.resync = false;
        Bits state = 0;
        if (::ioctl(device.fd.get(), EVIOCGSW(sizeof state), &state) < 0) {
            drop(device.node);
            return;
        }
        device.events.on = has_bit(state, code_);
    }
}

void TabletSwitches::handle_directory_changes() {
    alignas(inotify_event) char buffer[4096];
    bool overflowed = false;
    for (;;) {
        const ssize_t got = ::read(directory_watch_.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EAGAIN) {
                break;
            }
            fail_with_os_error("Reading input device changes failed", errno);
        }
        for (ssize_t offset = 0; offset < got;) {
            inotify_event event{};
            std::memcpy(&event, buffer + offset, sizeof event);
            const std::string name = event.len > 0 ? std::string(buffer + offset + sizeof event) : std::string();
            offset += static_cast<ssize_t>(sizeof event + event.len);
            overflowed = overflowed || (event.mask & IN_Q_OVERFLOW) != 0;
            if (!is_event_node(name)) {
                continue;
            }
            if ((event.mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
                drop(name);
            } else {
                (void)adopt(name);
            }
        }
    }
    if (overflowed) {
        // Changes were lost: compare the folder with what is followed.
        rescan();
    }
    report_mode();
}

void TabletSwitches::report_mode() {
    const bool now = tablet();
    if (now != reported_tablet_) {
        reported_tablet_ = now;
        if (observer_) {
            observer_(now);
        }
    }
}

} // namespace tavo
