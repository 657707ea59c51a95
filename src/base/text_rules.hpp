// SPDX-License-Identifier: MIT
// The text rules several files share.
#pragma once

#include <string_view>
#include <vector>

namespace tavo {

/// Splits at every `separator`, keeping empty pieces; "" gives one empty
/// piece. The pieces point into `text`.
std::vector<std::string_view> split(std::string_view text, char separator);

} // namespace tavo
