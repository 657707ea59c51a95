// SPDX-License-Identifier: MIT
#include "base/number_rules.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

namespace tavo {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool equals_ignoring_case(std::string_view text, std::string_view lower_word) {
    return text.size() == lower_word.size() &&
           std::equal(text.begin(), text.end(), lower_word.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

/// Whether `text` (sign already removed) is digits with an optional point and
/// fraction, at least one digit in all, then an optional exponent.
bool is_decimal_literal(std::string_view text) {
    std::size_t i = 0;
    std::size_t digits = 0;
    while (i < text.size() && is_digit(text[i])) {
        ++i;
        ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0) {
        return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        const std::size_t exponent_start = i;
        while (i < text.size() && is_digit(text[i])) {
            ++i;
        }
        if (i == exponent_start) {
            return false;
        }
    }
    return i == text.size();
}

/// What an IIO sensor writes every pass: an optional sign and at most seven
/// digits. A float holds such a number exactly, so this short way gives what
/// from_chars would, for a tenth of the instructions. Absent for other texts.
std::optional<float> small_whole_number(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        text.remove_prefix(1);
    }
    if (text.empty() || text.size() > 7) {
        return std::nullopt;
    }
    std::int32_t value = 0;
    for (const char c : text) {
        if (!is_digit(c)) {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    const auto magnitude = static_cast<float>(value);
    return negative ? -magnitude : magnitude; // "-0" stays a negative zero
}

} // namespace

std::uint64_t parse_whole_number(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit)) {
        return 0;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range) {
        // Beyond 64 bits is "longer than anyone waits", not "no pause".
        return std::numeric_limits<std::uint64_t>::max();
    }
    if (error != std::errc() || end != text.data() + text.size()) {
        return 0;
    }
    return value;
}

[[gnu::hot]] std::optional<float> parse_float(std::string_view text) {
    if (const auto exact = small_whole_number(text)) {
        return exact;
    }
    std::string_view unsigned_part = text;
    if (!unsigned_part.empty() && (unsigned_part.front() == '+' || unsigned_part.front() == '-')) {
        unsigned_part.remove_prefix(1);
    }
    const bool special = equals_ignoring_case(unsigned_part, "inf") ||
                         equals_ignoring_case(unsigned_part, "infinity") || equals_ignoring_case(unsigned_part, "nan");
    if (!special && !is_decimal_literal(unsigned_part)) {
        return std::nullopt;
    }
    // from_chars takes no "+" but is otherwise this grammar, correctly rounded
    // to float and without allocating.
    if (text.front() == '+') {
        text.remove_prefix(1);
    }
    float value = 0.0F;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range) {
        // from_chars leaves the value alone when it overflows or underflows;
        // strtof gives the nearest float (an infinity or a signed zero).
        const std::string copy(text);
        return std::strtof(copy.c_str(), nullptr);
    }
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace tavo
