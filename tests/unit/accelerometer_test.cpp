/*
 * Checks the path from a device pattern to a scaled sample: find_accelerometer picks the axis
 * files, read_axis turns their text into a float, and normalise scales the three values. The
 * Discovery tests build small file trees in a temporary folder and compare the paths found; the
 * AxisReading tests run tables of file contents and failures. The last test joins the steps
 * through read_sample on a fake sensor. Two kinds of failure are kept apart: finding no device
 * comes back as an error value, while a malformed pattern or an unreadable file throws FatalError.
 */
#include "accelerometer.hpp"

#include "exit.hpp"
#include "test_support.hpp"

#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace tavo {
namespace {

using test::TempDir;
using test::write_file;

// Each test gets its own fixture object and so starts with an empty folder. Names are given
// relative to it, and at() makes them absolute, the form in which the results are compared.
class Discovery : public testing::Test {
protected:
    void add(const std::string& relative) {
        fs::create_directories((tmp.path() / relative).parent_path());
        write_file(tmp.path() / relative, "0\n");
    }
    std::string at(const std::string& relative) const { return (tmp.path() / relative).string(); }
    Expected<AccelerometerPaths> find(const std::string& device_relative = "iio:device*") const {
        return find_accelerometer(at(device_relative));
    }
    static void expect_paths(const Expected<AccelerometerPaths>& found, const std::string& x, const std::string& y,
                             const std::string& z) {
        // The assertion leaves only this helper, before value() is called on an error; the calling
        // test carries on.
        ASSERT_TRUE(found.has_value()) << found.error();
        EXPECT_EQ(found.value().x_path, x);
        EXPECT_EQ(found.value().y_path, y);
        EXPECT_EQ(found.value().z_path, z);
    }
    void add_device(const std::string& name) {
        for (const char* axis : {"x", "y", "z"}) {
            add(name + "/in_accel_" + axis + "_raw");
        }
    }
    void expect_device(const Expected<AccelerometerPaths>& found, const std::string& name) const {
        expect_paths(found, at(name + "/in_accel_x_raw"), at(name + "/in_accel_y_raw"), at(name + "/in_accel_z_raw"));
    }

    TempDir tmp;
};

TEST_F(Discovery, FindsTheThreeFilesOfOneDevice) {
    add_device("iio:device0");
    add("iio:device0/in_anglvel_x_raw");
    add("iio:device0/name");
    expect_device(find(), "iio:device0");
}

TEST_F(Discovery, LaterDeviceInByteOrderWins) {
    add_device("iio:device0");
    add_device("iio:device1");
    expect_device(find(), "iio:device1");

    // A second folder keeps device0 and device1 out of this comparison. In byte order
    // "iio:device10" sorts before "iio:device2", since '1' < '2', so device2 wins despite its
    // lower number.
    TempDir other;
    for (const char* device : {"iio:device2", "iio:device10"}) {
        for (const char* axis : {"x", "y", "z"}) {
            fs::create_directories(other.path() / device);
            write_file(other.path() / device / (std::string("in_accel_") + axis + "_raw"), "0");
        }
    }
    const auto found = find_accelerometer((other.path() / "iio:device*").string());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found.value().x_path, (other.path() / "iio:device2/in_accel_x_raw").string());
}

TEST_F(Discovery, OrdersEachLevelNotTheWholePath) {
    // As whole paths "iio:device1-b/..." sorts before "iio:device1/..." ('-' < '/'),
    // but at the device level "iio:device1" comes first, so the other one wins.
    add_device("iio:device1");
    add_device("iio:device1-b");
    expect_device(find(), "iio:device1-b");
}

// Each axis keeps its own last match, so x and y from device0 combine with z from device1.
TEST_F(Discovery, AxesMayComeFromDifferentDevices) {
    add("iio:device0/in_accel_x_raw");
    add("iio:device0/in_accel_y_raw");
    add("iio:device1/in_accel_z_raw");
    expect_paths(find(), at("iio:device0/in_accel_x_raw"), at("iio:device0/in_accel_y_raw"),
                 at("iio:device1/in_accel_z_raw"));
}

// Discovery succeeds with an axis missing; the empty path only becomes an error when read_sample
// reads it.
TEST_F(Discovery, PartialDevicePassesWithEmptyPaths) {
    add("iio:device0/in_accel_x_raw");
    add("iio:device0/in_accel_y_raw");
    expect_paths(find(), at("iio:device0/in_accel_x_raw"), at("iio:device0/in_accel_y_raw"), "");
}

TEST_F(Discovery, TestsTheWholePathForTheAxisWord) {
    // The folder name holds "x_raw", so every file in it counts as the x axis.
    add("box_raw/in_accel_y_raw");
    add("box_raw/in_accel_z_raw");
    // The y file is taken as x first, then the z file replaces it; y and z themselves stay empty.
    expect_paths(find("box_raw"), at("box_raw/in_accel_z_raw"), "", "");
}

TEST_F(Discovery, IncludesDotEntriesAndFollowsLinks) {
    add(".hidden/in_accel_z_raw");
    add("real/in_accel_x_raw");
    fs::create_directory_symlink(tmp.path() / "real", tmp.path() / "link");
    // ".hidden" < "link" < "real": the link's x file is replaced by the real one.
    expect_paths(find("*"), at("real/in_accel_x_raw"), "", at(".hidden/in_accel_z_raw"));
    // The path keeps the name of the link that matched, not that of its target.
    expect_paths(find("l*"), at("link/in_accel_x_raw"), "", "");
}

// With the default pattern device3 would win, as the later one.
TEST_F(Discovery, NamedDeviceRestrictsTheSearch) {
    add_device("iio:device0");
    add_device("iio:device3");
    expect_device(find("iio:device0"), "iio:device0");
}

TEST_F(Discovery, NothingFoundIsUnknownDevice) {
    for (const char* device : {"iio:device*", "missing/iio:device*", "iio:device0"}) {
        const auto found = find(device);
        ASSERT_FALSE(found.has_value()) << device;
        EXPECT_EQ(found.error(), "Unknown Accelerometer Device");
    }
    // A device folder without any in_accel file counts as no device.
    add("iio:device0/name");
    EXPECT_FALSE(find().has_value());
}

TEST_F(Discovery, UnclosedBracketIsFatal) {
    try {
        (void)find("iio:device[0");
        FAIL() << "no error";
    } catch (const FatalError& error) {
        EXPECT_NE(std::string(error.what()).find("iio:device[0/in_accel_*_raw"), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("unclosed '['"), std::string::npos) << error.what();
    }
    add_device("iio:device0");
    expect_device(find("iio:device[0-9]"), "iio:device0");
    // A ']' right after the '[' is a member of the set, so "[]0]" is closed and matches ']' or
    // '0'.
    expect_device(find("iio:device[]0]"), "iio:device0");
}

TEST(AxisReading, ParsesTheRawText) {
    TempDir tmp;
    // Line feeds at the end are dropped, however many, but a space, a carriage return or an inner
    // line feed makes the whole text 0 rather than its leading number. The long entries show that
    // the file is read to its end: 8000 zeros and a 7 give 7. The entry with a NUL passes its
    // length, as the literal would otherwise stop there.
    const struct {
        std::string content;
        float value;
    } cases[] = {
        {"-123\n", -123.0F},
        {"512\n\n", 512.0F},
        {"1e3", 1000.0F},
        {" 12", 0.0F},
        {"12 ", 0.0F},
        {"", 0.0F},
        {"12\r\n", 0.0F},
        {"\n", 0.0F},
        {"+5\n", 5.0F},
        {"0.25\n", 0.25F},
        {"abc\n", 0.0F},
        {"12\n3\n", 0.0F},
        {"-0\n", -0.0F},
        {"1e40\n", INFINITY},
        {"inf\n", INFINITY},
        {std::string(8000, '0') + "7\n", 7.0F},
        {"1" + std::string(6000, '0'), INFINITY},
        {std::string("1\0", 2), 0.0F},
    };
    for (const auto& c : cases) {
        write_file(tmp / "axis", c.content);
        const float value = read_axis((tmp / "axis").string());
        EXPECT_EQ(value, c.value) << c.content.substr(0, 20);
        // -0 and 0 compare equal, so the sign needs a check of its own.
        EXPECT_EQ(std::signbit(value), std::signbit(c.value)) << c.content.substr(0, 20);
    }
    // NaN equals nothing, itself included, so it cannot stand in the table.
    write_file(tmp / "axis", "NaN\n");
    EXPECT_TRUE(std::isnan(read_axis((tmp / "axis").string())));
}

TEST(AxisReading, FailedReadsAreFatalAndNameTheCause) {
    TempDir tmp;
    // The byte e9 opens a multi-byte UTF-8 sequence that the line feed breaks off. Unlike text
    // that is merely no number, which reads as 0, this is fatal.
    write_file(tmp / "latin1", "12\xe9\n");
    fs::create_directory(tmp / "dir");
    const struct {
        std::string path;
        std::string message_part;
    } cases[] = {
        {(tmp / "missing").string(), "No such file or directory"},
        {"", "No such file or directory"},
        {(tmp / "dir").string(), "Is a directory"},
        {(tmp / "latin1").string(), "valid UTF-8"},
    };
    for (const auto& c : cases) {
        try {
            (void)read_axis(c.path);
            ADD_FAILURE() << "no error for " << c.path;
        } catch (const FatalError& error) {
            const std::string what = error.what();
            EXPECT_NE(what.find("accelerometer"), std::string::npos) << what;
            EXPECT_NE(what.find(c.message_part), std::string::npos) << what;
        }
    }
}

TEST(Normalisation, DividesBySampleLengthOrGivenFactor) {
    // Without a factor the divisor is the sample's length, here sqrt(300² + 400²) = 500. The
    // expected values are written as the same float divisions, so exact comparison holds.
    const AccelSample computed = normalise(300.0F, -400.0F, 0.0F, std::nullopt);
    EXPECT_EQ(computed.x, 300.0F / 500.0F);
    EXPECT_EQ(computed.y, -400.0F / 500.0F);
    EXPECT_EQ(computed.z, 0.0F);

    const AccelSample given = normalise(0.0F, -980.0F, 100.0F, 1000.0F);
    EXPECT_EQ(given.x, 0.0F);
    EXPECT_EQ(given.y, -0.98F);
    EXPECT_EQ(given.z, 0.1F);

    // A negative factor is used as given, sign included: 1 / -2 = -0.5.
    const AccelSample negative = normalise(1.0F, -2.0F, 4.0F, -2.0F);
    EXPECT_EQ(negative.x, -0.5F);
    EXPECT_EQ(negative.y, 1.0F);
    EXPECT_EQ(negative.z, -2.0F);

    // A sample of length zero is no error: 0 / 0 gives NaN on each axis.
    const AccelSample zero = normalise(0.0F, 0.0F, 0.0F, std::nullopt);
    EXPECT_TRUE(std::isnan(zero.x) && std::isnan(zero.y) && std::isnan(zero.z));
}

TEST(Normalisation, ReadSampleReadsEachAxisFile) {
    TempDir tmp;
    test::FakeSensor sensor(tmp.path());
    sensor.tilt(0, -980, 100);
    const auto paths = find_accelerometer(sensor.pattern());
    ASSERT_TRUE(paths.has_value());
    const AccelSample sample = read_sample(paths.value(), 1000.0F);
    EXPECT_EQ(sample.y, -0.98F);
    EXPECT_EQ(sample.z, 0.1F);

    // An axis without a file must throw, not pass as 0.
    AccelerometerPaths partial = paths.value();
    partial.z_path.clear();
    EXPECT_THROW((void)read_sample(partial, std::nullopt), FatalError);
}

} // namespace
} // namespace tavo
