// SPDX-License-Identifier: MIT
// Tablet or laptop from the hinge's angle, reading by reading: a band
// between the two angles where nothing changes, and three readings in a row
// before a change, so that a hinge held near a threshold or a device carried
// about does not flip the mode back and forth.
#pragma once

#include <optional>

namespace tavo {

class HingePosture {
public:
    /// Readings in a row that must agree before the mode changes.
    static constexpr int readings_to_change = 3;

    /// Tablet mode above `enter_degrees`, laptop mode below `exit_degrees`.
    HingePosture(float enter_degrees, float exit_degrees) : enter_(enter_degrees), exit_(exit_degrees) {}

    /// Takes one reading (nullopt: the sensor gave no angle) and returns the
    /// mode. The first angle decides at once (tablet when above the enter
    /// angle); after it, readings_to_change readings in a row beyond the
    /// other side's angle change it. A reading that gives no angle, or one
    /// that does not call for a change, starts the count anew.
    bool update(std::optional<float> degrees);

    /// Laptop mode at once (a closed lid), the count started anew.
    void force_laptop();

    [[nodiscard]] bool tablet() const { return tablet_; }
    /// The last angle read; nullopt before the first.
    [[nodiscard]] std::optional<float> degrees() const { return degrees_; }

private:
    float enter_;
    float exit_;
    bool decided_ = false;
    bool tablet_ = false;
    int agreeing_ = 0;
    std::optional<float> degrees_;
};

} // namespace tavo
