// SPDX-License-Identifier: MIT
// The kernel's tablet-mode switches: the input event devices that report
// SW_TABLET_MODE, read at start-up, followed in the daemon's wait, and
// noticed as they come and go. Plain evdev ioctls and inotify: nothing is
// loaded or opened unless the switches are asked for.
#pragma once

#include "base/descriptor.hpp"
#include "base/tavo.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavo {

class WaitSet;

/// Where input devices are looked for: the event nodes, and the sysfs class
/// folder whose `<node>/device/` holds each device's name and capabilities.
struct InputPaths {
    std::string devices = "/dev/input";
    std::string sysfs = "/sys/class/input";
};

/// The event stream of one switch node: whole input events, the bytes of
/// one that a stream-backed node delivers in parts carried to the next read.
struct SwitchEventStream {
    enum class Outcome {
        drained,      ///< everything waiting was read
        more_waiting, ///< the reads allowed were used up with data still coming
        ended,        ///< the node is gone (ENODEV) or ended
    };
    /// Reads up to `max_reads` times (16 events each), taking the switch
    /// `code` into `on` and SYN_DROPPED into `resync`. A node that always has data
    /// (an event storm) thus cannot keep the caller from its wait.
    Outcome read_from(int fd, int max_reads);

    /// The evdev switch code followed: SW_TABLET_MODE unless set.
    unsigned code = 0x01;
    bool on = false;
    /// Events were lost: once drained, the state must be read again.
    bool resync = false;
    std::size_t partial = 0;
    unsigned char carry[24] = {};
};

/// Which switch of an event device is followed.
enum class SwitchCode {
    tablet_mode, ///< SW_TABLET_MODE
    lid,         ///< SW_LID: on while the lid is closed
};

/// The open tablet-mode switches and the mode they add up to. Not
/// thread-safe. Everything it registers in a WaitSet it removes again before
/// it closes the descriptor.
class TabletSwitches {
public:
    /// Runs with the new mode each time tablet() changes while listening.
    using ModeObserver = std::function<void(bool tablet)>;

    /// Opens every readable event device in `paths.devices` that reports
    /// EV_SW with SW_TABLET_MODE and reads its state; with `follow_folder`,
    /// first starts watching the folder for devices that come and go. Fails,
    /// saying what was found and why it cannot be used, when no such switch
    /// can be read or the folder cannot be watched. `warnings` gets one line
    /// for each switch that was found but could not be read while others could.
    /// With SwitchCode::lid the same for the lid switches (the failure texts
    /// still say tablet-mode switch: a caller of that kind says its own).
    static Expected<std::unique_ptr<TabletSwitches>> open(const InputPaths& paths, bool follow_folder,
                                                          std::vector<std::string>& warnings,
                                                          SwitchCode code = SwitchCode::tablet_mode);

    ~TabletSwitches();
    TabletSwitches(const TabletSwitches&) = delete;
    TabletSwitches& operator=(const TabletSwitches&) = delete;

    /// Tablet mode: some switch says so, or none is left (on a detachable the
    /// switch goes with the keyboard dock that was just pulled off).
    [[nodiscard]] bool tablet() const;
    /// Whether some switch is on (for lid switches: a lid is closed).
    [[nodiscard]] bool any_on() const;
    /// How many switches are followed now.
    [[nodiscard]] std::size_t count() const { return switches_.size(); }

    /// Follows the switches' events in `waits` (re-reading the state after
    /// SYN_DROPPED) and, when opened to follow the folder, the event devices
    /// that appear there (a new switch counts at once) or go (it no longer
    /// counts). `observer` is told of every change of tablet() from now on.
    /// Called at most once; `waits` must outlive this object.
    void listen(WaitSet& waits, ModeObserver observer);

private:
    struct Switch {
        std::string node; ///< the file name in the device folder ("event5")
        Descriptor fd;
        SwitchEventStream events;
    };

    TabletSwitches(InputPaths paths, unsigned code) : paths_(std::move(paths)), code_(code) {}

    /// Opens `node` if it is a readable tablet-mode switch not followed yet
    /// and follows it; returns whether it did.
    bool adopt(const std::string& node);
    /// Adds the open switch `node` in state `on`, watched at once when
    /// listening.
    void follow(const std::string& node, Descriptor fd, bool on);
    void drop(const std::string& node);
    /// Adopts the folder's switches not followed yet, drops those gone.
    void rescan();
    void read_events(Switch& device);
    void handle_directory_changes();
    void watch(Switch& device);
    /// Tells the observer when the mode differs from the one last told.
    void report_mode();
    [[nodiscard]] Switch* find(const std::string& node);

    InputPaths paths_;
    unsigned code_; ///< the switch's evdev code
    std::vector<std::unique_ptr<Switch>> switches_;
    Descriptor directory_watch_;
    WaitSet* waits_ = nullptr;
    ModeObserver observer_;
    bool reported_tablet_ = false;
};

} // namespace tavo
