// SPDX-License-Identifier: MIT
// Reading one small sysfs attribute (name, label, modalias, mount_matrix)
// where its absence is an answer, not a failure.
#pragma once

#include "base/tavo.hpp"

#include <optional>
#include <string>

namespace tavo {

/// The text of the file at `path` with trailing line feeds removed, at most
/// the first 4096 bytes (a sysfs attribute is at most a page). Absent when
/// the file does not exist; an error text "<path>: <OS error>" when it exists
/// but cannot be read.
Expected<std::optional<std::string>> read_attribute(const std::string& path);

} // namespace tavo
