// SPDX-License-Identifier: MIT
// Small helpers shared by the fuzz targets: an independent UTF-8 check and a
// way to stop with a readable message when a property breaks.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace tavo::fuzz {

/// Whether `text` is valid UTF-8 by PCRE2's own validator (RFC 3629: no
/// overlong forms, no surrogates, nothing above U+10FFFF). The daemon's
/// checks must agree with it.
inline bool is_utf8_by_pcre2(std::string_view text) {
    static pcre2_code* const anything = [] {
        int error = 0;
        PCRE2_SIZE offset = 0;
        return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(""), 0, PCRE2_UTF, &error, &offset, nullptr);
    }();
    static pcre2_match_data* const data = pcre2_match_data_create(1, nullptr);
    const int result = pcre2_match(anything, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data,
                                   nullptr);
    return result >= 0;
}

/// Prints what broke and aborts, so libFuzzer saves the input as a crash.
[[noreturn]] inline void property_broken(const std::string& what, std::string_view input) {
    std::fprintf(stderr, "property broken: %s\ninput (%zu bytes)\n", what.c_str(), input.size());
    std::abort();
}

} // namespace tavo::fuzz
