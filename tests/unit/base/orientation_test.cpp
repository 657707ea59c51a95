// SPDX-License-Identifier: MIT
#include "base/orientation.hpp"

#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <string_view>
#include <utility>
#include <vector>

namespace tavo {
namespace {

// Checks how a two-axis point becomes one of four orientations and how that result is named. An
// acceleration sample passes through to_internal_xy, which applies the inversions and the axis
// map; nearest_orientation then gives a row or nothing, and choose() puts the last orientation in
// place of nothing. The remaining tests pin the numbers and words attached to each orientation:
// transform, xrandr word and hook label. The order of all_orientations matters here, because it
// settles ties.
class Decision : public testing::Test {
protected:
    static Orientation choose(Point point, float threshold, Orientation last) {
        return nearest_orientation(point, threshold).value_or(last);
    }

    const std::array<Orientation, 4>& table = all_orientations;
};

// The transforms run 0, 2, 3, 1 down the table, so a row's index must not be used as its
// transform.
TEST_F(Decision, TableHasTheFourRowsInOrder) {
    ASSERT_EQ(table.size(), 4U);
    EXPECT_EQ(xrandr_word(table[0]), "normal");
    EXPECT_EQ(xrandr_word(table[1]), "inverted");
    EXPECT_EQ(xrandr_word(table[2]), "right");
    EXPECT_EQ(xrandr_word(table[3]), "left");
    EXPECT_EQ(transform_of(table[0]), 0U);
    EXPECT_EQ(transform_of(table[1]), 2U);
    EXPECT_EQ(transform_of(table[2]), 3U);
    EXPECT_EQ(transform_of(table[3]), 1U);
}

TEST_F(Decision, PicksTheRowWithinTheThreshold) {
    const Orientation last = Orientation::inverted;
    const struct {
        Point point;
        float threshold;
        const char* expected;
    } cases[] = {
        {{0.0F, -1.0F}, 0.5F, "normal"},
        {{0.0F, 1.0F}, 0.5F, "inverted"},
        {{-1.0F, 0.0F}, 0.5F, "right"},
        {{1.0F, 0.0F}, 0.5F, "left"},
        // flat: d is 1.0 everywhere, and 1.0 is not below 1.0
        {{0.0F, 0.0F}, 0.5F, "inverted"},
        {{0.0F, 0.0F}, 1.0F, "inverted"},
        {{0.0F, 0.0F}, 1.5F, "normal"},
        // exactly on the boundary between normal and left
        {{0.5F, -0.5F}, 0.5F, "inverted"},
        {{0.5F, -0.5F}, 0.6F, "normal"},
        // normal and right tie; table order decides
        {{-0.6F, -0.6F}, 0.9F, "normal"},
        {{0.0F, -1.0F}, 0.0F, "inverted"},
        {{0.0F, -1.0F}, -1.0F, "inverted"},
        {{NAN, -1.0F}, 10.0F, "inverted"},
        {{0.0F, NAN}, 10.0F, "inverted"},
        {{0.0F, -1.0F}, NAN, "inverted"},
        {{INFINITY, 0.0F}, 10.0F, "inverted"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(xrandr_word(choose(c.point, c.threshold, last)), c.expected)
            << "(" << c.point.x << ", " << c.point.y << ") threshold " << c.threshold;
    }
}

// Inversion belongs to the hardware axis, not to the mapped one. With "yx" and invert_x, x becomes
// -0.3 first and the map then gives (-0.9, -0.3); inverting after the map would give (0.9, 0.3).
TEST(InternalPoint, InvertsHardwareAxesThenMaps) {
    const AccelSample sample{0.3F, -0.9F, 0.1F};
    const struct {
        const char* map;
        bool invert_x, invert_y, invert_z;
        Point expected;
    } cases[] = {
        {"xy", false, false, false, {0.3F, -0.9F}}, {"yx", false, false, false, {-0.9F, 0.3F}},
        {"zy", false, false, false, {0.1F, -0.9F}}, {"yz", false, false, false, {-0.9F, 0.1F}},
        {"xz", false, false, false, {0.3F, 0.1F}},  {"zx", false, false, false, {0.1F, 0.3F}},
        {"yx", true, false, false, {-0.9F, -0.3F}}, {"xy", true, true, false, {-0.3F, 0.9F}},
        {"zx", false, false, true, {-0.1F, 0.3F}},  {"xy", false, false, true, {0.3F, -0.9F}},
    };
    for (const auto& c : cases) {
        // Fresh settings for each row, so no inversion carries over.
        Settings settings;
        settings.axis_map = {c.map[0], c.map[1]};
        settings.invert_x = c.invert_x;
        settings.invert_y = c.invert_y;
        settings.invert_z = c.invert_z;
        const Point point = to_internal_xy(sample, settings);
        EXPECT_EQ(point.x, c.expected.x) << c.map;
        EXPECT_EQ(point.y, c.expected.y) << c.map;
    }
    Settings flip;
    flip.invert_x = true;
    // 0.0 and -0.0 compare equal, so only the sign bit shows that zero was negated too.
    EXPECT_TRUE(std::signbit(to_internal_xy({0.0F, 0.0F, 0.0F}, flip).x));
}

// The point is (-0.9, -0.3): 0.1 and 0.3 away from right's (-1, 0), but 0.9 from normal on x.
TEST(InternalPoint, SwappedAxesWithInversionChooseRight) {
    Settings settings;
    settings.axis_map = {'y', 'x'};
    settings.invert_x = true;
    const Point point = to_internal_xy({0.3F, -0.9F, 0.1F}, settings);
    EXPECT_EQ(nearest_orientation(point, 0.5F), Orientation::right);
}

// Transform 1 is the row called left yet its label is "270", and 3 is right with "90". Values from
// 4 up count as normal.
TEST(OrientationLabel, FollowsTheTransformNotTheRowName) {
    const std::vector<std::pair<Transform, std::string_view>> cases{
        {0, "normal"}, {1, "270"},    {2, "inverted"},        {3, "90"}, {4, "normal"}, {5, "normal"},
        {7, "normal"}, {8, "normal"}, {0xffffffffU, "normal"}};
    for (const auto& [transform, label] : cases) {
        EXPECT_EQ(hook_label(shown_orientation(transform)), label) << transform;
    }
}

TEST(OrientationNames, AreTheXrandrWords) {
    // Indexed by transform, not in table order.
    const char* names[] = {"normal", "left", "inverted", "right"};
    for (Transform transform = 0; transform < 4; ++transform) {
        EXPECT_EQ(xrandr_word(shown_orientation(transform)), names[transform]);
        ASSERT_TRUE(orientation_named(names[transform]).has_value()) << names[transform];
        EXPECT_EQ(transform_of(*orientation_named(names[transform])), transform);
    }
    EXPECT_EQ(xrandr_word(shown_orientation(5)), "normal"); // flipped: as its hook label
    // Matching is case-sensitive, and hook labels are not accepted as names.
    EXPECT_EQ(orientation_named("Left"), std::nullopt);
    EXPECT_EQ(orientation_named("90"), std::nullopt);
}

} // namespace
} // namespace tavo
