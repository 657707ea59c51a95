// SPDX-License-Identifier: MIT
#include "sensors/accelerometer_pair.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

namespace tavo {
namespace {

using Skip = PairReading::Skip;
using test::write_file;

// Checks the angle between a laptop's lid and base, first on bare numbers, then through sensor
// folders written into a temporary directory. pair_angle turns one gravity reading from each half
// into degrees or a reason to skip, and follow_fold settles what a reading near 0 or 360 means
// from the side the hinge came from. The last two tests let find_accelerometer_pair pick the
// folders and read the angle through an AccelerometerPair built from its result.
TEST(PairAngle, TheRotationFromTheBaseToTheLidAboutTheHinge) {
    // Raw units, 1000 = 1 g; tavo's convention: upright reads y -1 g, face up z +1 g.
    const struct {
        const char* posture;
        AccelSample lid;
        AccelSample base;
        // With each half at atan2(z, y), this is base minus lid, modulo 360: in the tent the base
        // is at -90 and the lid at 20, so -110 becomes 250.
        float degrees;
    } cases[] = {
        {"lid upright over the base on a table", {0, -1000, 0}, {0, 0, -1000}, 90.0F},
        {"lid flat beside the base", {0, 0, 1000}, {0, 0, -1000}, 180.0F},
        {"lid upright, base folded behind it", {0, -1000, 0}, {0, -985, 174}, 349.98F},
        {"lid tipped over the base", {0, 866, -500}, {0, 0, -1000}, 300.0F},
        {"tent, 250 degrees", {0, 940, 342}, {0, 0, -1000}, 250.0F},
        {"closed: both read alike", {0, -500, 866}, {0, -500, 866}, 0.0F},
        // A difference of -0.0000076 degrees, which plus 360 is 360 in a float.
        {"closed, the lid a hair past the base", {0, -1000, -0.0003F}, {0, -1000, 0}, 0.0F},
        {"the first, the whole device turned about the hinge", {0, 0, -1000}, {0, 1000, 0}, 90.0F},
        // Only the components perpendicular to the hinge count, in any unit.
        {"tilted along the hinge", {500, -866, 0}, {500, 0, -866}, 90.0F},
        {"another unit", {0, -2, 0}, {0, 0, -2}, 90.0F},
        {"magnitudes 9% apart", {0, -1000, 0}, {0, 0, -1090}, 90.0F},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.posture);
        const PairReading reading = pair_angle(c.lid, c.base);
        ASSERT_EQ(reading.skip, Skip::none);
        EXPECT_NEAR(reading.degrees, c.degrees, 0.01F);
        // The tolerance alone would let -0.005 pass for a closed pair, so the range is checked by
        // itself: 0 may come out, 360 may not.
        EXPECT_GE(reading.degrees, 0.0F);
        EXPECT_LT(reading.degrees, 360.0F);
    }
}

// The rows bracket the limits. With the lid at (900, -400, 0) both magnitudes are about 985, so it
// is the 400 left perpendicular to the hinge that is too little, where 866 of 1000 was enough
// above. Magnitudes 20% apart count as motion, 9% did not.
TEST(PairAngle, ReadingsThatCannotGiveAnAngleAreSkipped) {
    const struct {
        const char* posture;
        AccelSample lid;
        AccelSample base;
        Skip skip;
    } cases[] = {
        {"on its side: gravity along the hinge in both", {990, -100, 0}, {990, 0, -100}, Skip::along_hinge},
        {"only the lid's reading along the hinge", {900, -400, 0}, {0, 0, -985}, Skip::along_hinge},
        {"the base shaken", {0, -1000, 0}, {0, 0, -1300}, Skip::moving},
        {"the lid shaken", {0, -800, 0}, {0, 0, -1000}, Skip::moving},
        {"a sensor that reads nothing", {0, 0, 0}, {0, 0, -1000}, Skip::moving},
        {"not a number", {0, -1000, std::numeric_limits<float>::quiet_NaN()}, {0, 0, -1000}, Skip::moving},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.posture);
        EXPECT_EQ(pair_angle(c.lid, c.base).skip, c.skip);
    }
}

// A closed lid and one folded right round read nearly the same, so the last reading clear of the
// fold decides: after 250 a 5 is taken as 360, after 90 a 358 is taken as 0. Before any such
// reading there is no answer; 14.9 is still too near, 15.0 is not.
TEST(PairAngle, NearZeroOnlyTheWayThereTellsClosedFromFoldedBack) {
    constexpr std::optional<float> none;
    const struct {
        const char* story;
        FoldSide start;
        std::vector<std::pair<float, std::optional<float>>> readings; ///< read, then taken as
    } cases[] = {
        {"a closed laptop's first readings decide nothing",
         FoldSide::unknown,
         {{359.0F, none}, {1.0F, none}, {1.0F, none}, {345.5F, none}, {14.9F, none}, {15.0F, 15.0F}}},
        {"folded back through the tablet side",
         FoldSide::unknown,
         {{250.0F, 250.0F}, {350.0F, 350.0F}, {5.0F, 360.0F}, {359.0F, 359.0F}, {14.0F, 360.0F}, {30.0F, 30.0F}}},
        {"closed from the laptop side",
         FoldSide::unknown,
         {{90.0F, 90.0F}, {10.0F, 10.0F}, {358.0F, 0.0F}, {1.0F, 1.0F}, {200.0F, 200.0F}, {355.0F, 355.0F}}},
        // The laptop half is below 180: 180 itself is no way to the fold.
        {"flat", FoldSide::unknown, {{180.0F, 180.0F}, {2.0F, 2.0F}, {350.0F, 0.0F}}},
        // What a closed lid switch leaves, whatever was followed before.
        {"the lid switch said closed", FoldSide::closed, {{359.0F, 0.0F}, {3.0F, 3.0F}, {40.0F, 40.0F}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.story);
        // Must outlive the single reading: follow_fold takes it by reference and leaves in it the
        // side that the next reading is judged by.
        FoldSide side = c.start;
        for (const auto& [degrees, taken] : c.readings) {
            EXPECT_EQ(follow_fold(side, degrees), taken) << degrees;
        }
    }
}

TEST(AccelerometerPair, FindsTheDisplayAndTheBaseByTheirLabels) {
    const test::TempDir tmp;
    const test::FakeSensor lid(tmp.path(), 0);
    const test::FakeSensor base(tmp.path(), 1);
    const auto pattern = lid.pattern();
    EXPECT_EQ(find_accelerometer_pair(pattern).error(),
              "No display and base accelerometer pair: no display accelerometer and no base accelerometer among the "
              "accelerometers under " +
                  pattern);
    write_file(lid.device_dir() / "label", "accel-display\n");
    write_file(base.device_dir() / "label", "accel-base\n");
    // A mirror in the base's matrix: its reading is taken through it.
    write_file(base.device_dir() / "mount_matrix", "1, 0, 0; 0, -1, 0; 0, 0, -1\n");
    const auto found = find_accelerometer_pair(pattern);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found.value().display.x_path, lid.axis_file('x').string());
    EXPECT_EQ(found.value().base.z_path, base.axis_file('z').string());
    lid.tilt(0, -1000, 0);
    base.tilt(0, 0, 1000); // (0, 0, -1000) through the matrix
    // Built once and read twice: the second read sees the base's new tilt, whose 1400 against the
    // lid's 1000 counts as moving and gives no angle.
    AccelerometerPair pair(found.value());
    const auto degrees = pair.read_degrees();
    ASSERT_TRUE(degrees);
    EXPECT_NEAR(*degrees, 90.0F, 0.01F);
    base.tilt(0, 0, 1400);
    EXPECT_EQ(pair.read_degrees(), std::nullopt);

    // Two folders claim the base: which one is unknowable.
    const test::FakeSensor second(tmp.path(), 2);
    write_file(second.device_dir() / "location", "base\n");
    EXPECT_EQ(find_accelerometer_pair(pattern).error(),
              "No display and base accelerometer pair: 1 display accelerometer and 2 base accelerometers among the "
              "accelerometers under " +
                  pattern);
}

// Times its scale, the lid's 16384 counts and the base's 8192 both come to about 9.798 m/s2. As
// bare counts they would be a factor of two apart and skipped as moving.
TEST(AccelerometerPair, EachSensorCountsInItsOwnScale) {
    // One chip at 2 g range in the lid, another at 4 g in the base: the same
    // gravity is half as many counts in the base.
    const test::TempDir tmp;
    const test::FakeSensor lid(tmp.path(), 0);
    const test::FakeSensor base(tmp.path(), 1);
    write_file(lid.device_dir() / "location", "lid\n");
    write_file(base.device_dir() / "location", "base\n");
    write_file(lid.device_dir() / "scale", "0.000598\n");
    write_file(base.device_dir() / "in_accel_scale", "0.001196\n");
    lid.tilt(0, -16384, 0);
    base.tilt(0, 0, -8192);
    const auto found = find_accelerometer_pair(lid.pattern());
    ASSERT_TRUE(found) << found.error();
    AccelerometerPair pair(found.value());
    const auto degrees = pair.read_degrees();
    ASSERT_TRUE(degrees);
    EXPECT_NEAR(*degrees, 90.0F, 0.01F);

    // Scales with which no reading could ever give an angle.
    const std::string file = (base.device_dir() / "in_accel_scale").string();
    // The lid's scale stays good, so the message has to name the base's file. At 1e-40 a reading
    // of 1 g would take about 1e41 counts, far past 2147483647; at 1e30 it would be about 1e-29 of
    // one count.
    for (const auto& [scale, error] : {
             std::pair{"0", " holds no positive number: 0"},
             {"-0.001196", " holds no positive number: -0.001196"},
             {"1e-40", " holds 1e-40, which puts 1 g out of reach of its 32-bit raw readings"},
             {"1e30", " holds 1e30, which puts 1 g out of reach of its 32-bit raw readings"},
         }) {
        write_file(file, std::string(scale) + "\n");
        EXPECT_EQ(find_accelerometer_pair(lid.pattern()).error(), "The accelerometer's " + file + error);
    }
}

} // namespace
} // namespace tavo
