// SPDX-License-Identifier: MIT
// The rows of the daemon's own orientation table, looked up by name or
// transform, for unit tests that hand a row to a backend.
#pragma once

#include "base/orientation.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavo::test {

inline const OrientationTable& orientation_rows() {
    return orientation_table();
}

/// The row whose xrandr word is `name` ("normal", "left" ...).
inline const Orientation& row_named(std::string_view name) {
    const auto& table = orientation_rows();
    const auto row = std::find_if(table.begin(), table.end(), [name](const Orientation& r) { return r.name == name; });
    if (row == table.end()) {
        throw std::invalid_argument("no row named " + std::string(name));
    }
    return *row;
}

/// The row whose transform is `transform` (0 to 3).
inline const Orientation& row_with(Transform transform) {
    const auto& table = orientation_rows();
    const auto row = std::find_if(table.begin(), table.end(),
                                  [transform](const Orientation& r) { return r.transform == transform; });
    if (row == table.end()) {
        throw std::invalid_argument("no row with transform " + std::to_string(transform));
    }
    return *row;
}

} // namespace tavo::test
