// SPDX-License-Identifier: MIT
#include "base/settings.hpp"

#include "test_support.hpp"

#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <regex>
#include <set>
#include <variant>

namespace tavo {
namespace {

// Runs the command-line parser on made-up arguments and checks which of three results comes back:
// Settings, an ErrorText for a value refused at startup, or an ExitNow with a status and output.
// The helpers add the program name and unpack the result, so a test gives only the options. The
// later tests take option_table as the reference and compare the help, the manual page and the
// shell completions with it, after cutting each text down to the part that declares options.
ParseResult parse(std::vector<std::string> args) {
    args.insert(args.begin(), "tavo");
    std::vector<const char*> argv;
    for (const auto& arg : args) {
        // The pointers refer into args, so they are taken only after the insert above, which may
        // move the strings. args lives until the parser returns.
        argv.push_back(arg.c_str());
    }
    return parse_command_line(static_cast<int>(argv.size()), argv.data());
}

// Uses EXPECT because a fatal ASSERT returns without a value and does not compile in a function
// that returns one. After a failure the caller goes on with default settings, so further
// expectations may fail as well.
Settings parse_ok(std::vector<std::string> args) {
    auto result = parse(std::move(args));
    EXPECT_TRUE(std::holds_alternative<Settings>(result));
    if (auto* settings = std::get_if<Settings>(&result)) {
        return std::move(*settings);
    }
    return {};
}

// Both streams are captured so that nothing the parser prints lands in the test log. A result that
// is not ExitNow gives -1, so a startup error cannot pass for the parser's own exit with 2.
int exit_status_of(std::vector<std::string> args) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const auto result = parse(std::move(args));
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    const auto* exit_now = std::get_if<ExitNow>(&result);
    return exit_now != nullptr ? exit_now->status : -1;
}

// A text with n commas gives n + 1 pieces, so even the empty text gives one. Spaces are kept and
// quotes have no meaning: a hook command that contains a comma is cut in two.
TEST(SplitCommas, KeepsEveryPiece) {
    using V = std::vector<std::string>;
    EXPECT_EQ(split_commas("a,b"), (V{"a", "b"}));
    EXPECT_EQ(split_commas("a,,b"), (V{"a", "", "b"}));
    EXPECT_EQ(split_commas(",a,"), (V{"", "a", ""}));
    EXPECT_EQ(split_commas("a, b"), (V{"a", " b"}));
    EXPECT_EQ(split_commas("echo 'x,y'"), (V{"echo 'x", "y'"}));
    EXPECT_EQ(split_commas(""), (V{""}));
}

TEST(CommandLine, DefaultsWithoutOptions) {
    const Settings s = parse_ok({});
    EXPECT_FALSE(s.oneshot);
    EXPECT_EQ(s.sleep_millis, 500U);
    EXPECT_EQ(s.device, "/sys/bus/iio/devices/iio:device*");
    EXPECT_EQ(s.display, "eDP-1");
    EXPECT_TRUE(s.touchscreens.empty());
    EXPECT_EQ(s.threshold, 0.5F);
    EXPECT_FALSE(s.invert_x || s.invert_y || s.invert_z || s.disable_keyboard);
    EXPECT_EQ(s.axis_map, (std::array<char, 2>{'x', 'y'}));
    EXPECT_FALSE(s.normalization_factor.has_value());
    EXPECT_TRUE(s.before_hooks.empty());
    EXPECT_TRUE(s.after_hooks.empty());
    EXPECT_FALSE(s.mount_matrix || s.list_sensors || s.calibrate);
    EXPECT_EQ(s.settle_millis, 0U);
}

// --calibrate is parsed on its own because the parser refuses it next to --list-sensors.
TEST(CommandLine, ReadsTheSensorOptions) {
    const Settings s = parse_ok({"--mount-matrix", "--settle", "1000", "--list-sensors"});
    EXPECT_TRUE(s.mount_matrix && s.list_sensors);
    EXPECT_FALSE(s.calibrate);
    EXPECT_EQ(s.settle_millis, 1000U);
    EXPECT_TRUE(parse_ok({"--calibrate"}).calibrate);
    // --settle takes --sleep's number rule.
    EXPECT_EQ(parse_ok({"--settle", "+20"}).settle_millis, 20U);
    // Not cut down to 1: a text that is no whole number counts as 0.
    EXPECT_EQ(parse_ok({"--settle=1.5"}).settle_millis, 0U);
}

// Here -h takes hooks and is not a short form of --help, and -1000 after -n is read as its value
// although it starts with a dash.
TEST(CommandLine, ReadsEveryOption) {
    const Settings s = parse_ok({"-O",    "-s",     "+250",        "--device", "/tmp/iio:device3",
                                 "-d",    "DP-1.2", "-t",          "1e-1",     "-X",
                                 "-Y",    "-Z",     "--invert-xy", "zx",       "-n",
                                 "-1000", "-k",     "-b",          "a,,b",     "-h",
                                 "x, y"});
    EXPECT_TRUE(s.oneshot);
    EXPECT_EQ(s.sleep_millis, 250U);
    EXPECT_EQ(s.device, "/tmp/iio:device3");
    EXPECT_EQ(s.display, "DP-1.2");
    // Exact comparison works because the text is rounded straight to the nearest float, as the
    // literal is.
    EXPECT_EQ(s.threshold, 0.1F);
    EXPECT_TRUE(s.invert_x && s.invert_y && s.invert_z && s.disable_keyboard);
    EXPECT_EQ(s.axis_map, (std::array<char, 2>{'z', 'x'}));
    EXPECT_EQ(s.normalization_factor, -1000.0F);
    EXPECT_EQ(s.before_hooks, (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(s.after_hooks, (std::vector<std::string>{"x", " y"}));
}

// A bad --sleep becomes 0, not the default 500, and one too large stops at the highest 64-bit
// value. A threshold that is no number or not finite goes back to the default 0.5; "1e39" belongs
// here because it overflows a float to infinity.
TEST(CommandLine, BadNumbersFallBackSilently) {
    EXPECT_EQ(parse_ok({"--sleep", "-1"}).sleep_millis, 0U);
    EXPECT_EQ(parse_ok({"--sleep", "1.5"}).sleep_millis, 0U);
    EXPECT_EQ(parse_ok({"--sleep", ""}).sleep_millis, 0U);
    EXPECT_EQ(parse_ok({"--sleep", "99999999999999999999"}).sleep_millis, UINT64_MAX);
    for (const char* threshold : {"abc", " 0.3", "nan", "-inf", "1e39"}) {
        EXPECT_EQ(parse_ok({"--threshold", threshold}).threshold, 0.5F) << threshold;
    }
    EXPECT_EQ(parse_ok({"--normalization-factor=9.81"}).normalization_factor, 9.81F);
    // Tiny and negative, but still not zero as a float, so it is accepted.
    EXPECT_EQ(parse_ok({"-n", "-1e-30"}).normalization_factor, -1e-30F);
}

// Each word is one name, spaces included. The list ends at the first word that is an option, so
// --oneshot still takes effect.
TEST(CommandLine, TouchscreenTakesWordsUpToTheNextOption) {
    const Settings s = parse_ok({"--touchscreen", "Wacom HID 5256 Finger", "ELAN0732:00 04F3:22E1", "--oneshot"});
    EXPECT_EQ(s.touchscreens, (std::vector<std::string>{"Wacom HID 5256 Finger", "ELAN0732:00 04F3:22E1"}));
    EXPECT_TRUE(s.oneshot);
}

// No default steps in here, unlike for an unreadable threshold. The check is on the float, not the
// text: "1e39" has become infinity and "1e-50" has become 0, so both are refused.
TEST(CommandLine, BadFactorIsAStartupError) {
    // A factor that is not finite, or is 0, would leave no usable sample.
    for (const char* factor : {"9,81", "", "abc", "nan", "-inf", "1e39", "0", "-0.0", "1e-50"}) {
        const auto result = parse({"-n", factor});
        const auto* error = std::get_if<ErrorText>(&result);
        ASSERT_NE(error, nullptr) << factor;
        EXPECT_EQ(error->text, "The argument 'normalization-factor' is no valid float literal");
    }
}

// Only finite numbers outside the range end here; unreadable ones fall back to 0.5. A distance
// must be strictly below the threshold, so 0 matches nothing, while above 1 even a device lying
// flat, at distance 1 from each orientation, would match.
TEST(CommandLine, AThresholdThatCanNeverWorkIsAStartupError) {
    for (const char* threshold : {"5", "1.0001", "0", "-0", "-0.3", "1e-50"}) {
        const auto result = parse({"--threshold", threshold});
        const auto* error = std::get_if<ErrorText>(&result);
        ASSERT_NE(error, nullptr) << threshold;
        EXPECT_EQ(error->text, "The argument 'threshold' must be above 0 and at most 1, not " + std::string(threshold));
    }
    for (const auto& [text, value] : {std::pair{"1", 1.0F}, {"1e-3", 1e-3F}, {"0.999", 0.999F}}) {
        EXPECT_EQ(parse_ok({"--threshold", text}).threshold, value) << text;
    }
}

TEST(CommandLine, OrientationsAndHome) {
    using Allowed = std::array<bool, 4>; // by transform: normal, left, inverted, right
    EXPECT_EQ(parse_ok({}).orientations, (Allowed{true, true, true, true}));
    EXPECT_EQ(parse_ok({}).home, Orientation::normal);
    // The slots are indexed by transform, so the order of the words has no effect: normal, left
    // and right set 0, 1 and 3 and leave 2, inverted, off.
    EXPECT_EQ(parse_ok({"--orientations", "normal,left,right"}).orientations, (Allowed{true, true, false, true}));
    EXPECT_EQ(parse_ok({"--orientations=right,left"}).orientations, (Allowed{false, true, false, true}));
    EXPECT_EQ(parse_ok({"--orientations", "inverted"}).orientations, (Allowed{false, false, true, false}));
    // --home is refused without --tablet-mode-only, so the two are given together throughout.
    EXPECT_EQ(parse_ok({"--tablet-mode-only", "--home", "right"}).home, Orientation::right);
    EXPECT_EQ(parse_ok({"--tablet-mode-only", "--home", "left"}).home, Orientation::left);

    // The last argument of each row is the value under test. An empty list has a message of its
    // own, while a trailing comma leaves an empty piece that is reported as ''. Words must match
    // exactly, and a repeated one is an error rather than being merged.
    const struct {
        std::vector<std::string> args;
        const char* text;
    } errors[] = {
        {{"--orientations", ""},
         "The argument 'orientations' names no orientation: give one or more of normal, left, inverted or right, "
         "separated by commas"},
        {{"--orientations", "normal,up"}, "The argument 'orientations' has 'up', not normal, left, inverted or right"},
        {{"--orientations", "normal,"}, "The argument 'orientations' has '', not normal, left, inverted or right"},
        {{"--orientations", "Normal"}, "The argument 'orientations' has 'Normal', not normal, left, inverted or right"},
        {{"--orientations", "90"}, "The argument 'orientations' has '90', not normal, left, inverted or right"},
        {{"--orientations", "left,right,left"}, "The argument 'orientations' names 'left' twice"},
        {{"--tablet-mode-only", "--home", "270"}, "The argument 'home' is '270', not normal, left, inverted or right"},
        {{"--tablet-mode-only", "--home", ""}, "The argument 'home' is '', not normal, left, inverted or right"},
    };
    for (const auto& c : errors) {
        const auto result = parse(c.args);
        const auto* error = std::get_if<ErrorText>(&result);
        ASSERT_NE(error, nullptr) << c.args.back();
        EXPECT_EQ(error->text, c.text);
    }
    // Given twice is the parser's, as for every single-value option.
    EXPECT_EQ(exit_status_of({"--tablet-mode-only", "--home", "left", "--home", "right"}), 2);
    // No value at all is the parser's error with status 2; an empty value gets through the parser
    // and is refused with an ErrorText.
    EXPECT_EQ(exit_status_of({"--orientations"}), 2);
}

TEST(CommandLine, TabletModeSourceAndHingeAngles) {
    const Settings defaults = parse_ok({"--tablet-mode-only"});
    EXPECT_EQ(defaults.tablet_mode_source, TabletModeSource::automatic);
    EXPECT_EQ(defaults.hinge_enter_degrees, 200.0F);
    EXPECT_EQ(defaults.hinge_exit_degrees, 160.0F);
    for (const auto& [word, source] : {std::pair{"auto", TabletModeSource::automatic},
                                       {"switch", TabletModeSource::tablet_switch},
                                       {"hinge", TabletModeSource::hinge},
                                       {"pair", TabletModeSource::pair},
                                       {"manual", TabletModeSource::manual}}) {
        // Checked in both directions, so the word the option accepts and the name given back for a
        // source stay the same.
        EXPECT_EQ(parse_ok({"--tablet-mode-only", "--tablet-mode-source", word}).tablet_mode_source, source);
        EXPECT_EQ(tablet_mode_source_name(source), word);
    }
    // The angle to enter comes first, then the one to exit. Fractions and a plus sign are allowed.
    const Settings angles = parse_ok({"--tablet-mode-only", "--hinge-angles", "190.5,+170"});
    EXPECT_EQ(angles.hinge_enter_degrees, 190.5F);
    EXPECT_EQ(angles.hinge_exit_degrees, 170.0F);
    EXPECT_EQ(parse_hinge_angles("359.5,0.5"), (std::pair{359.5F, 0.5F}));
    // No angle is above 360 or below 0: with those, tablet mode would never
    // begin, or never end.
    for (const char* text : {"360,0", "360,160", "200,0", "200,-0", "160,200", "200,200", "361,160", "200,-1", "200",
                             "200,160,120", "200;160", "200, 160", "nan,160", "inf,160", ""}) {
        // Each text goes through the function and through the command line, so both must refuse
        // the same ones. The limits are strict: equal angles, 0 and 360 all fail, and so does a
        // space after the comma.
        EXPECT_EQ(parse_hinge_angles(text), std::nullopt) << text;
        const auto result = parse({"--tablet-mode-only", "--hinge-angles", text});
        const auto* error = std::get_if<ErrorText>(&result);
        ASSERT_NE(error, nullptr) << text;
        EXPECT_EQ(error->text, "The argument 'hinge-angles' must be ENTER,EXIT in degrees with 0 < EXIT < ENTER < "
                               "360, not " +
                                   std::string(text));
    }
}

TEST(CommandLine, HelpAndVersionEndWithSuccess) {
    EXPECT_EQ(exit_status_of({"--help"}), 0);
    EXPECT_EQ(exit_status_of({"--version"}), 0);
    // --version wins over a factor that would otherwise be a startup error.
    EXPECT_EQ(exit_status_of({"-V", "-n", "9,81"}), 0);
}

// Each row must end in ExitNow with 2; an ErrorText would show up as -1. The rows cover options
// given twice, also once by each of their names (--beforehooks and -b), missing values, where a
// following option is not taken as the value, unknown words, and options that exclude or need
// another.
TEST(CommandLine, ParseErrorsExitWithTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {"--oneshot", "--oneshot"},
        {"-O", "-O"},
        {"-k", "-k"},
        {"--sleep", "1", "--sleep", "2"},
        {"-i", "a", "-i", "b"},
        {"--invert-xy", "xx"},
        {"--invert-xy", "XY"},
        {"-h"},
        {"--hooks", "--oneshot"},
        {"-d", "-O"},
        {"--nope"},
        {"positional"},
        {"-x"},
        {"--oneshot=1"},
        {"--touchscreen"},
        {"--beforehooks", "a", "-b", "b"},
        {"--list-sensors", "--calibrate"},
        {"--mount-matrix", "--mount-matrix"},
        {"--settle"},
        {"--settle", "--oneshot"},
        {"--calibrate=1"},
        // Without the mode they would do nothing.
        {"--tablet-mode-source", "hinge"},
        {"--hinge-angles", "200,160"},
        {"--home", "left"},
        {"--tablet-mode-only", "--tablet-mode-source", "lid"},
        {"--tablet-mode-only", "--tablet-mode-source"},
    };
    for (const auto& args : cases) {
        EXPECT_EQ(exit_status_of(args), 2) << testing::PrintToString(args);
    }
}

// Fixes the order in which values are checked, so that a command line with several mistakes gives
// a predictable message.
TEST(CommandLine, OfSeveralWrongValuesTheSameOneIsToldAsAlways) {
    // Each line drops the value told by the line before.
    const std::vector<std::string> wrong = {"-t", "5", "--orientations", "up", "--home", "up", "--hinge-angles", "1,2",
                                            "-n", "0"};
    // Parallel to the list above: entry i here belongs to the pair at 2 * i there.
    const std::vector<std::string> told = {"'threshold'", "'orientations'", "'home'", "'hinge-angles'",
                                           "'normalization-factor'"};
    for (std::size_t first = 0; first < told.size(); ++first) {
        // With first = 2 the arguments start at index 4, --home, so 'home' must be the one
        // reported although the hinge angles and the factor are wrong too.
        std::vector<std::string> args(wrong.begin() + static_cast<std::ptrdiff_t>(2 * first), wrong.end());
        // Needed in every round: without it --home and --hinge-angles would end in the parser's
        // exit and not in an ErrorText.
        args.emplace_back("--tablet-mode-only");
        const auto result = parse(args);
        const auto* error = std::get_if<ErrorText>(&result);
        ASSERT_NE(error, nullptr) << testing::PrintToString(args);
        EXPECT_NE(error->text.find(told[first]), std::string::npos) << error->text;
    }
}

/// Every form a row's names give: "-s,--sleep" is -s and --sleep.
std::set<std::string> forms_of_table() {
    std::set<std::string> forms;
    for (const OptionRow& row : option_table()) {
        for (const std::string& form : split_commas(row.names)) {
            forms.insert(form);
        }
    }
    return forms;
}

/// The option forms a text names, as whole words.
std::set<std::string> option_forms_in(const std::string& text) {
    // The character before the dashes must not be a letter, digit, underscore or dash, so "-mode"
    // inside "tablet-mode" does not count. A letter must follow the dashes, which leaves out
    // numbers such as -1000. Only the captured group, without that leading character, is kept.
    static const std::regex form(R"((?:^|[^A-Za-z0-9_-])(--?[A-Za-z][A-Za-z-]*))");
    std::set<std::string> forms;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), form); it != std::sregex_iterator(); ++it) {
        forms.insert((*it)[1]);
    }
    return forms;
}

TEST(OptionTable, TheHelpShowsEveryRowInOrderWithItsTextAndNoOtherOption) {
    const auto result = parse({"--help"});
    const auto* help = std::get_if<ExitNow>(&result);
    ASSERT_NE(help, nullptr);
    std::set<std::string> listed;
    std::istringstream lines(help->output);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("  -")) {
            // Takes the text from the dash to the next space. In "  -s,--sleep " that space is at
            // 12, so 10 characters are taken. A line with no further space is taken to its end.
            const std::string first = line.substr(2, line.find(' ', 2) - 2);
            for (const std::string& form : split_commas(first)) {
                listed.insert(form);
            }
        }
    }
    EXPECT_EQ(listed, forms_of_table());
    // Each search starts just after the previous heading's start, so a row listed too early is not
    // found and the order is checked along the way.
    std::size_t at = 0;
    for (const OptionRow& row : option_table()) {
        std::string heading = "\n  " + std::string(row.names);
        if (!row.value_name.empty()) {
            heading += " " + std::string(row.value_name);
        }
        const std::size_t found = help->output.find(heading, at);
        ASSERT_NE(found, std::string::npos) << "not in order: " << heading;
        // Its text on its own line or the next.
        const std::size_t text = help->output.find(row.help, found);
        // found is the line break before the heading. The inner search gives the end of the
        // heading's line and the outer one the end of the line below it. A help text that is
        // missing gives npos, the largest value, and so fails the comparison.
        const std::size_t two_lines_on = help->output.find('\n', help->output.find('\n', found + 1) + 1);
        EXPECT_LT(text, two_lines_on) << row.names;
        at = found + 1;
    }
}

/// The options tavo(1) describes: the headings of its OPTIONS section.
std::string manual_headings(const std::string& page) {
    // The page writes its dashes as "\-"; they become plain ones before anything is searched.
    const std::string text = std::regex_replace(page, std::regex(R"(\\-)"), "-");
    const std::size_t start = text.find("\n.SH OPTIONS\n");
    // Starts one further on so that it does not find the OPTIONS heading again. If no section
    // follows, the text runs to the end of the page.
    const std::size_t end = text.find("\n.SH ", start + 1);
    std::string headings;
    std::istringstream lines(text.substr(start, end - start));
    for (std::string line; std::getline(lines, line);) {
        // The second getline moves on to the line after .TP, which is the heading. Body text is
        // skipped, so options mentioned there do not count.
        if (line == ".TP" && std::getline(lines, line)) {
            headings += line + "\n";
        }
    }
    return headings;
}

/// bash: the words of the `options` array.
std::string bash_options(const std::string& script) {
    const std::size_t start = script.find("local -a options=(");
    // 18 is the length of the searched text, so the result starts right after the opening bracket.
    // It ends at the first closing one, so the array itself must not contain any.
    return script.substr(start + 18, script.find(')', start) - start - 18);
}

/// zsh: the option words given to _arguments (after its own flags, on its
/// first line), without their descriptions.
std::string zsh_options(const std::string& script) {
    const std::string words = script.substr(script.find('\n', script.find("_arguments")));
    // Descriptions in square brackets may mention other options, which would be counted as
    // offered.
    return std::regex_replace(words, std::regex(R"(\[[^\]]*\])"), "");
}

/// fish: each `complete -c tavo` line's -s and -l, outside its quoted
/// condition, description and values (and outside comments).
std::string fish_options(const std::string& script) {
    // Comments go before the quoted parts: an apostrophe in a comment would otherwise pair with a
    // later quote and swallow the code between them. "$1" puts the line break back, so lines stay
    // apart.
    const std::string code = std::regex_replace(script, std::regex(R"((^|\n)#[^\n]*)"), "$1");
    const std::string unquoted = std::regex_replace(code, std::regex(R"('[^']*'|"[^"]*")"), "");
    std::string forms;
    std::istringstream lines(unquoted);
    static const std::regex flag(R"( -([sl]) ([A-Za-z][A-Za-z-]*))");
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("complete -c tavo ")) {
            continue;
        }
        for (auto it = std::sregex_iterator(line.begin(), line.end(), flag); it != std::sregex_iterator(); ++it) {
            // "-s s -l sleep" becomes " -s --sleep". The space in front keeps the forms apart for
            // option_forms_in.
            forms += ((*it)[1] == "s" ? " -" : " --") + (*it)[2].str();
        }
    }
    return forms;
}

TEST(OptionTable, TheManualPageAndTheThreeCompletionsNameEveryOptionAndNoOther) {
    const std::filesystem::path packaging = std::filesystem::path(TAVO_SOURCE_DIR) / "packaging";
    const std::string headings = manual_headings(test::read_file(packaging / "tavo.1"));
    const struct {
        const char* what;
        std::string forms;
    } documents[] = {
        {"tavo(1)", headings},
        {"the bash completion", bash_options(test::read_file(packaging / "completions/tavo.bash"))},
        {"the zsh completion", zsh_options(test::read_file(packaging / "completions/_tavo"))},
        {"the fish completion", fish_options(test::read_file(packaging / "completions/tavo.fish"))},
    };
    for (const auto& document : documents) {
        // Comparing whole sets catches both an option the document lacks and one it names that the
        // table does not have.
        EXPECT_EQ(option_forms_in(document.forms), forms_of_table()) << document.what;
    }
    // tavo(1) names each value as the help does.
    std::istringstream lines(headings);
    for (std::string line; std::getline(lines, line);) {
        for (const OptionRow& row : option_table()) {
            // Takes everything from the first "--" on, so a row must have a long form and list it
            // last; with none, substr throws.
            const std::string long_form = std::string(row.names.substr(row.names.find("--")));
            if (option_forms_in(line).contains(long_form)) {
                // An option without a value has an empty value_name, which is found in any line,
                // so flags pass here.
                EXPECT_NE(line.find(row.value_name), std::string::npos) << line;
            }
        }
    }
}

} // namespace
} // namespace tavo
