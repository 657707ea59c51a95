// SPDX-License-Identifier: MIT
#include "sensors/sensor_location.hpp"

#include "test_support.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tavo {
namespace {

namespace fs = std::filesystem;

using test::write_file;

TEST(SensorLocation, TheLabelThenTheLocationFileAsKernelsWriteThem) {
    // Folders outside /sys: udev has no say, as for any copy of a device.
    struct Case {
        // Null means that the file is not written; an empty text writes a file with just a line
        // feed.
        const char* label;
        const char* location;
        SensorLocation expected;
        // Names the file that decided and its word; it is empty when neither file states a
        // location.
        const char* source;
    };
    // A label that is not one of the known words does not end the search: "accel-camera" with
    // "base" goes on to the location file and gives base. When that holds no known word either,
    // the result is unstated and not an error.
    const std::vector<Case> cases{
        {"accel-display", nullptr, SensorLocation::display, "sysfs label accel-display"},
        {"accel-base", nullptr, SensorLocation::base, "sysfs label accel-base"},
        {nullptr, "lid", SensorLocation::display, "sysfs location lid"}, // ChromeOS EC
        {nullptr, "base", SensorLocation::base, "sysfs location base"},
        {"accel-display", "base", SensorLocation::display, "sysfs label accel-display"}, // the label first
        {"accel-camera", "base", SensorLocation::base, "sysfs location base"},           // an unknown label
        {"", "lid", SensorLocation::display, "sysfs location lid"},
        {nullptr, "camera", SensorLocation::unstated, ""},
        {"Accel-Display", nullptr, SensorLocation::unstated, ""}, // the words are exact
        {nullptr, nullptr, SensorLocation::unstated, ""},
    };
    for (const auto& c : cases) {
        // A new folder for each case keeps the files of one from deciding the next.
        const test::TempDir tmp;
        const test::FakeSensor sensor(tmp.path());
        if (c.label != nullptr) {
            write_file(sensor.device_dir() / "label", std::string(c.label) + "\n");
        }
        if (c.location != nullptr) {
            write_file(sensor.device_dir() / "location", std::string(c.location) + "\n");
        }
        const FoundLocation found = find_sensor_location(sensor.device_dir().string());
        // Names are compared instead of enum values, so that a failure prints readable words.
        EXPECT_EQ(location_name(found.location), std::string(location_name(c.expected)))
            << (c.label ? c.label : "-") << " " << (c.location ? c.location : "-");
        EXPECT_EQ(found.source, c.source);
        // Not asking udev at all must not be reported as an error of udev.
        EXPECT_EQ(found.udev_error, "");
    }
}

TEST(SensorLocation, AFileThatCannotBeReadStatesNothingAndTheNextOneCounts) {
    // A folder named label cannot be read as a file.
    const test::TempDir tmp;
    const test::FakeSensor sensor(tmp.path());
    // The path exists and can even be opened, but reading a folder fails on Linux. A check for
    // existence alone would therefore stop here and miss the location file.
    fs::create_directory(sensor.device_dir() / "label");
    write_file(sensor.device_dir() / "location", "base\n");
    EXPECT_EQ(find_sensor_location(sensor.device_dir().string()).location, SensorLocation::base);
}

TEST(SensorLocation, FollowsTheLinkAFolderIsReachedBy) {
    // /sys/bus/iio/devices holds links to the devices' real folders.
    const test::TempDir tmp;
    const test::FakeSensor sensor(tmp.path() / "devices");
    // The label is written in the real folder alone, so the search below can reach it only through
    // the link.
    write_file(sensor.device_dir() / "label", "accel-base\n");
    fs::create_directories(tmp.path() / "bus");
    // The target comes first and the new link second.
    fs::create_directory_symlink(sensor.device_dir(), tmp.path() / "bus" / "iio:device0");
    EXPECT_EQ(find_sensor_location((tmp.path() / "bus" / "iio:device0").string()).location, SensorLocation::base);
}

} // namespace
} // namespace tavo
