// SPDX-License-Identifier: MIT
#include "base/number_rules.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace tavo {
namespace {

TEST(WholeNumberRule, ReadsOnlyPlainUnsignedDecimals) {
    const struct {
        const char* text;
        std::uint64_t value;
    } cases[] = {
        {"500", 500},
        {"+250", 250},
        {"0", 0},
        {"007", 7},
        {"18446744073709551615", 18446744073709551615ULL},
        {"18446744073709551616", 18446744073709551615ULL},
        {"+99999999999999999999999999", 18446744073709551615ULL},
        {"-1", 0},
        {"1.5", 0},
        {"", 0},
        {"+", 0},
        {"++1", 0},
        {" 1", 0},
        {"1 ", 0},
        {"0x10", 0},
        {"1e3", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_whole_number(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(FloatRule, AcceptsTheDecimalGrammarInSinglePrecision) {
    const struct {
        const char* text;
        float value;
    } cases[] = {
        {"0.5", 0.5F},
        {"1e-1", 0.1F},
        {"+2", 2.0F},
        {"-3.25", -3.25F},
        {"5.", 5.0F},
        {".5", 0.5F},
        {"9.81", 9.81F},
        {"1E+2", 100.0F},
        {"0.1", 0.1F},
        {"-0", -0.0F},
        {"1e40", std::numeric_limits<float>::infinity()},
        {"-1e40", -std::numeric_limits<float>::infinity()},
        {"1e-50", 0.0F},
        {"INF", std::numeric_limits<float>::infinity()},
        {"-Infinity", -std::numeric_limits<float>::infinity()},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_float(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(*parsed, c.value) << c.text;
        EXPECT_EQ(std::signbit(*parsed), std::signbit(c.value)) << c.text;
    }
    for (const char* nan_text : {"nan", "NaN", "-nan", "+NAN"}) {
        const auto parsed = parse_float(nan_text);
        ASSERT_TRUE(parsed.has_value()) << nan_text;
        EXPECT_TRUE(std::isnan(*parsed)) << nan_text;
    }
    // Rounded once, to the nearest float, not through a double: the text
    // lies just above the midpoint between 1 and the next float, and a
    // double rounds it down onto that midpoint, which a float then rounds to
    // even, 1. (0.1 alone could not tell the two ways apart.)
    EXPECT_EQ(*parse_float("0.100000001490116119384765625"), 0.1F);
    EXPECT_EQ(*parse_float("1.0000000596046447753906250000001"), std::nextafter(1.0F, 2.0F));
}

TEST(FloatRule, RejectsEverythingElse) {
    for (const char* text : {"", "abc", " 0.3", "0.3 ", "9,81", ".", "e5", "1e", "1e+", "0x1p3", "nan(1)", "infin",
                             "--1", "+-1", "1..2", "1.2.3", "inf ", "1_000"}) {
        EXPECT_FALSE(parse_float(text).has_value()) << '"' << text << '"';
    }
}

} // namespace
} // namespace tavo
