// SPDX-License-Identifier: MIT
#include "tablet/laptop_policy.hpp"

namespace tavo {

void LaptopPolicy::start() {
    started_ = true;
    if (reading_ == Reading::every_pass) {
        if (!tablet()) {
            go_home();
        }
        return;
    }
    applied_tablet_ = true;
    if (!tablet()) {
        apply(false);
    }
}

void LaptopPolicy::source_changed() {
    if (!forced_) {
        apply(source_tablet_());
    }
}

bool LaptopPolicy::pass() {
    if (tablet()) {
        return true;
    }
    // Already there: nothing at all.
    go_home();
    return false;
}

void LaptopPolicy::force(std::optional<bool> tablet) {
    forced_ = tablet;
    if (!started_) {
        return;
    }
    if (reading_ == Reading::every_pass) {
        // The next pass applies it; unless locked, that is now.
        loop_.request_pass();
    } else {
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
