// SPDX-License-Identifier: MIT
// The text rules several files share: splitting at a separator, and UTF-8
// well-formedness (the axis files, the paths and every message the daemon
// quotes are held to the same one).
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace tavo {

/// Splits at every `separator`, keeping empty pieces; "" gives one empty
/// piece. The pieces point into `text`.
std::vector<std::string_view> split(std::string_view text, char separator);

namespace utf8_detail {
inline bool byte_in(std::string_view text, std::size_t i, unsigned low, unsigned high) {
    if (i >= text.size()) {
        return false;
    }
    const auto byte = static_cast<unsigned char>(text[i]);
    return byte >= low && byte <= high;
}
} // namespace utf8_detail

/// The length of the well-formed UTF-8 sequence that starts at `text[i]` (1
/// for ASCII), or 0 where none does: a stray continuation byte, a sequence
/// cut short, an overlong form, a surrogate or a code point beyond U+10FFFF.
/// Inline: the axis reading runs it on every pass.
inline std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
    using utf8_detail::byte_in;
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xc2 && lead <= 0xdf) {
        return byte_in(text, i + 1, 0x80, 0xbf) ? 2 : 0;
    }
    if (lead >= 0xe0 && lead <= 0xef) {
        const unsigned low = lead == 0xe0 ? 0xa0 : 0x80;
        const unsigned high = lead == 0xed ? 0x9f : 0xbf;
        return byte_in(text, i + 1, low, high) && byte_in(text, i + 2, 0x80, 0xbf) ? 3 : 0;
    }
    if (lead >= 0xf0 && lead <= 0xf4) {
        const unsigned low = lead == 0xf0 ? 0x90 : 0x80;
        const unsigned high = lead == 0xf4 ? 0x8f : 0xbf;
        return byte_in(text, i + 1, low, high) && byte_in(text, i + 2, 0x80, 0xbf) && byte_in(text, i + 3, 0x80, 0xbf)
                   ? 4
                   : 0;
    }
    return 0;
}

/// Whether all of `text` is well-formed UTF-8.
inline bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8_sequence_length(text, i);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

} // namespace tavo
