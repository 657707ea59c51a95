// SPDX-License-Identifier: MIT
#include "sensors/calibration.hpp"

#include "sensors/mount_matrix.hpp"
#include "sensors/sensor_description.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace tavo {
namespace {

/// The four postures as tavo's default reads them right, by row name.
const std::vector<std::pair<std::string, AccelSample>> postures{
    {"normal", {0, -1000, 0}}, {"right", {-1000, 0, 0}}, {"inverted", {0, 1000, 0}}, {"left", {1000, 0, 0}}};

/// Every way of mounting a sensor on the casing's axes: the 48 signed
/// permutations, rotations and mirrors. raw = mount . posture.
std::vector<MountMatrix> every_mount() {
    std::vector<MountMatrix> mounts;
    const std::array<std::array<std::size_t, 3>, 6> permutations{
        {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}}};
    for (const auto& permutation : permutations) {
        for (unsigned signs = 0; signs < 8; ++signs) {
            MountMatrix mount;
            mount.elements.fill(0.0F);
            for (std::size_t row = 0; row < 3; ++row) {
                mount.elements[row * 3 + permutation[row]] = (signs >> row & 1U) != 0 ? -1.0F : 1.0F;
            }
            mounts.push_back(mount);
        }
    }
    return mounts;
}

AccelSample mounted(const MountMatrix& mount, const AccelSample& posture) {
    return apply_mount_matrix(mount, posture.x, posture.y, posture.z);
}

/// Whether two matrices agree in the x and y rows, all that tavo reads.
bool same_screen_rows(const MountMatrix& a, const MountMatrix& b) {
    return std::equal(a.elements.begin(), a.elements.begin() + 6, b.elements.begin());
}

MountMatrix transposed(const MountMatrix& matrix) {
    MountMatrix result;
    for (std::size_t row = 0; row < 3; ++row) {
        for (std::size_t column = 0; column < 3; ++column) {
            result.elements[column * 3 + row] = matrix.elements[row * 3 + column];
        }
    }
    return result;
}

/// Every posture's reading on `mount` (with a little noise) is chosen right
/// by `options`, the matrix applied when they say so.
void expect_all_four_right(const MountMatrix& mount, const AxisOptions& options, const MountMatrix* kernel_matrix) {
    const Settings settings = with_options(Settings{}, options);
    for (const auto& [name, posture] : postures) {
        AccelSample raw = mounted(mount, posture);
        raw.z += 60.0F;
        raw.x += 25.0F;
        const std::optional<Orientation> chosen =
            orientation_for(raw, options.mount_matrix ? kernel_matrix : nullptr, settings);
        ASSERT_TRUE(chosen.has_value()) << format_mount_matrix(mount) << " " << name;
        EXPECT_EQ(xrandr_word(*chosen), name) << format_mount_matrix(mount) << " with " << option_words(options);
    }
}

TEST(Calibration, FindsOptionsThatReadAllFourPosturesOnEveryMount) {
    for (const MountMatrix& mount : every_mount()) {
        AccelSample upright = mounted(mount, postures[0].second);
        AccelSample side = mounted(mount, postures[1].second);
        upright.y += 40.0F; // hands shake
        side.z -= 70.0F;
        const auto found = calibrate(upright, side, nullptr, Settings{});
        ASSERT_TRUE(found.has_value()) << format_mount_matrix(mount) << ": " << found.error();
        const Calibration& calibration = found.value();
        EXPECT_FALSE(calibration.options.mount_matrix);
        EXPECT_EQ(calibration.default_is_right, same_screen_rows(transposed(mount), MountMatrix{}));
        EXPECT_EQ(option_words(calibration.options).empty(), calibration.default_is_right);
        expect_all_four_right(mount, calibration.options, nullptr);

        // Without a matrix from the kernel, the hwdb entry is wanted unless
        // the default is right, and it makes the default right.
        EXPECT_EQ(calibration.hwdb_needed, !calibration.default_is_right);
        EXPECT_EQ(determinant(calibration.hwdb_matrix), 1.0F);
        expect_all_four_right(mount, AxisOptions{{'x', 'y'}, false, false, false, true}, &calibration.hwdb_matrix);
    }
}

TEST(Calibration, TheKernelsMatrixIsUsedWhenRightAndReplacedWhenWrong) {
    const AxisOptions matrix_alone{{'x', 'y'}, false, false, false, true};
    for (const MountMatrix& mount : every_mount()) {
        const AccelSample upright = mounted(mount, postures[0].second);
        const AccelSample left = mounted(mount, postures[1].second);
        // The right matrix undoes the mount.
        const MountMatrix right_matrix = transposed(mount);
        const auto with_right = calibrate(upright, left, &right_matrix, Settings{});
        ASSERT_TRUE(with_right.has_value());
        EXPECT_TRUE(with_right.value().matrix_is_right);
        EXPECT_FALSE(with_right.value().hwdb_needed);
        EXPECT_EQ(with_right.value().options,
                  same_screen_rows(right_matrix, MountMatrix{}) ? AxisOptions{} : matrix_alone);

        // A matrix that is wrong for this mount (its x and y rows, which
        // are all that tavo reads): the entry replaces it.
        const MountMatrix wrong = parse_mount_matrix("0, 1, 0; 1, 0, 0; 0, 0, 1").value();
        if (same_screen_rows(wrong, right_matrix)) {
            continue;
        }
        const auto with_wrong = calibrate(upright, left, &wrong, Settings{});
        ASSERT_TRUE(with_wrong.has_value());
        EXPECT_FALSE(with_wrong.value().matrix_is_right);
        EXPECT_TRUE(with_wrong.value().hwdb_needed);
        EXPECT_FALSE(with_wrong.value().options.mount_matrix);
        expect_all_four_right(mount, with_wrong.value().options, nullptr);
        expect_all_four_right(mount, matrix_alone, &with_wrong.value().hwdb_matrix);
    }
}

TEST(Calibration, OptionWordsAreTheFewestInLongForm) {
    // Sensor x points down the screen, y to its left: upright reads +x, and
    // on its left side (the top pointing left) +y.
    const auto found = calibrate({1000, 0, 0}, {0, 1000, 0}, nullptr, Settings{});
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(option_words(found.value().options), "--invert-xy yx --invert-x --invert-y");
    EXPECT_EQ(format_mount_matrix(found.value().hwdb_matrix), "0, -1, 0; -1, 0, 0; 0, 0, -1");
    EXPECT_EQ(option_words(AxisOptions{{'z', 'x'}, false, false, true, true}),
              "--mount-matrix --invert-xy zx --invert-z");
}

TEST(Calibration, PosturesThatTellNothingAreRefusedInWords) {
    const MountMatrix identity;
    struct Case {
        AccelSample upright;
        AccelSample left;
        const MountMatrix* kernel_matrix;
        const char* says;
    };
    const MountMatrix z_in_screen = parse_mount_matrix("0, 0, -1; 1, 0, 0; 0, -1, 0").value();
    const std::vector<Case> cases{
        {{0, -1000, 0}, {0, -990, 30}, nullptr, "The reading did not change"},
        {{0, 20, 1000}, {10, 0, 990}, nullptr, "The device lay flat in both postures"},
        {{0, 20, 1000}, {10, 0, 990}, &identity, "The device lay flat in both postures"},
        // Raw z lies in this screen; flat is its raw -y.
        {{0, 20, 1000}, {10, 0, 990}, &z_in_screen, "The reading did not change"},
        {{0, -1000, 0}, {0, 1000, 0}, nullptr, "turned by half a turn"},
    };
    for (const auto& c : cases) {
        const auto found = calibrate(c.upright, c.left, c.kernel_matrix, Settings{});
        ASSERT_FALSE(found.has_value()) << c.says;
        EXPECT_NE(found.error().find(c.says), std::string::npos) << found.error();
    }
}

TEST(Calibration, AReadingBetweenPosturesIsNoPosture) {
    EXPECT_EQ(posture_problem({0, -1000, 50}), std::nullopt);
    EXPECT_EQ(posture_problem({-30, 20, 990}), std::nullopt);
    EXPECT_EQ(posture_problem({700, -700, 0}), "the device is held at an angle, between two postures");
    EXPECT_EQ(posture_problem({0, 0, 0}), "the sensor reads 0 on every axis");
}

} // namespace
} // namespace tavo
