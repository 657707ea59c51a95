// SPDX-License-Identifier: MIT
#include "sensors/sensor_selection.hpp"

#include "test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavo {
namespace {

using ::testing::HasSubstr;

std::vector<std::string> axis_matches(const test::FakeSensor& sensor) {
    return {sensor.axis_file('x').string(), sensor.axis_file('y').string(), sensor.axis_file('z').string()};
}

TEST(SensorSelection, TheLocationRuleSortsSeveralFoldersButTakesALoneOneAsItIs) {
    // A base sensor is set aside only beside another: named alone with
    // --device it is what the user asked to read.
    const test::TempDir tmp;
    const test::FakeSensor base(tmp.path(), 0);
    const test::FakeSensor other_base(tmp.path(), 1);
    for (const test::FakeSensor* sensor : {&base, &other_base}) {
        test::write_file(sensor->device_dir() / "label", "accel-base\n");
    }

    const FolderSelection lone = select_sensor_folders(axis_matches(base), base.device_dir().string());
    EXPECT_EQ(lone.error, "");
    EXPECT_EQ(lone.offered, axis_matches(base));

    std::vector<std::string> both = axis_matches(base);
    const std::vector<std::string> second = axis_matches(other_base);
    both.insert(both.end(), second.begin(), second.end());
    const FolderSelection pair = select_sensor_folders(both, base.pattern());
    EXPECT_THAT(pair.error, HasSubstr("is in the keyboard base"));
    EXPECT_TRUE(pair.offered.empty());
}

} // namespace
} // namespace tavo
