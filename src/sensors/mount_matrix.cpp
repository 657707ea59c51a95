// SPDX-License-Identifier: MIT
#include "sensors/mount_matrix.hpp"

#include "base/number_rules.hpp"
#include "base/sysfs_attribute.hpp"
#include "base/text_rules.hpp"
#include "sensors/udev_properties.hpp"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace tavo {

namespace {

constexpr std::array<const char*, 3> sysfs_matrix_files{"mount_matrix", "in_accel_mount_matrix", "in_mount_matrix"};

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

Expected<MountMatrix> parse_mount_matrix(std::string_view text) {
    const std::string quoted = "\"" + std::string(text) + "\"";
    const std::vector<std::string_view> rows = split(trim(text), ';');
    if (rows.size() != 3) {
        return ErrorText{quoted + " has " + std::to_string(rows.size()) + " rows separated by ';', not 3"};
    }
    MountMatrix matrix;
    for (std::size_t row = 0; row < 3; ++row) {
        const std::vector<std::string_view> cells = split(rows[row], ',');
        if (cells.size() != 3) {
            return ErrorText{quoted + ": row " + std::to_string(row + 1) + " has " + std::to_string(cells.size()) +
                             " numbers separated by ',', not 3"};
        }
        bool all_zero = true;
        for (std::size_t column = 0; column < 3; ++column) {
            const std::string_view cell = trim(cells[column]);
            const std::optional<float> value = parse_float(cell);
            if (!value || !std::isfinite(*value)) {
                return ErrorText{quoted + ": \"" + std::string(cell) + "\" is not a decimal number"};
            }
            matrix.elements[row * 3 + column] = *value;
            all_zero = all_zero && *value == 0.0F;
        }
        if (all_zero) {
            return ErrorText{quoted + ": row " + std::to_string(row + 1) + " is all zeros"};
        }
    }
    return matrix;
}

std::string format_mount_matrix(const MountMatrix& matrix) {
    std::string text;
    for (std::size_t i = 0; i < 9; ++i) {
        if (i > 0) {
            text += i % 3 == 0 ? "; " : ", ";
        }
        // "+ 0.0F" turns -0 into 0, which reads better and means the same.
        const float value = matrix.elements[i] + 0.0F;
        std::array<char, 32> buffer{};
        const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
        text.append(buffer.data(), result.ptr);
    }
    return text;
}

float determinant(const MountMatrix& matrix) {
    const auto& m = matrix.elements;
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

std::string real_path(const std::string& folder) {
    char* resolved = realpath(folder.c_str(), nullptr);
    if (resolved == nullptr) {
        return folder;
    }
    std::string path = resolved;
    std::free(resolved);
    return path;
}

std::string folder_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return "";
    }
    return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

Expected<FoundMountMatrix> find_mount_matrix(const std::string& folder) {
    const std::string real = real_path(folder);
    if (real.rfind("/sys/", 0) == 0) {
        const auto property = udev_property(real, "ACCEL_MOUNT_MATRIX");
        if (!property) {
            return ErrorText{"Cannot ask udev for the mount matrix of " + folder + ": " + property.error()};
        }
        if (property.value()) {
            const auto matrix = parse_mount_matrix(*property.value());
            if (!matrix) {
                return ErrorText{"Malformed mount matrix in udev's ACCEL_MOUNT_MATRIX of " + folder + ": " +
                                 matrix.error()};
            }
            return FoundMountMatrix{matrix.value(), "udev ACCEL_MOUNT_MATRIX", true};
        }
    }
    for (const char* name : sysfs_matrix_files) {
        const std::string path = folder + "/" + name;
        const auto text = read_attribute(path);
        if (!text) {
            return ErrorText{"Cannot read the mount matrix " + text.error()};
        }
        if (text.value()) {
            const auto matrix = parse_mount_matrix(*text.value());
            if (!matrix) {
                return ErrorText{"Malformed mount matrix in " + path + ": " + matrix.error()};
            }
            return FoundMountMatrix{matrix.value(), "sysfs " + path, true};
        }
    }
    return FoundMountMatrix{MountMatrix{}, "none given, the identity", false};
}

Expected<MountMatrix> mount_matrix_for(const AccelerometerPaths& paths) {
    const std::array<std::string, 3> folders{folder_of(paths.x_path), folder_of(paths.y_path), folder_of(paths.z_path)};
    if (folders[0] != folders[1] || folders[1] != folders[2] || paths.x_path.empty()) {
        const auto shown = [](const std::string& path, const std::string& folder) {
            return path.empty() ? std::string("no file") : folder;
        };
        return ErrorText{"--mount-matrix needs the three axis files from one device folder, but x comes from " +
                         shown(paths.x_path, folders[0]) + ", y from " + shown(paths.y_path, folders[1]) + ", z from " +
                         shown(paths.z_path, folders[2]) + ": choose one folder with --device"};
    }
    const auto found = find_mount_matrix(folders[0]);
    if (!found) {
        return ErrorText{found.error()};
    }
    return found.value().matrix;
}

} // namespace tavo
