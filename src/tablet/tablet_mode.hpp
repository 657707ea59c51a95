// SPDX-License-Identifier: MIT
// Rotation only in tablet mode (--tablet-mode-only): while the tablet-mode
// switches say laptop, the screen is turned to --home and the loop is held,
// so no sensor is read and no timer runs; entering tablet mode runs a pass at
// once. The rotation lock still wins: a locked screen is not turned for
// either mode.
#pragma once

#include "base/tavo.hpp"
#include "loop/rotation_loop.hpp"
#include "tablet/tablet_switches.hpp"

#include <functional>
#include <memory>

namespace tavo {

/// The switches' mode applied to one loop. Keeps references to the loop and
/// the table's --home row, which must outlive it.
class TabletMode {
public:
    /// Without settings.tablet_mode_only: null, and no input device is looked
    /// at. With it: the switches opened (followed in the folder unless
    /// oneshot), or the start-up error that says why none can be used.
    /// Switches found but unreadable while others work are said on standard
    /// error, one "tavo: " line each.
    static Expected<std::unique_ptr<TabletMode>> open(const Settings& settings, RotationLoop& loop,
                                                      const OrientationTable& table, const InputPaths& paths = {});

    /// Applies the present mode (laptop: hold the loop and turn to --home,
    /// hooks and all; tablet: nothing to do before the first pass), then,
    /// given `waits`, follows every change there. Failures of the turn are
    /// reported as any turn's are; a fatal one throws FatalError.
    void start(WaitSet* waits);

    /// What the switches say now.
    [[nodiscard]] bool tablet() const { return switches_->tablet(); }

    /// The lock was released: as a laptop, the screen it held goes back to
    /// --home (hooks and all), and still no pass runs; as a tablet, nothing
    /// (the pass the unlock asks for follows the sensor).
    void lock_released();

    /// Called with the mode after each one applied (at start as a laptop,
    /// then at every change); empty: none.
    void set_observer(std::function<void(bool tablet)> observer) { observer_ = std::move(observer); }

private:
    TabletMode(std::unique_ptr<TabletSwitches> switches, RotationLoop& loop, const Orientation& home)
        : switches_(std::move(switches)), loop_(loop), home_(home) {}
    void apply(bool tablet);

    std::unique_ptr<TabletSwitches> switches_;
    RotationLoop& loop_;
    const Orientation& home_; ///< the row of --home, where laptop mode turns
    std::function<void(bool)> observer_;
};

} // namespace tavo
