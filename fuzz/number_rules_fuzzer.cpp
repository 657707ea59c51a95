// SPDX-License-Identifier: MIT
// The two number rules of the command line against the C library: the
// whole-number rule against strtoull, the float rule against strtof, each
// behind an independent check of the grammar.
#include "base/number_rules.hpp"
#include "fuzz_support.hpp"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <regex>

namespace {

using tavo::fuzz::property_broken;

bool is_plain_whole_number(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

void check_whole_number(const std::string& text) {
    const std::uint64_t got = tavo::parse_whole_number(text);
    std::uint64_t want = 0;
    if (is_plain_whole_number(text)) {
        errno = 0;
        const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
        want = value; // strtoull saturates too
    }
    if (got != want) {
        property_broken("parse_whole_number gave " + std::to_string(got) + ", strtoull " + std::to_string(want), text);
    }
}

bool is_float_literal(const std::string& text) {
    // The rule as written in the docs, in ECMAScript syntax, case-insensitive
    // for the words.
    static const std::regex grammar(
        R"(^[+-]?((\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?|[iI][nN][fF]([iI][nN][iI][tT][yY])?|[nN][aA][nN])$)");
    return std::regex_match(text, grammar);
}

bool same_float(float a, float b) {
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

void check_float(const std::string& text) {
    const std::optional<float> got = tavo::parse_float(text);
    // std::regex recurses per character; keep the grammar oracle to short texts.
    if (text.size() <= 200) {
        const bool literal = is_float_literal(text);
        if (got.has_value() != literal) {
            property_broken(std::string("parse_float ") + (got ? "accepted" : "refused") + " a text the grammar " +
                                (literal ? "accepts" : "refuses"),
                            text);
        }
    } else if (got && text.find_first_of(" \t\n\r\v\fxXpP()") != std::string::npos) {
        property_broken("parse_float accepted spaces, hexadecimal or nan(...)", text);
    }
    if (got) {
        // strtof is the C library's correctly rounded reading of the same text.
        const float want = std::strtof(text.c_str(), nullptr);
        if (!same_float(*got, want)) {
            property_broken("parse_float differs from strtof", text);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find('\0') != std::string::npos) {
        return 0; // command-line values cannot hold a NUL byte
    }
    check_whole_number(text);
    check_float(text);
    return 0;
}
