// SPDX-License-Identifier: MIT
#include "exit.hpp"

#include <gtest/gtest.h>

namespace tavo {
namespace {

TEST(QuoteErrorText, EscapesExactlyTheListedCharacters) {
    const struct {
        std::string text;
        std::string quoted;
    } cases[] = {
        {"Unknown Accelerometer Device", "\"Unknown Accelerometer Device\""},
        {"", "\"\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
        {std::string("nul\0x", 5), "\"nul\\u{0}x\""},
        {"bell\x07 esc\x1b del\x7f", "\"bell\\u{7} esc\\u{1b} del\\u{7f}\""},
        {"c1 \xc2\x85 end", "\"c1 \\u{85} end\""},
        {"caf\xc3\xa9 \xe2\x86\xbb", "\"caf\xc3\xa9 \xe2\x86\xbb\""},
        {"'single' and /slash", "\"'single' and /slash\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quote_error_text(c.text), c.quoted) << c.text;
    }
}

TEST(FatalError, JoinsStepAndCause) {
    const FatalError error("A hook failed to start.", "No such file or directory");
    EXPECT_STREQ(error.what(), "A hook failed to start.: No such file or directory");
    // Proves that the call throws. The try block below would pass silently if nothing were thrown.
    EXPECT_THROW(fail_with_os_error("Step", ENOENT), FatalError);
    try {
        fail_with_os_error("Step", EACCES);
    } catch (const FatalError& e) {
        // The cause is the system's text for the errno value passed in, joined to the step by a
        // colon and a space.
        EXPECT_STREQ(e.what(), "Step: Permission denied");
    }
}

} // namespace
} // namespace tavo
