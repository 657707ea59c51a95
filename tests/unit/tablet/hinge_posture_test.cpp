// SPDX-License-Identifier: MIT
#include "tablet/hinge_posture.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tavo {
namespace {

struct Step {
    std::optional<float> degrees;
    bool tablet;
};

void run_steps(HingePosture& posture, const std::vector<Step>& steps) {
    int index = 0;
    for (const Step& step : steps) {
        EXPECT_EQ(posture.update(step.degrees), step.tablet)
            << "step " << index << ": " << (step.degrees ? std::to_string(*step.degrees) : "no angle");
        ++index;
    }
}

TEST(HingePosture, HysteresisAndThreeAgreeingReadings) {
    HingePosture posture(200.0F, 160.0F);
    run_steps(posture, {
                           {90, false},  // the first reading decides at once
                           {210, false}, // then three in a row to change
                           {210, false}, {210, true},           {150, true},  {150, true},
                           {150, false}, {170, false}, // inside the band: nothing calls for tablet
                           {170, false}, {170, false},          {200, false}, // not above it
                           {201, false}, {std::nullopt, false},               // no angle: the count starts anew
                           {201, false}, {201, false},          {190, false}, // neither: anew again
                           {201, false}, {201, false},          {201, true},  {180, true},
                           {180, true},  {180, true}, // inside the band: nor for laptop
                       });
    EXPECT_EQ(posture.degrees(), 180.0F);
}

TEST(HingePosture, TheFirstAngleDecidesAndAClosedLidIsALaptop) {
    HingePosture posture(200.0F, 160.0F);
    run_steps(posture, {{std::nullopt, false}, {300, true}, {100, true}});
    posture.force_laptop();
    EXPECT_FALSE(posture.tablet());
    run_steps(posture, {{300, false}, {300, false}, {300, true}});
    HingePosture narrow(181.0F, 179.0F);
    run_steps(narrow, {{180, false}, {182, false}, {182, false}, {182, true}});
}

} // namespace
} // namespace tavo
