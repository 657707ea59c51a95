// SPDX-License-Identifier: MIT
#include "sensors/hinge_sensor.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

namespace tavo {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// Checks how a hinge angle is computed, found and refused. hinge_degrees turns one raw number into
// degrees with the channel's unit, scale and offset; find_hinge_sensors builds such channels from
// the folders a pattern matches, and a HingeSensor reads the raw file of one. A scale or offset
// that cannot work is reported by the search, before anything is read.
TEST(HingeSensor, DegreesFromEachKindOfChannel) {
    const HingeChannel hid{"", "hinge", "", true, 0.017453F, 0.0F};
    const HingeChannel ec{"", "cros-ec-lid-angle", "", false, 1.0F, 0.0F};
    // A scale rounded up from pi/180 makes a full turn 360.0002 degrees.
    const HingeChannel hid_rounded{"", "hinge", "", true, 0.0174533F, 0.0F};
    const struct {
        const HingeChannel* channel;
        float raw;
        std::optional<float> degrees;
    } cases[] = {
        {&hid, 212.0F, 212.0F},         {&hid, 0.0F, 0.0F},
        {&hid, 360.0F, 360.0F},         {&hid, 400.0F, std::nullopt},
        {&hid, -5.0F, std::nullopt},    {&ec, 212.0F, 212.0F},
        {&ec, 360.0F, 360.0F},          {&ec, 500.0F, std::nullopt}, // the EC cannot tell
        {&ec, 361.0F, std::nullopt},    {&ec, std::numeric_limits<float>::quiet_NaN(), std::nullopt},
        {&hid_rounded, 360.0F, 360.0F},
    };
    for (const auto& c : cases) {
        const auto degrees = hinge_degrees(*c.channel, c.raw);
        // Presence is compared first and ends the test on a mismatch, so both optionals hold a
        // value where they are dereferenced below.
        ASSERT_EQ(degrees.has_value(), c.degrees.has_value()) << c.channel->name << " " << c.raw;
        if (degrees) {
            EXPECT_NEAR(*degrees, *c.degrees, 0.05F) << c.channel->name << " " << c.raw;
        }
    }
    HingeChannel offset = hid;
    // The offset is added to the raw value before scaling: (100 - 10) * 0.017453 is 1.5708
    // radians, or 90 degrees. Added afterwards, it would be 10 radians.
    offset.offset = -10.0F;
    EXPECT_NEAR(*hinge_degrees(offset, 100.0F), 90.0F, 0.05F);
}

TEST(HingeSensor, FoundAmongTheFoldersOfThePattern) {
    const test::TempDir tmp;
    const test::FakeSensor accelerometer(tmp.path(), 0); // no angle channel
    test::FakeHinge(tmp.path(), 1, test::FakeHinge::Kind::hid).angle(212);
    test::FakeHinge(tmp.path(), 2, test::FakeHinge::Kind::cros_ec).angle(97);
    // Angle channels that are no hinge: a gyroscope-like tilt sensor.
    fs::create_directories(tmp / "iio:device3");
    write_file(tmp / "iio:device3/name", "inclinometer\n");
    write_file(tmp / "iio:device3/in_angl0_raw", "10\n");

    const auto found = find_hinge_sensors((tmp / "iio:device*").string());
    ASSERT_TRUE(found) << found.error();
    // Folders 0 and 3 must drop out: the first has no angle channel, the other has one but a name
    // that is no hinge's.
    ASSERT_EQ(found.value().size(), 2U);
    const HingeChannel& hid = found.value()[0];
    EXPECT_EQ(hid.raw_path, (tmp / "iio:device1/in_angl0_raw").string());
    EXPECT_TRUE(hid.radians);
    EXPECT_FLOAT_EQ(hid.scale, 0.017453F);
    EXPECT_NEAR(*HingeSensor(hid).read_degrees(), 212.0F, 0.05F);
    const HingeChannel& ec = found.value()[1];
    EXPECT_EQ(ec.raw_path, (tmp / "iio:device2/in_angl_raw").string());
    EXPECT_FALSE(ec.radians);
    const HingeSensor ec_sensor(ec);
    EXPECT_EQ(ec_sensor.read_degrees(), 97.0F);
    write_file(tmp / "iio:device2/in_angl_raw", "500\n");
    EXPECT_EQ(ec_sensor.read_degrees(), std::nullopt);
}

TEST(HingeSensor, AScaleOrOffsetThatCanNeverGiveAnAngleIsAnError) {
    const test::TempDir tmp;
    const test::FakeHinge hinge(tmp.path(), 1, test::FakeHinge::Kind::hid);
    const std::string pattern = (tmp / "iio:device*").string();
    const std::string scale = (hinge.device_dir() / "in_angl_scale").string();
    const std::string offset = (hinge.device_dir() / "in_angl_offset").string();
    const std::string out_of_reach = ", which puts the angles from 0 to 360 degrees out of reach of its 32-bit raw "
                                     "readings";
    // The whole turn has to fit a signed 32-bit raw value. At 0.000000003 radians a step it takes
    // about 2.09e9 steps, below 2147483647; at 0.0000000015 it takes 4.19e9. With the offset
    // -2147483500, 0 degrees is still in reach but 360 needs a raw value of about 2147483860.
    const struct {
        std::string scale;
        std::string offset;
        std::string error; // "": usable
    } cases[] = {
        {"fast", "0", "The hinge sensor's " + scale + " holds no number: fast"},
        {"0", "0", "The hinge sensor's " + scale + " holds no positive number: 0"},
        {"-0.017453", "0", "The hinge sensor's " + scale + " holds no positive number: -0.017453"},
        {"1e30", "0", "The hinge sensor's " + scale + " holds 1e30" + out_of_reach},
        {"1e-40", "0", "The hinge sensor's " + scale + " holds 1e-40" + out_of_reach},
        {"0.0000000015", "0", "The hinge sensor's " + scale + " holds 0.0000000015" + out_of_reach},
        {"0.017453", "1e30", "The hinge sensor's " + offset + " holds 1e30" + out_of_reach},
        {"0.017453", "-2147483500", "The hinge sensor's " + offset + " holds -2147483500" + out_of_reach},
        // One raw step of a whole turn, and the least of a step: both can work.
        {"6.2831", "0", ""},
        {"0.000000003", "0", ""},
        {"0.017453", "-90", ""},
    };
    for (const auto& c : cases) {
        // Both files are written anew for each row, so no bad value is left over from the row
        // before.
        write_file(scale, c.scale + "\n");
        write_file(offset, c.offset + "\n");
        const auto found = find_hinge_sensors(pattern);
        if (c.error.empty()) {
            EXPECT_TRUE(found) << c.scale << " " << c.offset << ": " << found.error();
        } else {
            // An unexpected success is compared as the word "found", because a result that holds a
            // value has no error to ask for.
            EXPECT_EQ(found ? std::string("found") : found.error(), c.error);
        }
    }
}

} // namespace
} // namespace tavo
