// SPDX-License-Identifier: MIT
#include "backends/xorg.hpp"

#include "base/exit.hpp"
#include "base/orientation.hpp"
#include "fake_process_runner.hpp"
#include "test_support.hpp"
#include "xrandr_lines.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>

namespace tavo {
namespace {

using test::FakeProcessRunner;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// The pattern requires this list letter for letter, directly after the optional rotation word, so
// the hand-written lines below match only if they carry exactly this text.
const std::string& rotations = test::xrandr_rotations;

TEST(XrandrLinePattern, EscapesExactlyTheEighteenCharacters) {
    // The gap after "connected " is lazy for a reason: a greedy one would swallow the rotation
    // word, leave the optional group empty, and make every turned screen read as normal. The
    // closing ".+$" asks for at least one character after the list, which an output without a
    // geometry does not have.
    EXPECT_EQ(xrandr_line_pattern("eDP-1"), "^eDP\\-1 connected .*?(normal |inverted |left |right )?"
                                            "\\(normal left inverted right x axis y axis\\) .+$");
    // The C++ literal doubles the backslash, so the string holds eighteen characters, the first of
    // them a backslash.
    const std::string special = "\\.+*?()|[]{}^$#&-~";
    std::string escaped;
    // The expected text is built one character at a time, a backslash before each, so the loop
    // states the escaping rule independently of the function under test.
    for (const char c : special) {
        escaped += std::string("\\") + c;
    }
    // Characters outside the eighteen, among them other punctuation, a tab,
    // a double quote and non-ASCII text, are copied as they are.
    const std::string plain = "aZ09 _/:,;=<>!@%'\"`\t\xc3\xa9";
    // Both groups go through one call, which also shows that escaping the special characters does
    // not disturb the plain ones after them.
    const std::string pattern = xrandr_line_pattern(special + plain);
    // Only the head of the pattern is compared: 1 for "^", then the escaped and the plain text,
    // then 11 for " connected " with its two spaces. The tail does not depend on the name and is
    // checked in full above.
    EXPECT_EQ(pattern.substr(0, 1 + escaped.size() + plain.size() + 11), "^" + escaped + plain + " connected ");
}

// One lookup: the rotation expected for the display in the listing, counted as 0 normal, 1 left, 2
// inverted and 3 right.
struct ListingCase {
    const char* description;
    std::string display;
    std::string listing;
    Transform expected;
};

TEST(RotationFromListing, FirstMatchingLineDecides) {
    // The order of the lines carries the test. DP-1 (inverted) and eDP-10 (left) come first and
    // must be passed over, then eDP-1 appears twice, first right and then left. The answer 3 is
    // possible only if the name is matched whole and the first match wins; a prefix match on
    // eDP-10 or a last match would both give 1.
    const std::string full_listing = "Screen 0: minimum 320 x 200, current 1920 x 1080, maximum 16384 x 16384\n"
                                     "HDMI-1 disconnected " +
                                     rotations +
                                     "\n"
                                     "DP-1 connected 2560x1440+1920+0 inverted " +
                                     rotations +
                                     " 597mm x 336mm\n"
                                     "   2560x1440     59.95*+\n"
                                     "eDP-10 connected 1920x1080+0+0 left " +
                                     rotations + " 309mm x 174mm\n" + test::xrandr_panel_line("eDP-1", "right ") +
                                     "\n"
                                     "   1920x1080     60.01*+  59.97    59.96    59.93\n" +
                                     test::xrandr_panel_line("eDP-1", "left ") + "\n";
    // The word counts only when it stands directly before the list. In "left X axis (normal ..."
    // something stands between them, so the group stays empty and the result is 0, not 1. In the
    // "DP-1.2" case an unescaped dot would match DP-1x2 on the first line and give 1 instead of 2.
    const std::vector<ListingCase> cases{
        {"rotation word left", "eDP-1", test::xrandr_panel_line("eDP-1", "left "), 1},
        {"rotation word inverted", "eDP-1", test::xrandr_panel_line("eDP-1", "inverted "), 2},
        {"rotation word right", "eDP-1", test::xrandr_panel_line("eDP-1", "right "), 3},
        {"rotation word normal", "eDP-1", test::xrandr_panel_line("eDP-1", "normal "), 0},
        {"no rotation word", "eDP-1", test::xrandr_panel_line("eDP-1", ""), 0},
        // Outputs that are not primary have no word before the geometry.
        {"not primary, turned left", "eDP-1", "eDP-1 connected 1920x1080+0+0 left " + rotations + " 309mm x 174mm", 1},
        {"not primary, not turned (Xephyr's line)", "default",
         "default connected 1280x800+0+0 " + rotations + " 0mm x 0mm", 0},
        // A reflection follows the rotation word; a flipped screen has no row.
        {"turned and reflected", "eDP-1", "eDP-1 connected 1920x1080+0+0 left X axis " + rotations + " 309mm x 174mm",
         0},
        {"other outputs and a longer name first, first eDP-1 line wins", "eDP-1", full_listing, 3},
        {"pattern characters stand for themselves", "DP-1.2",
         test::xrandr_panel_line("DP-1x2", "left ") + "\n" + test::xrandr_panel_line("DP-1.2", "inverted "), 2},
        {"carriage return before the newline", "eDP-1", test::xrandr_panel_line("eDP-1", "left ") + "\r\n", 1},
    };
    for (const auto& c : cases) {
        // The listing comes first and the display second, the reverse of their order in the
        // struct. Both are strings, so the compiler would not notice a swap.
        const auto result = rotation_from_listing(c.listing, c.display);
        // The assertion stops the test before value() is called on a result without one. The
        // streamed error() is evaluated only when the assertion fails.
        ASSERT_TRUE(result.has_value()) << c.description << ": " << result.error();
        EXPECT_EQ(result.value(), c.expected) << c.description;
    }
}

TEST(RotationFromListing, NoMatchingLineGivesTheErrorWithTheNameUnescaped) {
    // Each listing misses the pattern in one respect: no line at all, "disconnected", nothing
    // after the list, a character after or before the name, a shorter rotation list, and a dot
    // that must not match "x".
    const std::vector<std::pair<std::string, std::string>> cases{
        {"eDP-1", ""},
        {"eDP-1", "eDP-1 disconnected " + rotations + "\n"},
        // Connected but switched off: no geometry, nothing after the list.
        {"eDP-1", "eDP-1 connected " + rotations + "\n"},
        {"eDP-1", test::xrandr_panel_line("eDP-10", "left ") + "\n" + test::xrandr_panel_line("xeDP-1", "left ")},
        {"eDP-1", "eDP-1 connected primary 1920x1080+0+0 left (normal left inverted right)"},
        {"DP-1.2", test::xrandr_panel_line("DP-1x2", "left ")},
    };
    for (const auto& [display, listing] : cases) {
        const auto result = rotation_from_listing(listing, display);
        ASSERT_FALSE(result.has_value()) << listing;
        // The message must show the name as the user gave it: "DP-1.2", not the escaped "DP\-1\.2"
        // that goes into the pattern.
        EXPECT_EQ(result.error(),
                  "Unable to determine rotation state: display " + display + " not found in xrandr output");
    }
}

TEST(RotationFromListing, TheHintSaysWhatTheListingHasInstead) {
    std::string many_outputs;
    // Ten outputs are two more than a hint names, which gives "DP-8 and 2 more". The indented mode
    // line after each output must not be counted as an output.
    for (int i = 1; i <= 10; ++i) {
        many_outputs += test::xrandr_panel_line("DP-" + std::to_string(i), "") + "\n   1920x1080     60.01*+\n";
    }
    // The display asked for is eDP-1 in every case, so only the listing decides the hint: other
    // outputs are named if eDP-1 has no line, otherwise the hint says what is wrong with its line.
    // An output that is merely switched off gets an empty hint.
    const struct {
        const char* description;
        std::string listing;
        std::string hint;
    } cases[] = {
        {"other outputs, connected or not",
         "Screen 0: minimum 320 x 200, current 1920 x 1080, maximum 16384 x 16384\n" +
             test::xrandr_panel_line("eDP-10", "") + "\n   1920x1080     60.01*+\nHDMI-1 disconnected " + rotations +
             "\n",
         "xrandr lists the outputs eDP-10, HDMI-1; give one of them with --display"},
        {"more outputs than are named", many_outputs,
         "xrandr lists the outputs DP-1, DP-2, DP-3, DP-4, DP-5, DP-6, DP-7, DP-8 and 2 more; give one of them with "
         "--display"},
        {"no output at all", "Screen 0: minimum 320 x 200\n", "xrandr lists no outputs"},
        {"the display, disconnected", "eDP-1 disconnected " + rotations + "\n", "xrandr lists eDP-1 as disconnected"},
        {"the display, without rotations", "eDP-1 connected primary 1920x1080+0+0 309mm x 174mm\n",
         "xrandr lists eDP-1 without rotation support"},
        {"the display, switched off", "eDP-1 connected " + rotations + "\n", ""},
    };
    for (const auto& c : cases) {
        const auto result = rotation_from_listing(c.listing, "eDP-1");
        ASSERT_FALSE(result.has_value()) << c.description;
        EXPECT_EQ(result.error_text().hint, c.hint) << c.description;
    }
}

TEST(RotationFromListing, InvalidUtf8AnywhereIsFatal) {
    // The bad bytes stand after a matching line, before one, and in a listing with no match. The
    // first case matters most: a search that stopped at the match would return 1 and never notice
    // the 0xff behind it. In the second, 0xc3 announces a two-byte character but "(" cannot
    // continue it.
    for (const std::string& listing : std::vector<std::string>{test::xrandr_panel_line("eDP-1", "left ") + "\n\xff\n",
                                                               "\xc3(\n" + test::xrandr_panel_line("eDP-1", "left "),
                                                               "x\xed\xa0\x80y"}) { // an encoded surrogate
        try {
            (void)rotation_from_listing(listing, "eDP-1");
            // Reached only if the call returns normally, with a value or with an error text;
            // invalid output has to throw instead.
            ADD_FAILURE() << "no failure for " << listing;
        } catch (const FatalError& error) {
            // Only the start is compared, because the engine's own explanation after it differs
            // from one kind of bad byte to the next.
            EXPECT_THAT(error.what(), StartsWith("Xrandr output is not valid UTF-8: UTF-8 error: "));
        }
    }
}

TEST(RotationFromListing, ANameThePcre2EngineRefusesIsAnErrorText) {
    // One name is far too long and two are not valid UTF-8, the last one ending in the middle of a
    // character. A name comes from the user, so it gives an error text with a hint, while the same
    // bytes in the listing are fatal.
    for (const std::string& display : {std::string(100000, 'a'), std::string("\xff"), std::string("eDP\xc3")}) {
        const auto result = rotation_from_listing(test::xrandr_panel_line("eDP-1", "") + "\n", display);
        // The size is printed instead of the name, which may be 100000 characters long or hold
        // invalid bytes.
        ASSERT_FALSE(result.has_value()) << display.size();
        EXPECT_THAT(result.error(), StartsWith("Unable to build the pattern for the xrandr output: "));
        EXPECT_EQ(result.error_text().hint, "xrandr lists the outputs eDP-1; give one of them with --display");
    }
    // The offset counts within the pattern, not the name: "^" takes offset 0, so the first byte of
    // the name is at 1. The empty listing shows that this error comes before "not found".
    EXPECT_THAT(rotation_from_listing("", "\xff").error(),
                "Unable to build the pattern for the xrandr output: UTF-8 error: illegal byte (0xfe or 0xff) at "
                "offset 1");
}

class XorgBackendTest : public testing::Test {
protected:
    // Each test gets a new fixture, so the runner starts without recorded commands. Backends use
    // this same object, so failures set or cleared after a backend is built still affect its next
    // command.
    FakeProcessRunner runner;
};

TEST_F(XorgBackendTest, ReadsTheListingOfXrandrWithoutArguments) {
    // HDMI-2 comes first and is turned left, so reading the first output instead of the named one
    // would give 1, not 2.
    runner.outputs[{"xrandr"}] =
        test::xrandr_panel_line("HDMI-2", "left ") + "\n" + test::xrandr_panel_line("HDMI-1", "inverted ") + "\n";
    XorgBackend backend(runner, {}, "HDMI-1");
    const auto result = backend.read_orientation();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result.value(), 2U);
    ASSERT_EQ(runner.invocations.size(), 1U);
    EXPECT_THAT(runner.invocations[0].argv, ElementsAre("xrandr"));
    EXPECT_TRUE(runner.invocations[0].captured);
}

TEST_F(XorgBackendTest, EachOrientationHasItsTouchMatrix) {
    // The nine values are a 3x3 matrix, row by row, applied to touch positions between 0 and 1.
    // For left the rows give x' = 1 - y and y' = x, so a touch at (0.25, 0.5) lands on (0.5,
    // 0.25). The 1 in the third column shifts the result back into the 0 to 1 range after the sign
    // change.
    const struct {
        const char* row;
        std::vector<std::string> matrix;
    } cases[] = {
        {"normal", {"1", "0", "0", "0", "1", "0", "0", "0", "1"}},
        {"left", {"0", "-1", "1", "1", "0", "0", "0", "0", "1"}},
        {"inverted", {"-1", "0", "1", "0", "-1", "1", "0", "0", "1"}},
        {"right", {"0", "1", "0", "-1", "0", "1", "0", "0", "1"}},
    };
    XorgBackend backend(runner, {"Wacom Pen"}, "eDP-1");
    for (const auto& c : cases) {
        // The backend and the runner serve all four cases, so the record is emptied to make index
        // 1 the xinput call of this turn.
        runner.invocations.clear();
        backend.apply_orientation(*orientation_named(c.row));
        ASSERT_EQ(runner.invocations.size(), 2U) << c.row;
        const auto& argv = runner.invocations[1].argv;
        // The first four arguments are the program, "set-prop", the device and the property name;
        // the matrix starts after them.
        EXPECT_EQ(std::vector<std::string>(argv.begin() + 4, argv.end()), c.matrix) << c.row;
    }
}

TEST_F(XorgBackendTest, TurnsTheScreenThenEachTouchscreenInOrder) {
    XorgBackend backend(runner, {"ELAN0732:00 04F3:22E1", "Wacom Pen"}, "eDP-1");
    backend.apply_orientation(Orientation::left);
    ASSERT_EQ(runner.invocations.size(), 3U);
    EXPECT_THAT(runner.invocations[0].argv, ElementsAre("xrandr", "-o", "left"));
    // The device name is a single argument, spaces and colon included. No shell is involved, so
    // nothing is quoted.
    EXPECT_THAT(runner.invocations[1].argv,
                ElementsAre("xinput", "set-prop", "ELAN0732:00 04F3:22E1", "Coordinate Transformation Matrix", "0",
                            "-1", "1", "1", "0", "0", "0", "0", "1"));
    EXPECT_THAT(runner.invocations[2].argv,
                ElementsAre("xinput", "set-prop", "Wacom Pen", "Coordinate Transformation Matrix", "0", "-1", "1", "1",
                            "0", "0", "0", "0", "1"));
    for (const auto& invocation : runner.invocations) {
        EXPECT_TRUE(invocation.captured); // their complaints are summed up by the daemon
        EXPECT_FALSE(invocation.environment.has_value());
    }

    runner.invocations.clear();
    // With no touchscreens configured the turn is the xrandr call alone.
    XorgBackend without_touchscreens(runner, {}, "eDP-1");
    without_touchscreens.apply_orientation(Orientation::normal);
    ASSERT_EQ(runner.invocations.size(), 1U);
    EXPECT_THAT(runner.invocations[0].argv, ElementsAre("xrandr", "-o", "normal"));
}

TEST_F(XorgBackendTest, AListingThatFailsIsAnErrorTextWithStatusAndFirstLine) {
    const struct {
        // The status holds the exit code first and the signal second, followed by what the program
        // wrote to standard error.
        test::FailedRun failure;
        std::string expected;
    } cases[] = {
        {{{1, 0}, "Can't open display \nmore\n"},
         "Unable to determine rotation state: xrandr exited with status 1: Can't open display "},
        {{{0, SIGKILL}, ""}, "Unable to determine rotation state: xrandr was killed by signal 9 (Killed)"},
    };
    for (const auto& c : cases) {
        // A runner for each case keeps one case's failure out of the next.
        FakeProcessRunner failing;
        // The output for the same command would match eDP-1, yet the result must have no value:
        // the failed status decides, not the text.
        failing.outputs[{"xrandr"}] = test::xrandr_panel_line("eDP-1", "left ");
        failing.failures[{"xrandr"}] = c.failure;
        XorgBackend backend(failing, {}, "eDP-1");
        const auto result = backend.read_orientation();
        ASSERT_FALSE(result.has_value()) << c.expected;
        EXPECT_EQ(result.error(), c.expected);
        // There is no usable listing here, so there are no outputs to suggest.
        EXPECT_EQ(result.error_text().hint, "");
    }
}

TEST_F(XorgBackendTest, ATurnXrandrRefusesIsAFailureAndNoTouchscreenFollows) {
    // The key is the beginning of a command: it fails "xrandr -o" with whatever orientation
    // follows, while plain "xrandr" still succeeds.
    runner.failures[{"xrandr", "-o"}] = {{2, 0}, "X Error of failed request:  BadMatch\n  Major opcode\n"};
    XorgBackend backend(runner, {"ELAN0732:00 04F3:22E1"}, "eDP-1");
    EXPECT_EQ(backend.apply_orientation(Orientation::left),
              "the screen did not turn: xrandr -o left exited with status 2: X Error of failed request:  BadMatch");
    // The listing that follows shows the server alive: a refusal, retried.
    ASSERT_EQ(runner.invocations.size(), 2U);
    EXPECT_EQ(runner.invocations[1].argv, std::vector<std::string>{"xrandr"});

    runner.failures.clear();
    EXPECT_EQ(backend.apply_orientation(Orientation::left), std::nullopt);
    // Two commands from the refused turn, then xrandr -o and one xinput. A turn that succeeds is
    // not followed by a listing.
    EXPECT_EQ(runner.invocations.size(), 4U);
}

TEST_F(XorgBackendTest, AFailedTurnIsToldByTheListingThatFollows) {
    // Neither an exit code nor a signal, only the time limit that ran out; this is the status
    // reported as "did not finish within 5 s".
    const ChildStatus limit{0, 0, helper_limit_millis};
    const test::FailedRun refused{{1, 0}, "X Error of failed request:  BadMatch\n"};
    const test::FailedRun unreachable{{1, 0}, "Can't open display :0\n"};
    const test::FailedRun timed_out{limit, ""};
    const std::string refusal =
        "the screen did not turn: xrandr -o left exited with status 1: X Error of failed request:  BadMatch";
    // At most one of failure and fatal is filled in: a turn either returns its failure so that it
    // can be retried, or throws. When it throws, the turn's own message has already gone to
    // standard error, because the exception speaks only of the server.
    struct Case {
        std::optional<test::FailedRun> turn;
        std::optional<test::FailedRun> listing;
        std::string failure; ///< the turn's failure, retried; empty when the run ends
        std::string fatal;   ///< the end of the run; empty when it goes on
        std::string said;    ///< standard error before the end
    };
    const std::vector<Case> cases{
        // Refused by a server that then went: the listing's error is the evidence.
        {refused, unreachable, "", "The X server cannot be reached: xrandr failed: Can't open display :0",
         "tavo: " + refusal + "\n"},
        {unreachable, unreachable, "", "The X server cannot be reached: xrandr failed: Can't open display :0",
         "tavo: the screen did not turn: xrandr -o left exited with status 1: Can't open display :0\n"},
        // A live server that refuses, a slow one, a stopped one: retried. A
        // turn that only ran out of time never ends the run, whatever its
        // listing says (a busy server's may fail now): the next pass tells.
        {refused, std::nullopt, refusal, "", ""},
        {timed_out, std::nullopt, "the screen did not turn: xrandr -o left did not finish within 5 s", "", ""},
        {timed_out, unreachable, "the screen did not turn: xrandr -o left did not finish within 5 s", "", ""},
        {timed_out, timed_out,
         "the screen did not turn: xrandr -o left did not finish within 5 s; the X server does not answer "
         "(xrandr did not finish within 5 s either)",
         "", ""},
    };
    for (const auto& c : cases) {
        FakeProcessRunner failing;
        // Every case sets a turn, so the dereference holds. This longer key must win over the
        // plain "xrandr" key below for the turn command; otherwise the turn would fail with the
        // listing's status.
        failing.failures[{"xrandr", "-o"}] = *c.turn;
        if (c.listing) {
            failing.failures[{"xrandr"}] = *c.listing;
        }
        XorgBackend backend(failing, {"ELAN0732:00 04F3:22E1"}, "eDP-1");
        // Capturing starts before the call and is collected after the catch, so both ways out
        // reach the end of it. GoogleTest allows one capture of standard error at a time, and a
        // case that left it open would abort the next.
        testing::internal::CaptureStderr();
        std::string fatal;
        TurnFailure failure;
        try {
            failure = backend.apply_orientation(Orientation::left);
        } catch (const FatalError& error) {
            fatal = error.what();
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said) << c.fatal << c.failure;
        EXPECT_EQ(fatal, c.fatal);
        EXPECT_EQ(failure.value_or(""), c.failure);
        // No touchscreen follows a screen that did not turn.
        ASSERT_EQ(failing.invocations.size(), 2U) << c.fatal << c.failure;
        // The second command is the listing in every case, even after a turn that ran out of time.
        EXPECT_EQ(failing.invocations[1].argv, std::vector<std::string>{"xrandr"});
    }
}

TEST_F(XorgBackendTest, AFailingTouchscreenIsAWarningOnceUntilItFollowsAgain) {
    XorgBackend backend(runner, {"gone", "present"}, "eDP-1");
    // A touchscreen that fails does not make the turn fail, so nullopt is expected each time and
    // the warning appears only on standard error.
    const auto turn = [&](const char* name) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(backend.apply_orientation(*orientation_named(name)), std::nullopt);
        return testing::internal::GetCapturedStderr();
    };
    runner.failures[{"xinput", "set-prop", "gone"}] = {{1, 0}, "unable to find device gone\n"};
    const std::string warning =
        "tavo: warning: the touchscreen \"gone\" does not follow the screen: xinput exited with status 1: unable to "
        "find device gone\n";
    // Warned on the first failure and silent on the second, because the backend remembers that
    // "gone" is already reported. The memory lasts across turns, so all of them must go through
    // this one backend.
    EXPECT_EQ(turn("left"), warning);
    EXPECT_EQ(turn("normal"), "");
    // Two turns of three commands each: xrandr, "gone" and "present".
    EXPECT_EQ(runner.invocations.size(), 6U); // every turn still tries both
    runner.failures.clear();
    // This success prints nothing but clears the memory, which is why the same failure below is
    // announced again.
    EXPECT_EQ(turn("left"), "");
    runner.failures[{"xinput", "set-prop", "gone"}] = {{1, 0}, "unable to find device gone\n"};
    EXPECT_EQ(turn("right"), warning);
}

TEST_F(XorgBackendTest, ProgramsThatCannotRunEndWithTheirStepsMessage) {
    // A missing program cannot be started, and an unwaitable one starts but its status cannot be
    // collected. Either one throws, even for xinput, whereas an xinput that runs and exits with an
    // error only causes a warning.
    struct Case {
        std::set<std::string> missing;
        std::set<std::string> unwaitable;
        bool reading;
        std::string expected;
        // Counts the attempt that fails too: 1 when xrandr fails, 2 when xrandr works and xinput
        // fails for the first touchscreen.
        std::size_t commands_run;
    };
    const std::vector<Case> cases{
        {{"xrandr"}, {}, true, "Xrandr get outputs command failed to start: No such file or directory", 1},
        {{"xrandr"}, {}, false, "Xrandr rotate command failed to start: No such file or directory", 1},
        {{}, {"xrandr"}, false, "Xrandr rotate command wait failed: No child processes", 1},
        {{"xinput"}, {}, false, "Xinput rotate command failed to start: No such file or directory", 2},
        {{}, {"xinput"}, false, "Xinput rotate command wait failed: No child processes", 2},
    };
    for (const auto& c : cases) {
        FakeProcessRunner failing;
        failing.missing = c.missing;
        failing.unwaitable = c.unwaitable;
        XorgBackend backend(failing, {"first", "second"}, "eDP-1");
        try {
            if (c.reading) {
                (void)backend.read_orientation();
            } else {
                backend.apply_orientation(Orientation::right);
            }
            ADD_FAILURE() << "no failure, expected " << c.expected;
        } catch (const FatalError& error) {
            EXPECT_EQ(error.what(), c.expected);
        }
        // The first failure ends the operation: the second touchscreen is never tried.
        EXPECT_EQ(failing.invocations.size(), c.commands_run) << c.expected;
    }
}

/// Xvfb, and Xephyr as its client, each on a display number the server picks
/// itself (-displayfd), stopped with SIGTERM so they remove their sockets.
class NestedXServer {
public:
    // The order is fixed: Xephyr needs the number Xvfb chose for its DISPLAY. If Xvfb reports
    // none, Xephyr is not started and both display names stay empty, which the test sees through
    // display().
    NestedXServer() {
        outer_ = start({"Xvfb", "-displayfd", "2", "-nolisten", "tcp", "-screen", "0", "1280x800x24"}, {});
        if (outer_display_ = display_number(*outer_); outer_display_.empty()) {
            return;
        }
        inner_ = start({"Xephyr", "-displayfd", "2", "-nolisten", "tcp", "-screen", "1280x800"},
                       {"DISPLAY=:" + outer_display_});
        inner_display_ = display_number(*inner_);
    }
    ~NestedXServer() {
        // Xephyr goes first because it is a client of Xvfb and would lose its connection if Xvfb
        // ended before it. Either pointer can be null, as inner_ is when the constructor returned
        // early.
        for (auto* server : {inner_.get(), outer_.get()}) {
            if (server != nullptr) {
                server->send_signal(SIGTERM);
                (void)server->wait(std::chrono::seconds(10));
            }
        }
    }
    NestedXServer(const NestedXServer&) = delete;
    NestedXServer& operator=(const NestedXServer&) = delete;

    /// ":N" of Xephyr, or empty when a server did not come up.
    [[nodiscard]] std::string display() const { return inner_display_.empty() ? "" : ":" + inner_display_; }
    [[nodiscard]] std::string diagnostics() const {
        return "Xvfb: " + (outer_ ? outer_->err_so_far() : "") + "\nXephyr: " + (inner_ ? inner_->err_so_far() : "");
    }

private:
    static std::unique_ptr<test::RunningProcess> start(std::vector<std::string> argv, std::vector<std::string> env) {
        // Both servers get PATH; only Xephyr's list also holds a DISPLAY.
        env.emplace_back("PATH=/usr/bin:/bin");
        return std::make_unique<test::RunningProcess>(test::Command{std::move(argv), std::move(env)});
    }
    // The server writes the number it chose, alone on a line, to descriptor 2
    // among its other messages.
    static std::string display_number(const test::RunningProcess& server) {
        // The newline after the digits is required, so a number read halfway is not taken: "1" is
        // refused until "12" and its newline have arrived. Group 2 is the number without the line
        // break before it.
        const std::regex number_line("(^|\n)([0-9]+)\n");
        std::smatch found;
        // Declared outside the lambda because the match holds iterators into this string; with a
        // local string they would dangle by the time the number is read below. Each poll replaces
        // the text and searches it again.
        std::string err;
        // Written once the server is ready, after compiling its keymap:
        // seconds on a loaded machine.
        test::wait_until(
            [&] {
                err = server.err_so_far();
                return std::regex_search(err, found, number_line);
            },
            std::chrono::seconds(60));
        // A search that fails leaves the match empty, so a server that stays silent until the time
        // runs out gives an empty string rather than an exception.
        return found.empty() ? "" : found[2].str();
    }

    std::unique_ptr<test::RunningProcess> outer_;
    std::unique_ptr<test::RunningProcess> inner_;
    std::string outer_display_;
    std::string inner_display_;
};

// Xephyr prints a real listing whose output, "default", is neither primary
// nor turned. (Turning Xephyr crashes it here, so there is no rotated
// listing to read.)
TEST(RealXephyr, XorgBackendReadsTheRealListingOfXrandr) {
    if (!std::filesystem::exists("/usr/bin/Xvfb") || !std::filesystem::exists("/usr/bin/Xephyr")) {
        GTEST_SKIP() << "Xvfb or Xephyr is not installed (Debian packages xvfb, xserver-xephyr)";
    }
    // Declared before everything that talks to it, so the servers run until the end of the test.
    const NestedXServer server;
    ASSERT_NE(server.display(), "") << "the X servers did not start\n" << server.diagnostics();

    test::ScopedEnvironment environment;
    // The backend passes no environment of its own to xrandr, so the display has to be set for
    // this whole process, and before the first command.
    environment.set("DISPLAY", server.display());
    SystemProcessRunner runner;
    // xrandr also complains about gamma on standard error: captured and dropped.
    const std::string listing = runner.capture({"xrandr"}, "xrandr");
    XorgBackend backend(runner, {}, "default");
    const auto rotation = backend.read_orientation();

    // The newlines on both sides make this a whole line of the listing. It is compared separately
    // from the rotation, so a change in xrandr's format shows up here rather than only as a failed
    // lookup.
    EXPECT_THAT(listing, HasSubstr("\ndefault connected 1280x800+0+0 " + rotations + " 0mm x 0mm\n"));
    EXPECT_THAT(listing, Not(HasSubstr("gamma")));
    ASSERT_TRUE(rotation.has_value()) << rotation.error();
    EXPECT_EQ(rotation.value(), 0U);
}

} // namespace
} // namespace tavo
