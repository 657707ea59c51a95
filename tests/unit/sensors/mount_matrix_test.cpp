// SPDX-License-Identifier: MIT
#include "sensors/mount_matrix.hpp"

#include "sensors/accelerometer.hpp"
#include "sensors/sensor_description.hpp"
#include "test_support.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace tavo {
namespace {

namespace fs = std::filesystem;

using test::write_file;

/// A raw reading through a matrix, then the default decision.
std::string orientation_through(const MountMatrix& matrix, const AccelSample& raw) {
    const std::optional<Orientation> chosen = orientation_for(raw, &matrix, Settings{});
    // "none" is not among the expected words, so a reading that decides nothing fails the
    // comparison instead of dereferencing an empty optional.
    return chosen ? std::string(xrandr_word(*chosen)) : "none";
}

TEST(MountMatrix, RealHardwareDatabaseEntriesTurnRawReadingsRight) {
    // Entries as udev's 60-sensor.hwdb writes them: rotations, mirrors, "-0",
    // spacing of every kind, a trailing space, and two singular ones whose
    // x and y rows still say enough.
    struct Case {
        const char* matrix;
        AccelSample raw;
        const char* expected;
    };
    // Each row of the matrix gives one axis of the result. The first entry turns (1000, 0, 0) into
    // (0, -1000, 0), which is upright, "normal"; the second turns (0, -1000, 0) into (1000, 0, 0),
    // "left". The singular "0,1,0;-1,0,0;-1,0,0" turns (1000, 0, 0) into (0, -1000, -1000), and
    // the z as large as y must not change the answer.
    const std::vector<Case> cases{
        {"0, -1, 0; -1, 0, 0; 0, 0, -1", {1000, 0, 0}, "normal"},    // a rotation
        {"0, -1, 0; -1, 0, 0; 0, 0, 1", {0, -1000, 0}, "left"},      // a mirror
        {"0, 1, 0; 1, 0, 0; 0, 0, 1", {-1000, 0, 0}, "normal"},      // a mirror
        {"1, 0, 0; 0, -1, 0; 0, 0, 1", {0, 1000, 0}, "normal"},      // a mirror
        {"1, 0, 0; 0, -1, 0; 0, 0, 1", {1000, 30, -40}, "left"},     // with noise
        {"-1, 0, 0; 0, 1, 0; 0, 0, 1", {1000, 0, 0}, "right"},       // a mirror
        {"0, 1, 0; -1, 0, 0; 0, 0, 1", {0, -1000, 0}, "right"},      // a rotation
        {"0, 1, 0; -1, 0, 0; 0, 0, 1", {1000, 0, 0}, "normal"},      //
        {"-0, -1, 0; 0, 0, -1; 1, 0, 0", {0, 0, 1000}, "normal"},    // "-0", z in the screen
        {"-0, -1, 0; 0, 0, -1; 1, 0, 0", {0, -1000, 0}, "left"},     //
        {"0,1,0;-1,0,0;-1,0,0", {1000, 0, 0}, "normal"},             // no spaces, singular
        {"0,1,0;-1,0,0;-1,0,0", {0, 1000, 0}, "left"},               //
        {"0, -1, 0;1, 0, 0;0, 0, 1", {0, 1000, 0}, "right"},         // irregular spacing
        {"0, -1, 0;1, 0, 0;0, 0, 1", {-1000, 0, 0}, "normal"},       //
        {"-1, 0, 0; 0,-1, 0; 0, 0, 1", {0, 1000, 0}, "normal"},      // irregular spacing
        {"0, -1, 0; 1, 0, 0; 0, 0, -1 ", {0, -1000, 0}, "left"},     // a trailing space
        {"1, 0, 0; 0, -1, 0; 1, 0, 0", {0, 1000, 0}, "normal"},      // singular
        {"0, 0, -1; 1, 0, 0; 0, -1, 0", {0, 0, -1000}, "left"},      // z in the screen
        {"0, 0, -1; 1, 0, 0; 0, -1, 0", {0, 0, 1000}, "right"},      //
        {"-1, 0, 0; 0, -1, 0; 0, 0, -1", {0, -1000, 0}, "inverted"}, // upside down
        {"1, 0, 0; 0, 1, 0; 0, 0, 1\n", {0, -1000, 0}, "normal"},    // sysfs' line feed
    };
    for (const auto& c : cases) {
        const auto matrix = parse_mount_matrix(c.matrix);
        ASSERT_TRUE(matrix.has_value()) << c.matrix << ": " << matrix.error();
        EXPECT_EQ(orientation_through(matrix.value(), c.raw), c.expected) << c.matrix;
    }
}

// The sign of the determinant tells a mirror (-1) from a rotation (1), and neither is refused.
// Formatting normalises the text: "-0" comes back as "0" and "1e1" as "10", so the output need not
// equal the input.
TEST(MountMatrix, MirrorsAreValidAndFormattedBack) {
    const auto mirror = parse_mount_matrix("-0, -1, 0; -1, 0, 0; 0, 0, 1");
    ASSERT_TRUE(mirror.has_value());
    EXPECT_EQ(determinant(mirror.value()), -1.0F);
    EXPECT_EQ(format_mount_matrix(mirror.value()), "0, -1, 0; -1, 0, 0; 0, 0, 1");
    const auto rotation = parse_mount_matrix("0,1,0;-1,0,0;0,0,1");
    ASSERT_TRUE(rotation.has_value());
    EXPECT_EQ(determinant(rotation.value()), 1.0F);
    EXPECT_EQ(format_mount_matrix(parse_mount_matrix("0.5, 0, 0; 0, 1e1, 0; 0, 0, 1").value()),
              "0.5, 0, 0; 0, 10, 0; 0, 0, 1");
}

// Rows are counted before their numbers are looked at, so empty text is one row and a trailing ';'
// opens a fourth. Only commas separate numbers, which makes "1 0 0" a single one. Zero is judged
// by value, so "-0, 0, 0" is an all-zero row too.
TEST(MountMatrix, MalformedTextSaysWhatIsWrong) {
    const std::vector<std::pair<const char*, const char*>> cases{
        {"", "has 1 rows separated by ';', not 3"},
        {"1, 0, 0; 0, 1, 0", "has 2 rows"},
        {"1, 0, 0; 0, 1, 0; 0, 0, 1;", "has 4 rows"},
        {"1, 0; 0, 1, 0; 0, 0, 1", "row 1 has 2 numbers"},
        {"1 0 0; 0 1 0; 0 0 1", "row 1 has 1 numbers"},
        {"1, 0, 0; 0, 0, 0; 0, 0, 1", "row 2 is all zeros"},
        {"1, 0, 0; 0, 1, 0; -0, 0, 0", "row 3 is all zeros"},
        {"1, , 0; 0, 1, 0; 0, 0, 1", "\"\" is not a decimal number"},
        {"x, 0, 0; 0, 1, 0; 0, 0, 1", "\"x\" is not a decimal number"},
        {"nan, 0, 0; 0, 1, 0; 0, 0, 1", "\"nan\" is not a decimal number"},
        {"1, 0, 0; 0, inf, 0; 0, 0, 1", "\"inf\" is not a decimal number"},
        {"1e39, 0, 0; 0, 1, 0; 0, 0, 1", "\"1e39\" overflows single precision"},
        {"1, 0, 0; 0, 1, -1e-50; 0, 0, 1", "\"-1e-50\" vanishes in single precision"},
    };
    // Only a fragment is looked for, since the message may say more around the reason.
    for (const auto& [text, reason] : cases) {
        const auto matrix = parse_mount_matrix(text);
        ASSERT_FALSE(matrix.has_value()) << text;
        EXPECT_NE(matrix.error().find(reason), std::string::npos) << text << ": " << matrix.error();
    }
}

// A matrix that parses can still be useless, and which rows matter depends on the axis map: the
// same singular matrix serves x and y from rows 1 and 2, but not from rows 3 and 2, which are
// equal. Size is judged unevenly: row 3 may be as small as 1e-30 when it is left out of the
// decision, yet 1e10 there is refused all the same.
TEST(MountMatrix, MatricesThatCanNeverServeTheDecisionAreSaidWhy) {
    const struct {
        const char* matrix;
        std::array<char, 2> axis_map;
        const char* reason; ///< empty: usable
    } cases[] = {
        {"0, 1, 0; -1, 0, 0; 0, 0, 1", {'x', 'y'}, ""},
        {"0.5, 0, 0; 0, 2, 0; 0, 0, 1e-30", {'x', 'y'}, ""},
        // Singular, but only in the row the decision leaves out (as a typo
        // in a hardware database entry can make it): still usable.
        {"0, 1, 0; -1, 0, 0; -1, 0, 0", {'x', 'y'}, ""},
        {"0, 1, 0; -1, 0, 0; -1, 0, 0", {'z', 'y'}, "rows 3 and 2, which give the x and y axes"},
        {"1, 0, 0; 2, 0, 0; 0, 0, 1", {'x', 'y'}, "it is singular: rows 1 and 2"},
        {"1, 1, 0; 1, 1.0000001, 0; 0, 0, 1", {'x', 'y'}, "it is singular"},
        {"1, 0, 0; 0, 1, 0; 0, 0, 1e10", {'x', 'y'}, "row 3 is so large that readings overflow"},
        {"1e-20, 0, 0; 0, 1, 0; 0, 0, 1", {'x', 'y'}, "row 1 is so small that readings vanish"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.matrix);
        const auto matrix = parse_mount_matrix(c.matrix);
        ASSERT_TRUE(matrix.has_value()) << matrix.error();
        const auto why = unusable_mount_matrix(matrix.value(), c.axis_map);
        if (std::string_view(c.reason).empty()) {
            EXPECT_EQ(why, std::nullopt);
        } else {
            ASSERT_TRUE(why.has_value());
            EXPECT_NE(why->find(c.reason), std::string::npos) << *why;
        }
    }
}

// Gives each test a fresh sensor folder, so matrix files written by one test are not seen by the
// next.
class MatrixSources : public testing::Test {
protected:
    [[nodiscard]] std::string folder() const { return sensor.device_dir().string(); }
    // Ends the text with a line feed, as sysfs does, so the parser has to cope with it in each
    // test that uses this.
    void put(const char* name, const std::string& text) const { write_file(sensor.device_dir() / name, text + "\n"); }

    // Has to stay above the sensor: members are initialised in the order of their declaration, and
    // the sensor is built from this path.
    test::TempDir tmp;
    test::FakeSensor sensor{tmp.path()};
};

// The files are added from the lowest rank to the highest, with the earlier ones left in place.
// Each new source therefore shows that the file just written wins over those already there:
// mount_matrix over in_accel_mount_matrix over in_mount_matrix.
TEST_F(MatrixSources, SysfsFilesInTheirOrderElseTheIdentity) {
    auto found = find_mount_matrix(folder());
    ASSERT_TRUE(found.has_value());
    // A default-constructed MountMatrix is the identity, so a folder without any matrix leaves
    // readings unchanged.
    EXPECT_EQ(found.value().matrix, MountMatrix{});
    EXPECT_EQ(found.value().source, "none given, the identity");
    EXPECT_FALSE(found.value().from_kernel_or_udev);

    put("in_mount_matrix", "0, 0, 1; 0, 1, 0; 1, 0, 0");
    EXPECT_EQ(find_mount_matrix(folder()).value().source, "sysfs " + folder() + "/in_mount_matrix");
    put("in_accel_mount_matrix", "0, 1, 0; 1, 0, 0; 0, 0, 1");
    EXPECT_EQ(find_mount_matrix(folder()).value().source, "sysfs " + folder() + "/in_accel_mount_matrix");
    put("mount_matrix", "-1, 0, 0; 0, -1, 0; 0, 0, 1");
    found = find_mount_matrix(folder());
    EXPECT_EQ(found.value().source, "sysfs " + folder() + "/mount_matrix");
    EXPECT_EQ(format_mount_matrix(found.value().matrix), "-1, 0, 0; 0, -1, 0; 0, 0, 1");
    EXPECT_TRUE(found.value().from_kernel_or_udev);

    // The first file found decides, even when it is malformed.
    put("mount_matrix", "-1, 0, 0; 0, 0, 0; 0, 0, 1");
    // in_accel_mount_matrix still holds a good matrix here. Falling back to it would hide the
    // mistake, so the search has to fail and name the file and its text.
    found = find_mount_matrix(folder());
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error(), "Malformed mount matrix in " + folder() +
                                 "/mount_matrix: \"-1, 0, 0; 0, 0, 0; 0, 0, 1\": row 2 is all zeros");
}

// The matrix is looked up in the folder of the axis files. With axes from two devices no single
// matrix would fit the whole reading, so the mixed paths are refused and the message names the
// folder of each axis.
TEST_F(MatrixSources, TheOptionWantsAllThreeAxesFromOneFolder) {
    put("mount_matrix", "0, 1, 0; -1, 0, 0; 0, 0, 1");
    const AccelerometerPaths same = axis_files_in(folder());
    const auto matrix = mount_matrix_for(same);
    ASSERT_TRUE(matrix.has_value()) << matrix.error();
    EXPECT_EQ(format_mount_matrix(matrix.value()), "0, 1, 0; -1, 0, 0; 0, 0, 1");

    const test::FakeSensor other(tmp.path(), 1);
    AccelerometerPaths mixed = same;
    mixed.y_path = (other.device_dir() / "in_accel_y_raw").string();
    const auto refused = mount_matrix_for(mixed);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "--mount-matrix needs the three axis files from one device folder, but x comes from " +
                                   folder() + ", y from " + other.device_dir().string() + ", z from " + folder() +
                                   ": choose one folder with --device");
    // An axis without a path is refused in the same way, and must be reported as "no file" instead
    // of an empty folder name.
    mixed.y_path.clear();
    EXPECT_NE(mount_matrix_for(mixed).error().find("y from no file"), std::string::npos);
}

TEST(HwdbMatch, IsTheKeyUdevsSensorRulesLookUp) {
    // udev keys a labelled sensor by its label; an unlabelled cros-ec sensor
    // of an older kernel by its sysfs location (lid: accel-display, base:
    // accel-base); every other one by modalias and DMI alone.
    struct Case {
        const char* name;
        const char* label;
        const char* location;
        const char* key;
    };
    // M and D stand in for the modalias and the DMI string. A label wins over the location:
    // "accel-base" with "lid" gives accel-base. The location counts only for the cros-ec names, so
    // bmc150_accel in the "lid" gets the key without a label part.
    const std::vector<Case> cases{
        {"bmc150_accel", "accel-display", nullptr, "sensor:accel-display:modalias:M:D"},
        {"bmc150_accel", nullptr, nullptr, "sensor:modalias:M:D"},
        {"cros-ec-accel", nullptr, "lid", "sensor:accel-display:modalias:M:D"},
        {"cros-ec-accel-legacy", nullptr, "base", "sensor:accel-base:modalias:M:D"},
        {"cros-ec-accel", "accel-base", "lid", "sensor:accel-base:modalias:M:D"},
        {"cros-ec-accel", nullptr, nullptr, "sensor:modalias:M:D"},
        {"bmc150_accel", nullptr, "lid", "sensor:modalias:M:D"},
    };
    for (const auto& c : cases) {
        const test::TempDir tmp;
        const test::FakeSensor sensor(tmp.path());
        write_file(sensor.device_dir() / "name", std::string(c.name) + "\n");
        write_file(sensor.device_dir() / "modalias", "M\n");
        // A null entry leaves the file out altogether, which is a different case from a file that
        // is there but empty.
        if (c.label != nullptr) {
            write_file(sensor.device_dir() / "label", std::string(c.label) + "\n");
        }
        if (c.location != nullptr) {
            write_file(sensor.device_dir() / "location", std::string(c.location) + "\n");
        }
        EXPECT_EQ(hwdb_match(describe_sensor(sensor.device_dir().string()), "D"), c.key) << c.name;
    }
}

TEST(HwdbMatch, TakesTheModaliasOfTheParentUdevsRulesMatch) {
    // udev takes the modalias of the nearest usb, i2c or platform device: an
    // SPI accelerometer is keyed by its controller's platform device.
    const test::TempDir tmp;
    // Builds the chain controller, SPI device, sensor. The link named subsystem in each of the two
    // parents tells its bus by the last part of its target, "platform" or "spi".
    const fs::path controller = tmp.path() / "devices" / "ctl";
    const fs::path spi = controller / "spi0.0";
    fs::create_directories(spi);
    fs::create_directories(tmp.path() / "bus" / "platform");
    fs::create_directories(tmp.path() / "bus" / "spi");
    fs::create_directory_symlink(tmp.path() / "bus" / "platform", controller / "subsystem");
    fs::create_directory_symlink(tmp.path() / "bus" / "spi", spi / "subsystem");
    write_file(controller / "modalias", "acpi:CTL0001:\n");
    // This modalias is the nearer one to the sensor and has to be passed over, because its device
    // is on the spi bus.
    write_file(spi / "modalias", "spi:bmi160\n");
    const test::FakeSensor sensor(spi);
    // The two colons before D are right: the first ends the modalias itself, the second separates
    // it from the DMI part.
    EXPECT_EQ(hwdb_match(describe_sensor(sensor.device_dir().string()), "D"), "sensor:modalias:acpi:CTL0001::D");
}

TEST_F(MatrixSources, TheAccelerometerAppliesTheMatrixBeforeNormalising) {
    AccelerometerPaths paths = axis_files_in(folder());
    // Through the matrix below, (3, 4, 12) becomes (4, -3, 24). Divided by the given length 2 that
    // is (2, -1.5, 12), values a float holds exactly, so they can be compared with plain equality.
    sensor.tilt(3, 4, 12);
    paths.mount_matrix = parse_mount_matrix("0, 1, 0; -1, 0, 0; 0, 0, 2").value();
    const Accelerometer accelerometer(paths);
    const AccelSample fixed = accelerometer.read_sample(2.0F);
    EXPECT_EQ(fixed.x, 2.0F);
    EXPECT_EQ(fixed.y, -1.5F);
    EXPECT_EQ(fixed.z, 12.0F);
    // By its own length: (4, -3, 24) has length 24.5153...
    const AccelSample own = accelerometer.read_sample(std::nullopt);
    // Shows the order of the two steps. The raw reading has length 13; normalised by that before
    // the matrix doubles z, the result would have a length of about 1.89 instead of 1.
    EXPECT_FLOAT_EQ(own.x * own.x + own.y * own.y + own.z * own.z, 1.0F);
    // The sum of squares is blind to signs, so this adds that x still points the way the matrix
    // turned it: 4 / 24.5153 is about 0.16.
    EXPECT_GT(own.x, 0.0F);
}

} // namespace
} // namespace tavo
