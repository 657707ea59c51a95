// SPDX-License-Identifier: MIT
#include "base/exit.hpp"

#include <gtest/gtest.h>

namespace tavo {
namespace {

// Checks how error text is made fit to print. Quoting wraps text in double quotes and escapes
// quotes, backslashes, control characters and bytes that are not UTF-8, while the milder escaping
// leaves quotes and backslashes alone. The two report functions write such text to standard error
// and return an exit status, and a FatalError joins a step and its cause into one message.
TEST(QuoteErrorText, EscapesExactlyTheListedCharacters) {
    const struct {
        // A std::string, because the NUL case needs its explicit length of 5; built from the bare
        // literal, it would end at the zero byte.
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
        // Bytes that are not UTF-8: a stray continuation byte, a lone lead
        // byte, an overlong form, a surrogate, and a truncated sequence at
        // the very end.
        {"\x80 \xff", "\"\\x{80} \\x{ff}\""},
        {"\xc0\xaf", "\"\\x{c0}\\x{af}\""},
        {"\xed\xa0\x80", "\"\\x{ed}\\x{a0}\\x{80}\""},
        {"\xf0\x9f\x98\x80 \xf0\x9f", "\"\xf0\x9f\x98\x80 \\x{f0}\\x{9f}\""},
        {"\xc2", "\"\\x{c2}\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quote_error_text(c.text), c.quoted) << c.text;
    }
}

TEST(EscapeControlText, EscapesControlsAndBadBytesButNotQuotes) {
    EXPECT_EQ(escape_control_text("say \"a\\b\"\n\x1b[31m\xff caf\xc3\xa9"),
              "say \"a\\b\"\\n\\u{1b}[31m\\x{ff} caf\xc3\xa9");
}

TEST(Reports, AFatalCauseIsEscapedAndAHintIsASecondLine) {
    testing::internal::CaptureStderr();
    // The step's quotes come out bare, while ESC, BEL, the newline and 0xfe in the cause become
    // visible text, so the report stays on one line.
    EXPECT_EQ(report_fatal_error(FatalError("Fixed \"step\"", "peer said \x1b]0;owned\x07\n\xfe")), 101);
    EXPECT_EQ(report_startup_error(ErrorText{"No \"x\"", "try \x1b this"}), 1);
    // Without a hint the second line, the one starting with "tavo:", is left out altogether.
    EXPECT_EQ(report_startup_error(ErrorText{"No hint"}), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Fixed \"step\": peer said \\u{1b}]0;owned\\u{7}\\n\\x{fe}\n"
                                                      "Error: \"No \\\"x\\\"\"\n"
                                                      "tavo: try \\u{1b} this\n"
                                                      "Error: \"No hint\"\n");
}

TEST(FatalError, JoinsStepAndCause) {
    const FatalError error("A hook failed to start.", "No such file or directory");
    EXPECT_STREQ(error.what(), "A hook failed to start.: No such file or directory");
    EXPECT_THROW(fail_with_os_error("Step", ENOENT), FatalError);
    try {
        // EACCES turns into the system's own wording, joined to the step by a colon and a space.
        fail_with_os_error("Step", EACCES);
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "Step: Permission denied");
    }
}

} // namespace
} // namespace tavo
