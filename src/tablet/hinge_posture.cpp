// SPDX-License-Identifier: MIT
#include "tablet/hinge_posture.hpp"

namespace tavo {

bool HingePosture::update(std::optional<float> degrees) {
    if (!degrees) {
        agreeing_ = 0;
        return tablet_;
    }
    degrees_ = degrees;
    if (!decided_) {
        decided_ = true;
        tablet_ = *degrees > enter_;
        return tablet_;
    }
    // With angles 200 and 160, a reading of 180 keeps either mode, as does one exactly on the
    // threshold.
    const bool calls_for_change = tablet_ ? *degrees < exit_ : *degrees > enter_;
    agreeing_ = calls_for_change ? agreeing_ + 1 : 0;
    if (agreeing_ >= readings_to_change) {
        tablet_ = !tablet_;
        agreeing_ = 0;
    }
    return tablet_;
}

void HingePosture::force_laptop() {
    // Counts as the first decision, so a wide angle afterwards needs three readings in a row to
    // bring tablet mode.
    decided_ = true;
    tablet_ = false;
    agreeing_ = 0;
}

} // namespace tavo
