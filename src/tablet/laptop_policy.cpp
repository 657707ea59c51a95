// SPDX-License-Identifier: MIT
#include "tablet/laptop_policy.hpp"

namespace tavo {

void LaptopPolicy::start() {
    started_ = true;
    applied_tablet_ = true;
    if (!tablet()) {
        apply(false);
    }
}

void LaptopPolicy::source_changed() {
    if (!started_) {
        return;
    }
    // The forced mode over the source, which is then not heard.
    const bool now = tablet();
    if (!now && !applied_tablet_) {
        // Still a laptop: a hinge or pair read every period retries a turn
        // home the display refused as often as the passes did; at home it is
        // nothing.
        go_home();
        return;
    }
    apply(now);
}

void LaptopPolicy::force(std::optional<bool> tablet) {
    forced_ = tablet;
    if (started_) {
        apply(this->tablet());
    }
}

void LaptopPolicy::lock_released() {
    if (loop_.held_as_laptop()) {
        go_home();
    }
}

void LaptopPolicy::apply(bool tablet) {
    if (tablet == applied_tablet_) {
        return;
    }
    applied_tablet_ = tablet;
    loop_.hold_as_laptop(!tablet);
    if (tablet) {
        // Runs at once unless the lock holds the loop, and then at its unlock.
        loop_.request_pass();
    } else {
        go_home();
    }
}

void LaptopPolicy::go_home() {
    if (!loop_.locked()) {
        loop_.turn_home();
    }
}

} // namespace tavo
