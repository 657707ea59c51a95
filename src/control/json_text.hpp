// SPDX-License-Identifier: MIT
// The control socket's JSON as text: compact, one line, and never a throw on
// bytes that are not UTF-8.
#pragma once

#include <string>

namespace tavo {

/// `value` (an nlohmann::json or ordered_json) as compact text, without a
/// line feed; bytes that are not UTF-8 become U+FFFD.
template <class Json> std::string compact_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace tavo
