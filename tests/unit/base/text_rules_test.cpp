// SPDX-License-Identifier: MIT
#include "base/text_rules.hpp"

#include <gtest/gtest.h>

namespace tavo {
namespace {

// The edges of each rule, on both sides: the axis reading refuses what is
// on the wrong side, and the messages escape it byte by byte.
TEST(Utf8, WellFormedUpToEachEdgeAndNotPastIt) {
    const struct {
        std::string_view text;
        bool valid;
    } cases[] = {
        {"", true},
        {"-1000\n", true},
        {"\xc2\x80", true},
        {"\xc1\xbf", false},         // overlong two bytes
        {"\xe0\xa0\x80", true},      // U+0800, the first of three bytes
        {"\xe0\x9f\xbf", false},     // overlong three bytes
        {"\xed\x9f\xbf", true},      // U+D7FF
        {"\xed\xa0\x80", false},     // a surrogate
        {"\xf0\x90\x80\x80", true},  // U+10000
        {"\xf0\x8f\xbf\xbf", false}, // overlong four bytes
        {"\xf4\x8f\xbf\xbf", true},  // U+10FFFF
        {"\xf4\x90\x80\x80", false}, // past U+10FFFF
        {"\xf5\x80\x80\x80", false},
        {"\x80", false},     // a stray continuation byte
        {"\xe2\x82", false}, // cut short
        {"caf\xc3\xa9 \xf0\x9f\x98", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.text), c.valid) << testing::PrintToString(std::string(c.text));
    }
}

} // namespace
} // namespace tavo
