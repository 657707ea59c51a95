// SPDX-License-Identifier: MIT
#include "sensors/mount_matrix.hpp"

#include "base/number_rules.hpp"
#include "base/sysfs_attribute.hpp"
#include "base/text_rules.hpp"
#include "sensors/udev_properties.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace tavo {

namespace {

// Turns the text of a mount matrix into nine floats and judges whether readings through it can
// serve. mount_matrix_for runs the whole path: it checks that the axis files share a folder,
// find_mount_matrix takes the text from udev or else from these sysfs names in array order, and
// unusable_mount_matrix has the last word. Parsing refuses malformed text only; a well-formed
// matrix that cannot serve is refused later, because that depends on the axis map. Errors travel
// back as text, and the callers add the source.
constexpr std::array<const char*, 3> sysfs_matrix_files{"mount_matrix", "in_accel_mount_matrix", "in_mount_matrix"};

// The readings go through the matrix and are then divided by their length,
// all in floats. IIO channels are at most 32 bits wide: a row whose largest
// entry times 2^31, three times over, still squares below FLT_MAX cannot
// overflow (1e9 leaves room); one whose largest entry is 1e-15 still gives a
// one-count reading a square well inside the normal range (FLT_MIN 1.2e-38).
// Real matrices hold entries near 1.
constexpr double largest_entry = 1e9;
constexpr double smallest_row_entry = 1e-15;
/// Two rows count as parallel when the sine of their angle is below this: a
/// float's own precision, about 6e-8, is not much finer.
constexpr double parallel_sine = 1e-6;

// Gives a row index from 0 to 2; any character other than x or y counts as z.
std::size_t axis_row(char axis) {
    return axis == 'x' ? 0 : axis == 'y' ? 1 : 2;
}

// Returns a view into the caller's text, so that text must outlive it. A line feed is dropped at
// the end only, not at the start.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

/// A number written with digits, not one of the words inf, infinity, nan.
bool is_decimal_number(std::string_view cell) {
    return cell.find_first_of("0123456789") != std::string_view::npos;
}

/// Whether the digits before the exponent hold anything but zeros.
bool has_nonzero_digit(std::string_view cell) {
    // The exponent is cut off so that the 5 of "0e5" does not count; without an exponent the whole
    // cell is searched.
    const std::string_view mantissa = cell.substr(0, cell.find_first_of("eE"));
    return mantissa.find_first_of("123456789") != std::string_view::npos;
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
            // An infinity from a cell with digits, such as 1e39, passes this test and gets the
            // overflow message below; the word inf stops here.
            if (!value || std::isnan(*value) || (std::isinf(*value) && !is_decimal_number(cell))) {
                return ErrorText{quoted + ": \"" + std::string(cell) + "\" is not a decimal number"};
            }
            if (std::isinf(*value)) {
                return ErrorText{quoted + ": \"" + std::string(cell) + "\" overflows single precision"};
            }
            // A cell such as 1e-60 would otherwise turn into 0 unnoticed and change the matrix,
            // while "0.000" is a real zero and passes.
            if (*value == 0.0F && has_nonzero_digit(cell)) {
                return ErrorText{quoted + ": \"" + std::string(cell) + "\" vanishes in single precision"};
            }
            // Elements lie row by row: row 1, column 2 goes to index 5.
            matrix.elements[row * 3 + column] = *value;
            all_zero = all_zero && *value == 0.0F;
        }
        if (all_zero) {
            return ErrorText{quoted + ": row " + std::to_string(row + 1) + " is all zeros"};
        }
    }
    return matrix;
}

// Elements 3 and 6 start a new row and get "; " before them, the others after the first ", ".
std::string format_mount_matrix(const MountMatrix& matrix) {
    std::string text;
    for (std::size_t i = 0; i < 9; ++i) {
        if (i > 0) {
            text += i % 3 == 0 ? "; " : ", ";
        }
        // "+ 0.0F" turns -0 into 0, which reads better and means the same.
        const float value = matrix.elements[i] + 0.0F;
        std::array<char, 32> buffer{};
        // Without a precision, to_chars writes the shortest text that reads back as the same
        // float. That fits well within 32 characters, so the error code is not looked at.
        const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
        text.append(buffer.data(), result.ptr);
    }
    return text;
}

// Expands along the first row. Swapping the first two rows of the identity gives 0 - 1 * (1 * 1 -
// 0) + 0 = -1, a mirror.
float determinant(const MountMatrix& matrix) {
    const auto& m = matrix.elements;
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

std::string real_path(const std::string& folder) {
    // With a null buffer realpath allocates the result itself, so it is copied and then freed
    // below.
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
    // The root keeps its slash: "/a" gives "/", while "/a/b" gives "/a".
    return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

// The first source that holds a matrix settles the matter. A malformed or unreadable one ends the
// search with an error instead of falling through to the next, so a broken description is not
// hidden by a later one.
Expected<FoundMountMatrix> find_mount_matrix(const std::string& folder) {
    const auto property = udev_property(folder, "ACCEL_MOUNT_MATRIX");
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

std::optional<std::string> unusable_mount_matrix(const MountMatrix& matrix, std::array<char, 2> axis_map) {
    const auto& m = matrix.elements;
    const auto largest_in_row = [&m](std::size_t row) {
        return std::max(
            {std::fabs(double{m[row * 3]}), std::fabs(double{m[row * 3 + 1]}), std::fabs(double{m[row * 3 + 2]})});
    };
    // Size is checked for all three rows, since each contributes to the length the readings are
    // divided by; the later tests concern only the two rows axis_map picks.
    for (std::size_t row = 0; row < 3; ++row) {
        if (largest_in_row(row) > largest_entry) {
            return "row " + std::to_string(row + 1) + " is so large that readings overflow in single precision";
        }
    }
    const std::size_t first = axis_row(axis_map[0]);
    const std::size_t second = axis_row(axis_map[1]);
    for (const std::size_t row : {first, second}) {
        if (largest_in_row(row) < smallest_row_entry) {
            return "row " + std::to_string(row + 1) + " is so small that readings vanish in single precision";
        }
    }
    // The decision looks at the plane of these two rows only: parallel rows
    // put every reading on one line through it, so most sides are never met.
    const double a[3] = {m[first * 3], m[first * 3 + 1], m[first * 3 + 2]};
    const double b[3] = {m[second * 3], m[second * 3 + 1], m[second * 3 + 2]};
    const double cross[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    // The length of the cross product is both row lengths times the sine of their angle, so
    // comparing it with their product ignores scale. Rows (1, 0, 0) and (1, 1e-7, 0) give 1e-7
    // against about 1, below 1e-6, and count as parallel; so do opposite rows. The size limits
    // above keep these squares within a double's range.
    const double cross_length = std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]);
    const double lengths =
        std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]) * std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
    if (cross_length < parallel_sine * lengths) {
        return "it is singular: rows " + std::to_string(first + 1) + " and " + std::to_string(second + 1) +
               ", which give the x and y axes the orientation is read from, are parallel, so the screen could never "
               "turn to every side";
    }
    return std::nullopt;
}

Expected<MountMatrix> mount_matrix_for(const AccelerometerPaths& paths, std::array<char, 2> axis_map) {
    const std::array<std::string, 3> folders{folder_of(paths.x_path), folder_of(paths.y_path), folder_of(paths.z_path)};
    // Three empty paths would all give the folder "" and compare equal, hence the extra test of
    // the x path.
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
    if (const auto why = unusable_mount_matrix(found.value().matrix, axis_map)) {
        const std::string& source = found.value().source;
        // A sysfs source already holds the full path after its six-character prefix, so only the
        // prefix is cut off.
        const std::string named =
            source.rfind("sysfs ", 0) == 0 ? source.substr(6) : "udev's ACCEL_MOUNT_MATRIX of " + folders[0];
        return ErrorText{"Unusable mount matrix in " + named + ": \"" + format_mount_matrix(found.value().matrix) +
                         "\": " + *why};
    }
    return found.value().matrix;
}

} // namespace tavo
