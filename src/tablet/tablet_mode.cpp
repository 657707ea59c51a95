// SPDX-License-Identifier: MIT
#include "tablet/tablet_mode.hpp"

#include "base/exit.hpp"

namespace tavo {

Expected<std::unique_ptr<TabletMode>> TabletMode::open(const Settings& settings, RotationLoop& loop,
                                                       const OrientationTable& table, const InputPaths& paths) {
    if (!settings.tablet_mode_only) {
        return std::unique_ptr<TabletMode>();
    }
    std::vector<std::string> unreadable;
    auto switches = TabletSwitches::open(paths, !settings.oneshot, unreadable);
    if (!switches) {
        return ErrorText{switches.error()};
    }
    for (const std::string& line : unreadable) {
        report_note("tablet-mode switch not followed: " + line);
    }
    const Orientation& home = *row_for_transform(table, settings.home);
    return std::unique_ptr<TabletMode>(new TabletMode(std::move(switches.value()), loop, home));
}

void TabletMode::start(WaitSet* waits) {
    if (!switches_->tablet()) {
        apply(false);
    }
    if (waits != nullptr) {
        // A change during a turn (a hook running) is applied at its end.
        switches_->listen(*waits, [this](bool tablet) { loop_.when_idle([this, tablet] { apply(tablet); }); });
    }
}

void TabletMode::lock_released() {
    if (loop_.holding(Hold::laptop) && !loop_.holding(Hold::lock)) {
        (void)loop_.turn_to(home_);
    }
}

void TabletMode::apply(bool tablet) {
    loop_.set_hold(Hold::laptop, !tablet);
    if (tablet) {
        // Runs at once unless the lock holds the loop, and then at its unlock.
        loop_.request_pass();
    } else if (!loop_.holding(Hold::lock)) {
        (void)loop_.turn_to(home_);
    }
    if (observer_) {
        observer_(tablet);
    }
}

} // namespace tavo
