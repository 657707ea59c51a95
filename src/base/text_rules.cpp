// SPDX-License-Identifier: MIT
#include "base/text_rules.hpp"

namespace tavo {

// Cuts text into views without copying: "a,,b" gives "a", "" and "b".
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        // For the last piece `at` is npos, and substr cuts the oversized count to what is left.
        pieces.push_back(text.substr(start, at - start));
        if (at == std::string_view::npos) {
            return pieces;
        }
        start = at + 1;
    }
}

} // namespace tavo
