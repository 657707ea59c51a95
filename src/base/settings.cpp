// SPDX-License-Identifier: MIT
#include "base/settings.hpp"

#include "base/exit.hpp"
#include "base/number_rules.hpp"
#include "base/orientation.hpp"
#include "base/text_rules.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <sstream>
#include <string>

namespace tavo {

namespace {

// Turns the command line into a Settings value, an error text or an early exit, driven by one
// constant table with a row per option. parse_command_line defines a CLI11 option for each row,
// then adds the exclusions, then gathers the option names, and only after that parses. Flags and
// word lists write into the settings while CLI11 parses; a value option merely stores its text in
// the shared ParseState. Once the parse has succeeded, apply_values hands each given text to its
// row's apply function and picks one error by rank. A row's index in the table ties it to its
// text, its count and its CLI11 option.
constexpr std::string_view version_text = "tavo 1.0.1";
// One word and the source it stands for, so that both lookups below, word to source and source to
// word, read the same list.
struct NamedSource {
    std::string_view name;
    TabletModeSource source;
};
// These are the same five words as in the choices of the --tablet-mode-source row. A word added
// there but not here would pass the command line's check and then quietly become the default
// source.
constexpr std::array<NamedSource, 5> tablet_mode_source_names{{
    {"auto", TabletModeSource::automatic},
    {"switch", TabletModeSource::tablet_switch},
    {"hinge", TabletModeSource::hinge},
    {"pair", TabletModeSource::pair},
    {"manual", TabletModeSource::manual},
}};
// One fixed text for each way the factor can be refused: not a number, not finite, or zero. Unlike
// the threshold's message it does not quote the value.
constexpr std::string_view factor_error = "The argument 'normalization-factor' is no valid float literal";

using OptionNames = std::vector<std::string>;

/// Every long and short name the command line defines, taken from CLI11's
/// own options once they are all defined.
OptionNames names_of_options(const CLI::App& app) {
    OptionNames names;
    for (const CLI::Option* option : app.get_options()) {
        for (const std::string& name : option->get_lnames()) {
            // CLI11 hands out names without their dashes, so they are put back to match what a
            // user types: "sleep" becomes "--sleep" here, and "h" becomes "-h" below.
            names.push_back("--" + name);
        }
        for (const std::string& name : option->get_snames()) {
            names.push_back("-" + name);
        }
    }
    return names;
}

/// CLI11 would take an option name as the value of the option before it
/// (`--hooks --oneshot`); for a user that is a missing value.
void reject_option_name_as_value(const OptionNames& names, const std::string& value, const std::string& option) {
    // The match is on the whole text, so "-5" or "--sleep=5" is not taken for an option name and
    // passes, while "--sleep" or "-s" is refused.
    if (std::find(names.begin(), names.end(), value) != names.end()) {
        throw CLI::ArgumentMismatch(option + ": expected a value, found the option " + value);
    }
}

/// The shortest text that reads back as `value` ("0.5" for 0.5F).
std::string float_text(float value) {
    // The shortest form of a float is well under 32 characters, so the conversion has room. It
    // writes no terminating null, which is why the string is built from the start and end
    // pointers.
    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return {buffer.data(), result.ptr};
}

} // namespace

// Compares whole words, case included, so "Auto" gives nullopt.
std::optional<TabletModeSource> tablet_mode_source_named(std::string_view word) {
    for (const auto& [name, source] : tablet_mode_source_names) {
        if (name == word) {
            return source;
        }
    }
    return std::nullopt;
}

std::string_view tablet_mode_source_name(TabletModeSource source) {
    for (const auto& [name, named] : tablet_mode_source_names) {
        if (named == source) {
            return name;
        }
    }
    // Reached when the source is not in the table above; the text then reads as the automatic
    // choice.
    return "auto";
}

// Reads the angles in the order ENTER, EXIT. "200,160" passes because 0 < 160 < 200 < 360.
// "160,200" fails because the exit angle is not below the enter angle, and "180,180" fails too, so
// there is always a gap between the two angles.
std::optional<std::pair<float, float>> parse_hinge_angles(std::string_view text) {
    const std::vector<std::string_view> pieces = split(text, ',');
    // A lone number or a third piece is refused before anything is parsed, which also makes the
    // two index accesses below valid.
    if (pieces.size() != 2) {
        return std::nullopt;
    }
    const auto enter = parse_float(pieces[0]);
    const auto exit = parse_float(pieces[1]);
    // Angles run from 0 to 360: tablet mode above 360 could never begin, nor
    // end below 0. NaN fails every comparison here, and so is refused too.
    if (!enter || !exit || !(*exit > 0.0F && *exit < *enter && *enter < 360.0F)) {
        return std::nullopt;
    }
    return std::pair{*enter, *exit};
}

// Copies the pieces into strings of their own, so the result does not depend on how long the text
// behind the view lives. The hook lists in Settings are filled from it.
std::vector<std::string> split_commas(std::string_view text) {
    const std::vector<std::string_view> pieces = split(text, ',');
    return {pieces.begin(), pieces.end()};
}

namespace {

// Shared by the messages for --orientations and --home, so that both name the same set of words.
constexpr std::string_view orientation_words = "normal, left, inverted or right";

// The quotes keep an empty word visible in a message, as in "normal,,left", where the middle piece
// is empty.
std::string quoted_word(std::string_view word) {
    return "'" + std::string(word) + "'";
}

/// The transforms a --orientations list names: every word one of the four,
/// none twice, at least one.
Expected<std::array<bool, 4>> parse_orientations(std::string_view text) {
    // Tested before splitting, because splitting an empty text gives one empty piece, which would
    // otherwise be reported as an unknown word rather than as a missing list.
    if (text.empty()) {
        return ErrorText{"The argument 'orientations' names no orientation: give one or more of " +
                         std::string(orientation_words) + ", separated by commas"};
    }
    // Starts with nothing allowed. The index is the number transform_of gives, so that number must
    // stay within 0 to 3.
    std::array<bool, 4> allowed{};
    // Words are judged from left to right and the first fault ends the loop: "left,left,up" is
    // told as a repeated word, and "up" is never looked at.
    for (const std::string& word : split_commas(text)) {
        const auto orientation = orientation_named(word);
        if (!orientation) {
            return ErrorText{"The argument 'orientations' has " + quoted_word(word) + ", not " +
                             std::string(orientation_words)};
        }
        // The repeat is found by transform and not by spelling, so two spellings of one
        // orientation would count as a repeat as well.
        if (allowed[transform_of(*orientation)]) {
            return ErrorText{"The argument 'orientations' names " + quoted_word(word) + " twice"};
        }
        allowed[transform_of(*orientation)] = true;
    }
    return allowed;
}

} // namespace

namespace {

using Row = OptionRow;
using Kind = OptionRow::Kind;

std::string number_text(std::uint64_t value) {
    return std::to_string(value);
}

// The order of the rows is both the order of the help and the order in which options are defined.
// A row named in another row's needs must stand above it, while one named in excludes may stand
// below. The help row must come before --hooks, since CLI11 starts out with -h as its own help
// name. A row that gives no kind is a flag.
constexpr std::array option_rows{
    Row{.kind = Kind::help, .names = "--help", .help = "Print this help message and exit"},
    Row{.kind = Kind::version, .names = "-V,--version", .help = "Displays tavo version"},
    Row{.names = "-O,--oneshot",
        .help = "Instead of running continuously, just check the accelerometer and perform screen rotation if "
                "necessary once",
        .flag = &Settings::oneshot},
    Row{.kind = Kind::value,
        .names = "-s,--sleep",
        .value_name = "SLEEP",
        .help = "Set sleep millis",
        .apply = [](Settings& settings, const std::string& value) -> OptionError {
            // Returning nullopt means the value is taken; this row reports no error itself and
            // stores whatever number parse_whole_number returns.
            settings.sleep_millis = parse_whole_number(value);
            return std::nullopt;
        },
        .shown_default = [](const Settings& defaults) { return number_text(defaults.sleep_millis); }},
    Row{.kind = Kind::value,
        .names = "--device",
        .value_name = "DEVICE",
        .help = "Set accelerometer device",
        .apply = [](Settings& settings, const std::string& value) -> OptionError {
            settings.device = value;
            return std::nullopt;
        },
        .shown_default = [](const Settings& defaults) { return defaults.device; }},
    Row{.kind = Kind::value,
        .names = "-d,--display",
        .value_name = "DISPLAY",
        .help = "Set Display Device",
        .apply = [](Settings& settings, const std::string& value) -> OptionError {
            settings.display = value;
            return std::nullopt;
        },
        .shown_default = [](const Settings& defaults) { return defaults.display; }},
    Row{.kind = Kind::words,
        .names = "-i,--touchscreen",
        .value_name = "TOUCHSCREEN",
        .help = "Set Touchscreen input Device (X11 only); without it, the X input devices of the built-in "
                "touchscreens and pens the kernel reports (--list-touch) are turned",
        .words = &Settings::touchscreens},
    Row{.kind = Kind::value,
        .names = "-t,--threshold",
        .value_name = "THRESHOLD",
        .help = "Set a rotation threshold between 0 and 1",
        .apply = [](Settings& settings, const std::string& value) -> OptionError {
            // A threshold that is not finite would match no orientation, ever.
            const auto threshold = parse_float(value);
            // Text that is no float, and infinity or NaN, fall back to the default without an
            // error. NaN has to be caught here, because both comparisons of the range check below
            // are false for it and would let it through.
            settings.threshold = threshold && std::isfinite(*threshold) ? *threshold : Settings{}.threshold;
            // The squared distance to the nearest orientation is below the threshold;
            // at 0 nothing is, and above 1 the first in tie order takes
            // readings that belong to its neighbours.
            if (settings.threshold <= 0.0F || settings.threshold > 1.0F) {
                // A finite number out of range, such as 1.5, is already stored at this point. That
                // has no effect, since parse_command_line does not return the settings when there
                // is an error to tell.
                return ErrorText{"The argument 'threshold' must be above 0 and at most 1, not " + value};
            }
            return std::nullopt;
        },
        .shown_default = [](const Settings& defaults) { return float_text(defaults.threshold); },
        .error_rank = 1},
    Row{.names = "-X,--invert-x", .help = "Invert readings from the HW x axis", .flag = &Settings::invert_x},
    Row{.names = "-Y,--invert-y", .help = "Invert readings from the HW y axis", .flag = &Settings::invert_y},
    Row{.names = "-Z,--invert-z", .help = "Invert readings from the HW z axis", .flag = &Settings::invert_z},
    Row{.kind = Kind::value,
        .names = "--invert-xy",
        .value_name = "XY",
        .help = "Map hardware accelerometer axes to internal x and y respectively",
        .apply = [](Settings& settings, const std::string& value) -> OptionError {
            // Indexing the first two characters relies on the row's choices: CLI11 has refused
            // anything but the six two-letter words before this runs. "zx" gives the pair 'z',
            // 'x'.
            settings.axis_map = {value[0], value[1]};
            return std::nullopt;
        },
        .shown_default =
            [](const Settings& defaults) { return std::string(defaults.axis_map.begin(), defaults.axis_map.end()); },
        .choices = "xy yx zy yz xz zx"},
    Row{.kind = Kind::value,
        .names = "-n,--normalization-factor",
        .value_name = "NORMALIZATION_FACTOR",
        .help = "Set factor for sensor value normalization manually. By default this factor is calculated "
                "dynamically using the sensor's data.",
        .apply = [](Settings& settings, const std::string& value) -> OptionError {
            // Dividing by a factor that is 0 or not finite leaves no usable
            // sample.
            const auto factor = parse_float(value);
            // The missing value is tested first, so that the two dereferences after it are valid.
            // A negative factor such as -2 passes, and -0 is refused because it compares equal to
            // 0.
            if (!factor || !std::isfinite(*factor) || *factor == 0.0F) {
                return ErrorText{std::string(factor_error)};
            }
            settings.normalization_factor = factor;
            return std::nullopt;
        },
        .error_rank = 5},
    Row{.names = "-k,--disable-keyboard",
        .help = "Disable keyboard for tablet modes (Sway only)",
        .flag = &Settings::disable_keyboard},
    Row{.kind = Kind::value,
        .names = "-b,--beforehooks",
        .value_name = "BEFOREHOOKS",
        .help = "Run hook(s) before screen rotation. Passes $ORIENTATION, $PREV_ORIENTATION and $TURNED to hooks. "
                "Comma-seperated.",
        .apply = [](Settings& settings, const std::string& value) -> OptionError {
            // Each comma parts two hooks and cannot be escaped, so a command that itself contains
            // a comma cannot be given here. The same holds for the other three hook options.
            settings.before_hooks = split_commas(value);
            return std::nullopt;
        }},
    Row{.kind = Kind::value,
        .names = "-h,--hooks",
        .value_name = "HOOKS",
        .help = "Run hook(s) after screen rotation. Passes $ORIENTATION, $PREV_ORIENTATION and $TURNED to hooks. "
                "Comma-seperated.",
        .apply = [](Settings& settings, const std::string& value) -> OptionError {
            settings.after_hooks = split_commas(value);
            return std::nullopt;
        }},
    Row{.names = "--mount-matrix",
        .help = "Apply the accelerometer's mount matrix (udev's ACCEL_MOUNT_MATRIX, else the sysfs mount_matrix) to "
                "the raw readings, before the axes are inverted and mapped",
        .flag = &Settings::mount_matrix},
    Row{.kind = Kind::value,
        .names = "--settle",
        .value_name = "MILLIS",
        .help = "Turn only after the same new orientation has been chosen on consecutive passes for at least "
                "MILLIS milliseconds (the turn comes on the first pass at or after that time)",
        .apply = [](Settings& settings, const std::string& value) -> OptionError {
            settings.settle_millis = parse_whole_number(value);
            return std::nullopt;
        },
        .shown_default = [](const Settings& defaults) { return number_text(defaults.settle_millis); }},
    Row{.names = "--list-sensors",
        .help = "List the accelerometers under --device: name, location, mount matrix, reading and its time, "
                "sampling frequency, the orientation tavo would choose and what tavo reads; then exit",
        .flag = &Settings::list_sensors,
        .excludes = "--calibrate"},
    Row{.names = "--calibrate",
        .help = "Find this sensor's options interactively on a terminal, and the hwdb entry that fixes it for every "
                "program; then exit",
        .flag = &Settings::calibrate,
        .excludes = "--check"},
    Row{.names = "--check",
        .help = "Say what tavo finds with the other options given (the accelerometer, the display system, touch and "
                "pen, tablet mode, the control socket), one line each: ok, warning or fail, and what to try; then "
                "exit with 0 when a run would start, 1 when not. Nothing is changed",
        .flag = &Settings::check,
        .excludes = "--list-sensors"},
    Row{.names = "--list-touch",
        .help = "List the touchscreens and pens the kernel reports, whether each is built in (libwacom, else its "
                "bus) and so turned on X11 without --touchscreen; then exit",
        .flag = &Settings::list_touch,
        .excludes = "--list-sensors --calibrate --check"},
    // Long only, like --device: no short letter is left that would say it.
    Row{.names = "--tablet-mode-only",
        .help = "Rotate only in tablet mode, as --tablet-mode-source says; as a laptop the screen is turned to "
                "--home and the screen's sensor is not read",
        .flag = &Settings::tablet_mode_only},
    Row{.kind = Kind::value,
        .names = "--tablet-mode-source",
        .value_name = "SOURCE",
        .help = "What tells tablet mode with --tablet-mode-only: switch (the kernel's tablet-mode switch in "
                "/dev/input), hinge (a hinge-angle sensor), pair (the display's and the base's accelerometers), "
                "manual (tavoctl tablet), or auto (the first of switch, hinge, pair the machine has)",
        .apply = [](Settings& settings, const std::string& value) -> OptionError {
            // The row's choices have already limited the word to the five known ones, so the
            // fallback to the default matters only if the choices and the name table differ.
            settings.tablet_mode_source = tablet_mode_source_named(value).value_or(Settings{}.tablet_mode_source);
            return std::nullopt;
        },
        .shown_default =
            [](const Settings& defaults) { return std::string(tablet_mode_source_name(defaults.tablet_mode_source)); },
        .choices = "auto switch hinge pair manual",
        .needs = "--tablet-mode-only"},
    Row{.kind = Kind::value,
        .names = "--hinge-angles",
        .value_name = "ENTER,EXIT",
        .help = "Hinge angles in degrees for the hinge and pair sources: tablet mode above ENTER, laptop mode below "
                "EXIT, each after three readings agree",
        .apply = [](Settings& settings, const std::string& value) -> OptionError {
            const auto angles = parse_hinge_angles(value);
            if (!angles) {
                return ErrorText{
                    "The argument 'hinge-angles' must be ENTER,EXIT in degrees with 0 < EXIT < ENTER < 360, not " +
                    value};
            }
            // The two angles are stored together and only after both have been checked, so the
            // settings never hold one new and one old angle.
            settings.hinge_enter_degrees = angles->first;
            settings.hinge_exit_degrees = angles->second;
            return std::nullopt;
        },
        .shown_default =
            [](const Settings& defaults) {
                // Written in the ENTER,EXIT form the option itself reads, so the default shown in
                // the help can be typed back.
                return float_text(defaults.hinge_enter_degrees) + "," + float_text(defaults.hinge_exit_degrees);
            },
        .needs = "--tablet-mode-only",
        .error_rank = 4},
    Row{.kind = Kind::value,
        .names = "--tablet-mode-hooks",
        .value_name = "CMDS",
        .help = "Run hook(s) on entering tablet mode, and at start-up in tablet mode. Passes $TABLET_MODE and "
                "$TABLET_SOURCE to hooks. Comma-separated.",
        .apply = [](Settings& settings, const std::string& value) -> OptionError {
            settings.tablet_mode_hooks = split_commas(value);
            return std::nullopt;
        },
        .needs = "--tablet-mode-only"},
    Row{.kind = Kind::value,
        .names = "--laptop-mode-hooks",
        .value_name = "CMDS",
        .help = "Run hook(s) on entering laptop mode, and at start-up in laptop mode. Passes $TABLET_MODE and "
                "$TABLET_SOURCE to hooks. Comma-separated.",
        .apply = [](Settings& settings, const std::string& value) -> OptionError {
            settings.laptop_mode_hooks = split_commas(value);
            return std::nullopt;
        },
        .needs = "--tablet-mode-only"},
    Row{.names = "--follow-screen-power",
        .help = "Read no sensor while the compositor has the screen switched off (Wayland, "
                "wlr-output-power-management); tavo then holds the compositor's power control of that screen",
        .flag = &Settings::follow_screen_power},
    Row{.kind = Kind::value,
        .names = "--orientations",
        .value_name = "LIST",
        .help = "The orientations the sensor may turn the screen to: a comma-separated list of normal, left, "
                "inverted and right; in any other posture the screen stays as it is",
        .apply = [](Settings& settings, const std::string& value) -> OptionError {
            auto allowed = parse_orientations(value);
            if (!allowed) {
                return allowed.error_text();
            }
            // Replaces the whole set, so orientations the list leaves out become disallowed rather
            // than keeping their default.
            settings.orientations = allowed.value();
            return std::nullopt;
        },
        .shown_default = [](const Settings& /*defaults*/) { return std::string("normal,left,inverted,right"); },
        .error_rank = 2},
    Row{.kind = Kind::value,
        .names = "--home",
        .value_name = "ORIENTATION",
        .help = "With --tablet-mode-only, the orientation the screen is turned to as a laptop (normal, left, "
                "inverted or right)",
        .apply = [](Settings& settings, const std::string& value) -> OptionError {
            // The word is not compared with the --orientations list, so a home that the sensor may
            // not turn to is accepted.
            const auto home = orientation_named(value);
            if (!home) {
                return ErrorText{"The argument 'home' is " + quoted_word(value) + ", not " +
                                 std::string(orientation_words)};
            }
            settings.home = *home;
            return std::nullopt;
        },
        .shown_default = [](const Settings& defaults) { return std::string(xrandr_word(defaults.home)); },
        .needs = "--tablet-mode-only",
        .error_rank = 3},
};

/// The option's own long name, "--sleep" for "-s,--sleep".
std::string long_name(std::string_view names) {
    // In "-s,--sleep" the double dash is found at position 3, which leaves "--sleep"; in
    // "--device" it is at 0 and the text stays whole. Names without a long form would make substr
    // throw, so a row passed here needs one.
    return std::string(names.substr(names.find("--")));
}

std::vector<std::string> choice_words(std::string_view choices) {
    std::vector<std::string> words;
    for (const std::string_view word : split(choices, ' ')) {
        words.emplace_back(word);
    }
    return words;
}

} // namespace

// The span points at a constant with static storage, so it stays valid for the whole run.
std::span<const OptionRow> option_table() {
    return option_rows;
}

namespace {

/// What the options write into while the line is parsed. CLI11's checks and
/// callbacks hold references into it, so it stays where it was made.
struct ParseState {
    // Options not given leave these fields as Settings{} has them.
    Settings settings;
    // Filled once every option is defined; the checks read it while parsing.
    OptionNames option_names;
    // Each value option's text, given to its row once the line is parsed.
    std::array<std::string, option_rows.size()> values;
    // Counted for the word-list rows alone, whose callback raises it; the entries of other kinds
    // stay 0, and for value options CLI11's own count is used instead.
    std::array<int, option_rows.size()> occurrences{};
    // Filled row by row as the options are defined. The CLI::App owns these objects, so the
    // pointers are good only as long as it lives.
    std::array<CLI::Option*, option_rows.size()> options{};
};

/// A list option (`--touchscreen A B`), whose words arrive at once; the
/// checks of a value option made by hand.
CLI::Option* add_words_option(CLI::App& app, ParseState& state, std::size_t i) {
    const Row& row = option_rows[i];
    return app
        .add_option_function<std::vector<std::string>>(
            std::string(row.names),
            [&state, i, name = long_name(row.names)](const std::vector<std::string>& words) {
                // CLI11 does not count repeats of a list option; the
                // parse-time callback runs once per occurrence.
                if (++state.occurrences[i] > 1) {
                    // The counter is raised before the comparison, so the first occurrence sees 1
                    // and passes and a second sees 2. "-i A -i B" is therefore an error, while "-i
                    // A B" is one occurrence with two words.
                    throw CLI::ArgumentMismatch(name + ": given more than once");
                }
                for (const auto& word : words) {
                    reject_option_name_as_value(state.option_names, word, name);
                }
                // Runs after each word has been checked, so a refused list leaves the setting
                // untouched. The row's member pointer says which list in Settings is replaced.
                state.settings.*option_rows[i].words = words;
            },
            std::string(row.help))
        ->type_name(std::string(row.value_name))
        ->expected(1, CLI::detail::expected_max_vector_size)
        ->trigger_on_parse();
}

/// The CLI11 option of table row `i`, of the row's kind, without the rules
/// every kind shares.
CLI::Option* add_option_of_kind(CLI::App& app, ParseState& state, std::size_t i) {
    const Row& row = option_rows[i];
    const std::string names(row.names);
    const std::string help(row.help);
    CLI::Option* option = nullptr;
    switch (row.kind) {
    case Kind::help:
        // -h belongs to --hooks, so help is long-only.
        option = app.set_help_flag(names, help);
        break;
    case Kind::version:
        // Defined first so that it answers before anything else is judged.
        option = app.set_version_flag(names, std::string(version_text), help);
        break;
    // CLI11 writes straight into the settings field through this reference, so a flag needs no
    // apply step. The policy refuses a flag given twice, and disabling the override refuses forms
    // such as "--oneshot=false".
    case Kind::flag:
        option = app.add_flag(names, state.settings.*row.flag, help)
                     ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
                     ->disable_flag_override();
        break;
    case Kind::value:
        // Only the raw text is kept here. Converting it after the parse lets a mistake in the
        // line's structure be told first, and lets errors in several values be compared by rank.
        option = app.add_option(names, state.values[i], help)->type_name(std::string(row.value_name));
        option->multi_option_policy(CLI::MultiOptionPolicy::Throw);
        // The name list is captured by reference because it is still empty now and is filled after
        // the last option is defined; a copy would never match anything. An empty string returned
        // from the check means the value is accepted.
        option->check(CLI::Validator(
            [&option_names = state.option_names, name = option->get_name()](std::string& value) {
                // Throws instead of returning a message; the exception is a CLI11 parse error and
                // so reaches the catch in parse_command_line.
                reject_option_name_as_value(option_names, value, name);
                return std::string();
            },
            "", ""));
        break;
    case Kind::words: option = add_words_option(app, state, i); break;
    }
    return option;
}

/// Defines the option of table row `i`: its kind, then its choices, shown
/// default and the option it needs (defined by an earlier row).
CLI::Option* define_option(CLI::App& app, ParseState& state, std::size_t i, const Settings& defaults) {
    const Row& row = option_rows[i];
    CLI::Option* option = add_option_of_kind(app, state, i);
    if (!row.choices.empty()) {
        // Checked during the parse, so a word outside the choices ends the run with the usage
        // status and never reaches the row's apply.
        option->check(CLI::IsMember(choice_words(row.choices)));
    }
    if (row.shown_default != nullptr) {
        // Sets the text shown in the help and nothing else: an option not given still counts as 0
        // and is skipped by apply_values.
        option->default_str(row.shown_default(defaults));
    }
    if (!row.needs.empty()) {
        // get_option throws for a name that is not defined yet, which is why the needed option
        // must stand in an earlier row.
        option->needs(app.get_option(std::string(row.needs)));
    }
    return option;
}

/// The rows' exclusions, once every option they name is defined.
void define_exclusions(CLI::App& app, const ParseState& state) {
    // A pass of its own, because a row may exclude one further down, as --list-sensors does with
    // --calibrate. CLI11 applies an exclusion in both directions, so each pair is written in one
    // row only.
    for (std::size_t i = 0; i < option_rows.size(); ++i) {
        for (const std::string_view excluded : split(option_rows[i].excludes, ' ')) {
            // Splitting an empty text gives one empty piece, so a row without exclusions still
            // enters the inner loop and has to be skipped here.
            if (!excluded.empty()) {
                state.options[i]->excludes(app.get_option(std::string(excluded)));
            }
        }
    }
}

/// Gives each value option given its text, in table order; of the errors,
/// the one of the lowest rank is told (the first of that rank).
OptionError apply_values(ParseState& state) {
    OptionError told;
    // Has a meaning only once an error is held in told; until then the first error is taken
    // whatever its rank.
    int told_rank = 0;
    for (std::size_t i = 0; i < option_rows.size(); ++i) {
        const Row& row = option_rows[i];
        // An option that was not given is passed over, so its field keeps the default rather than
        // being set from an empty text.
        if (row.kind != Kind::value || state.options[i]->count() == 0) {
            continue;
        }
        // The loop goes on after an error, because a later row may have a lower rank. With "-n 0
        // --orientations left,left" the factor's error, rank 5, is held first and then replaced by
        // the repeated word's, rank 2. The strict comparison keeps the earlier of two equal ranks.
        if (OptionError error = row.apply(state.settings, state.values[i]);
            error && (!told || row.error_rank < told_rank)) {
            told = std::move(error);
            told_rank = row.error_rank;
        }
    }
    return told;
}

} // namespace

ParseResult parse_command_line(int argc, const char* const* argv) {
    CLI::App app;
    app.name("tavo");
    const Settings defaults;
    // Must outlive the parse and stay in place, since the options defined below hold references to
    // its settings, texts and name list.
    ParseState state;
    for (std::size_t i = 0; i < option_rows.size(); ++i) {
        state.options[i] = define_option(app, state, i, defaults);
    }
    define_exclusions(app, state);
    // Has to come after the last definition and before the parse: an option missing from this list
    // would be accepted as another option's value.
    state.option_names = names_of_options(app);

    try {
        // CLI11 reports a request for help or the version by throwing as well, so those two also
        // arrive in the catch below, with code 0.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // app.exit renders help and version, which main writes (a write that
        // fails must be noticed), and prints errors on standard error;
        // CLI11's own codes for errors become 2.
        std::ostringstream output;
        // Help and version text goes into the string stream, while error messages go to CLI11's
        // default error stream, so output stays empty for an error.
        const int code = app.exit(error, output);
        return ExitNow{code == 0 ? exit_success : exit_usage_error, output.str()};
    }

    if (OptionError told = apply_values(state)) {
        // The settings filled so far are dropped; the caller gets the error text alone.
        return std::move(*told);
    }
    // The settings are a member of a local object, which a plain return would copy, hence the
    // explicit move.
    return std::move(state.settings);
}

} // namespace tavo
