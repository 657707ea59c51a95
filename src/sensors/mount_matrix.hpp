// SPDX-License-Identifier: MIT
// The accelerometer's mount matrix: how the sensor sits in the casing, as the
// kernel and udev's hardware database describe it, and where it came from.
#pragma once

#include "base/tavo.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tavo {

/// Parses the kernel's and udev's text: three rows separated by ';', three
/// decimal numbers in each separated by ',', spaces and tabs anywhere around
/// them ("0, 1, 0; -1, 0, 0; 0, 0, 1" and "0,1,0;-1,0,0;0,0,1" alike; a
/// trailing line feed is allowed). Mirrors and singular matrices are valid
/// here (whether one can serve the decision is unusable_mount_matrix's
/// question); a row of zeros, a non-finite number or any other text gives an
/// error that says what is wrong (without naming the source: the caller does).
Expected<MountMatrix> parse_mount_matrix(std::string_view text);

/// The matrix applied to one raw reading, in 32-bit floats. Inline: with
/// --mount-matrix it runs in every pass, while the rest of this file runs
/// once at start-up and is built for size.
inline AccelSample apply_mount_matrix(const MountMatrix& matrix, float x, float y, float z) {
    const auto& m = matrix.elements;
    return AccelSample{(m[0] * x + m[1] * y) + m[2] * z, (m[3] * x + m[4] * y) + m[5] * z,
                       (m[6] * x + m[7] * y) + m[8] * z};
}

/// The matrix as udev writes it: "a, b, c; d, e, f; g, h, i" in the
/// shortest decimal form of each element ("-0" written as "0").
std::string format_mount_matrix(const MountMatrix& matrix);

/// The determinant: +1 for a rotation, -1 for a mirror.
float determinant(const MountMatrix& matrix);

/// Where a device folder's matrix came from, first found wins: the udev
/// property ACCEL_MOUNT_MATRIX, the sysfs files mount_matrix,
/// in_accel_mount_matrix, in_mount_matrix, else the identity.
struct FoundMountMatrix {
    MountMatrix matrix;
    std::string source; ///< "udev ACCEL_MOUNT_MATRIX", "sysfs <path>", or "none given, the identity"
    bool from_kernel_or_udev = false;
};

/// Looks the matrix of the IIO device folder `folder` up in the order above.
/// Asks udev (libudev, loaded on first use) only for folders under /sys.
/// Errors (start-up error texts): a malformed matrix, naming its source; a
/// udev that cannot be asked for a /sys folder.
Expected<FoundMountMatrix> find_mount_matrix(const std::string& folder);

/// The real path of a folder (links resolved), or the folder itself when it
/// has none.
std::string real_path(const std::string& folder);

/// The folder of an axis file ("" for a bare name).
std::string folder_of(std::string_view path);

/// Why readings through `matrix` can never turn the screen to every side, or
/// nothing: the two rows that become the internal x and y axes (`axis_map`,
/// as in Settings) are parallel, a row is so large that a 32-bit reading
/// overflows a float's square, or a row of the internal plane so small that
/// a reading vanishes.
std::optional<std::string> unusable_mount_matrix(const MountMatrix& matrix, std::array<char, 2> axis_map);

/// The matrix for --mount-matrix: the three axis files must lie in one
/// folder (else an error naming the folders and asking for --device), whose
/// matrix find_mount_matrix gives; one unusable_mount_matrix refuses is an
/// error naming its source.
Expected<MountMatrix> mount_matrix_for(const AccelerometerPaths& paths, std::array<char, 2> axis_map = {'x', 'y'});

} // namespace tavo
