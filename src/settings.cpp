/*
 * Turns the command line into a Settings value, or into an exit status or error text when there is
 * nothing to run with. Each option is bound to a local variable that starts at its default; CLI11
 * fills these, and they are moved into Settings only after the whole parse has succeeded. Numbers
 * are taken as plain text and converted afterwards, so their format is judged by
 * parse_whole_number and parse_float and not by CLI11. Repeated options, and option names standing
 * where a value belongs, are refused during the parse.
 */
#include "settings.hpp"

#include "exit.hpp"
#include "number_rules.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <string>

namespace tavo {

namespace {

constexpr std::string_view version_text = "tavo 1.0.1";
constexpr std::string_view factor_error = "The argument 'normalization-factor' is no valid float literal";

/// Every long and short name the command line defines. CLI11 would take one
/// of them as the value of the option before it (`--hooks --oneshot`); for a
/// user that is a missing value.
constexpr std::array<std::string_view, 29> option_names{"--oneshot",
                                                        "-O",
                                                        "--sleep",
                                                        "-s",
                                                        "--device",
                                                        "--display",
                                                        "-d",
                                                        "--touchscreen",
                                                        "-i",
                                                        "--threshold",
                                                        "-t",
                                                        "--invert-x",
                                                        "-X",
                                                        "--invert-y",
                                                        "-Y",
                                                        "--invert-z",
                                                        "-Z",
                                                        "--invert-xy",
                                                        "--normalization-factor",
                                                        "-n",
                                                        "--disable-keyboard",
                                                        "-k",
                                                        "--version",
                                                        "-V",
                                                        "--beforehooks",
                                                        "-b",
                                                        "--hooks",
                                                        "-h",
                                                        "--help"};

// Only a value that equals a name exactly is refused: "-O" is, while "-5" or "-O2" passes. The
// exception is a CLI::ParseError, so parse_command_line handles it like CLI11's own errors. A new
// option needs its names in option_names too, or they would be accepted here as values.
void reject_option_name_as_value(const std::string& value, const std::string& option) {
    if (std::find(option_names.begin(), option_names.end(), value) != option_names.end()) {
        throw CLI::ArgumentMismatch(option + ": expected a value, found the option " + value);
    }
}

} // namespace

// Keeps empty pieces and returns at least one: "a,,b" gives "a", "" and "b", "a," gives "a" and
// "", and an empty text gives one empty piece.
std::vector<std::string> split_commas(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        // For the last piece comma is npos, and the count npos - start is larger than what is
        // left, so substr stops at the end of the text.
        pieces.emplace_back(text.substr(start, comma - start));
        if (comma == std::string_view::npos) {
            return pieces;
        }
        start = comma + 1;
    }
}

// The outcome carries either an exit status, when CLI11 ended the parse, or settings, which hold
// the finished value or an error text.
ParseOutcome parse_command_line(int argc, const char* const* argv) {
    CLI::App app;
    app.name("tavo");
    // -h belongs to --hooks, so help is long-only.
    app.set_help_flag("--help", "Print this help message and exit");

    const Settings defaults;
    bool oneshot = false;
    // Held as text, like the threshold and the factor, so that CLI11 does not apply its own number
    // conversion.
    std::string sleep_text = "500";
    std::string device = defaults.device;
    std::string display = defaults.display;
    // The default list must have at least one entry, because the help text below shows its first
    // element.
    std::vector<std::string> touchscreens = defaults.touchscreens;
    int touchscreen_occurrences = 0;
    std::string threshold_text = "0.5";
    bool invert_x = false;
    bool invert_y = false;
    bool invert_z = false;
    std::string axis_map = "xy";
    std::string factor_text;
    bool disable_keyboard = false;
    std::string before_hooks_text;
    std::string after_hooks_text;

    // The Throw policy makes a repeated flag an error instead of a count, and
    // disable_flag_override refuses a value attached to a flag, such as --oneshot=false.
    const auto flag = [&app](const std::string& names, bool& target, const std::string& help) {
        app.add_flag(names, target, help)->multi_option_policy(CLI::MultiOptionPolicy::Throw)->disable_flag_override();
    };
    // Returns the option so that a caller can add a default text or a further check, or later ask
    // how often it was given.
    const auto single = [&app](const std::string& names, std::string& target, const std::string& type_name,
                               const std::string& help) {
        CLI::Option* option = app.add_option(names, target, help)->type_name(type_name);
        option->multi_option_policy(CLI::MultiOptionPolicy::Throw);
        // Runs on the value as given. It refuses by throwing, and the empty string it returns
        // otherwise means accepted. The option's name is copied into the lambda, which runs only
        // later, during the parse.
        option->check(CLI::Validator(
            [name = option->get_name()](std::string& value) {
                reject_option_name_as_value(value, name);
                return std::string();
            },
            "", ""));
        return option;
    };

    // Defined first so that it answers before anything else is judged.
    app.set_version_flag("-V,--version", std::string(version_text), "Displays tavo version");
    flag("-O,--oneshot", oneshot,
         "Instead of running continuously, just check the accelerometer and perform screen rotation "
         "if necessary once");
    single("-s,--sleep", sleep_text, "SLEEP", "Set sleep millis")->default_str("500");
    single("--device", device, "DEVICE", "Set accelerometer device")->default_str(defaults.device);
    single("-d,--display", display, "DISPLAY", "Set Display Device")->default_str(defaults.display);
    // Takes one or more values in a single occurrence, which replace the default list and are not
    // added to it. It does not go through single, so it has to do the checks for repeats and
    // option names itself.
    app.add_option_function<std::vector<std::string>>(
           "-i,--touchscreen",
           [&](const std::vector<std::string>& values) {
               // CLI11 does not count repeats of a list option; the parse-time
               // callback runs once per occurrence.
               if (++touchscreen_occurrences > 1) {
                   throw CLI::ArgumentMismatch("--touchscreen: given more than once");
               }
               for (const auto& value : values) {
                   reject_option_name_as_value(value, "--touchscreen");
               }
               touchscreens = values;
           },
           "Set Touchscreen input Device (X11 only)")
        ->type_name("TOUCHSCREEN")
        ->expected(1, CLI::detail::expected_max_vector_size)
        ->trigger_on_parse()
        ->default_str(defaults.touchscreens.front());
    single("-t,--threshold", threshold_text, "THRESHOLD", "Set a rotation threshold between 0 and 1")
        ->default_str("0.5");
    flag("-X,--invert-x", invert_x, "Invert readings from the HW x axis");
    flag("-Y,--invert-y", invert_y, "Invert readings from the HW y axis");
    flag("-Z,--invert-z", invert_z, "Invert readings from the HW z axis");
    // The check guarantees two different axis letters, which the indexing of axis_map further down
    // relies on.
    single("--invert-xy", axis_map, "XY", "Map hardware accelerometer axes to internal x and y respectively")
        ->check(CLI::IsMember({"xy", "yx", "zy", "yz", "xz", "zx"}))
        ->default_str("xy");
    single("-n,--normalization-factor", factor_text, "NORMALIZATION_FACTOR",
           "Set factor for sensor value normalization manually. By default this factor is calculated "
           "dynamically using the sensor's data.");
    flag("-k,--disable-keyboard", disable_keyboard, "Disable keyboard for tablet modes (Sway only)");
    CLI::Option* before_option =
        single("-b,--beforehooks", before_hooks_text, "BEFOREHOOKS",
               "Run hook(s) before screen rotation. Passes $ORIENTATION and $PREV_ORIENTATION to hooks. "
               "Comma-seperated.");
    CLI::Option* after_option =
        single("-h,--hooks", after_hooks_text, "HOOKS",
               "Run hook(s) after screen rotation. Passes $ORIENTATION and $PREV_ORIENTATION to hooks. "
               "Comma-seperated.");

    ParseOutcome outcome;
    try {
        // Writes into the locals above through the references bound earlier, so they must still be
        // alive here and are read only after it returns.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // app.exit prints help and version on standard output and errors on
        // standard error; CLI11's own codes for errors become 2.
        const int code = app.exit(error);
        // Help and version requests also arrive as exceptions, with code 0, and so end in success.
        // The settings stay unset on this path.
        outcome.exit_status = code == 0 ? exit_success : exit_usage_error;
        return outcome;
    }

    Settings settings;
    settings.oneshot = oneshot;
    settings.sleep_millis = parse_whole_number(sleep_text);
    settings.device = std::move(device);
    settings.display = std::move(display);
    settings.touchscreens = std::move(touchscreens);
    // Text that parse_float does not accept gives 0.5 here without an error, unlike the
    // normalization factor below.
    settings.threshold = parse_float(threshold_text).value_or(0.5F);
    settings.invert_x = invert_x;
    settings.invert_y = invert_y;
    settings.invert_z = invert_z;
    // The first letter is the hardware axis for x and the second the one for y: "zy" feeds z into
    // x and y into y.
    settings.axis_map = {axis_map[0], axis_map[1]};
    settings.disable_keyboard = disable_keyboard;
    // Asks whether the option was given, not whether its text is empty, because splitting an empty
    // text would give a list with one empty hook. Without the option the default of Settings
    // stays.
    if (before_option->count() > 0) {
        settings.before_hooks = split_commas(before_hooks_text);
    }
    if (after_option->count() > 0) {
        settings.after_hooks = split_commas(after_hooks_text);
    }
    // The count catches a factor given as an empty text, which must be judged by parse_float and
    // not pass for an option left out.
    if (!factor_text.empty() || app.count("--normalization-factor") > 0) {
        const auto factor = parse_float(factor_text);
        if (!factor) {
            // The parse itself succeeded, so this error travels in settings and no exit status is
            // set.
            outcome.settings.emplace(ErrorText{std::string(factor_error)});
            return outcome;
        }
        // Set only when the option was given; left as it is, the factor is worked out from the
        // sensor's data, as the help text says.
        settings.normalization_factor = factor;
    }
    outcome.settings.emplace(std::move(settings));
    return outcome;
}

} // namespace tavo
