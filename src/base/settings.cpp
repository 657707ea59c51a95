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

// Turns argv into one of three outcomes: filled Settings, an ErrorText or an ExitNow. CLI11 judges
// the shape of the command line (unknown options, repeats, missing values) and leaves values that
// need conversion as plain text. After a successful parse that text is converted one option at a
// time, and the first value refused ends the work with its message. The list of option names must
// be filled between the last definition and the parse, because the value checks read it. The
// parsers for source words, hinge angles and comma lists do not depend on CLI11 and can be called
// alone.
constexpr std::string_view version_text = "tavo 1.0.1";
// One row of the table below, which is searched by word in one direction and by source in the
// other, so both lookups agree.
struct NamedSource {
    std::string_view name;
    TabletModeSource source;
};
// A new enumerator needs a row here, a larger array size and its word in the separate IsMember
// list of --tablet-mode-source.
constexpr std::array<NamedSource, 5> tablet_mode_source_names{{
    {"auto", TabletModeSource::automatic},
    {"switch", TabletModeSource::tablet_switch},
    {"hinge", TabletModeSource::hinge},
    {"pair", TabletModeSource::pair},
    {"manual", TabletModeSource::manual},
}};
// One message covers text that is no number, a value that is not finite, and zero.
constexpr std::string_view factor_error = "The argument 'normalization-factor' is no valid float literal";

using OptionNames = std::vector<std::string>;

/// Every long and short name the command line defines, taken from CLI11's
/// own options once they are all defined.
OptionNames names_of_options(const CLI::App& app) {
    // CLI11 stores names without dashes, but values are compared as typed, so the dashes are put
    // back: "hooks" becomes "--hooks" and "h" becomes "-h".
    OptionNames names;
    for (const CLI::Option* option : app.get_options()) {
        for (const std::string& name : option->get_lnames()) {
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
    // Only an exact match is refused; a value that merely begins like an option, such as
    // "--hooks-dir", is not stopped here.
    if (std::find(names.begin(), names.end(), value) != names.end()) {
        throw CLI::ArgumentMismatch(option + ": expected a value, found the option " + value);
    }
}

/// The shortest text that reads back as `value` ("0.5" for 0.5F).
std::string float_text(float value) {
    // The shortest form of a float takes about 15 characters at most, so 32 are enough.
    // std::to_chars writes no terminating null, which is why the string is bounded by result.ptr.
    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return {buffer.data(), result.ptr};
}

} // namespace

// The comparison is exact and case-sensitive: "hinge" is found, "Hinge" gives nullopt.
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
    // Reached only for a value without a row in the table; each enumerator declared now has one.
    return "auto";
}

std::optional<std::pair<float, float>> parse_hinge_angles(std::string_view text) {
    // Exactly one comma is required: "200" gives one piece and "200,160,90" gives three, and both
    // are refused. "200," gives two pieces, the second empty and left to parse_float.
    const std::vector<std::string_view> pieces = split(text, ',');
    if (pieces.size() != 2) {
        return std::nullopt;
    }
    // The order is enter, then exit: "200,160" passes, "160,200" fails because exit must be
    // smaller, and "180,180" fails because equal angles would leave no gap between the modes.
    const auto enter = parse_float(pieces[0]);
    const auto exit = parse_float(pieces[1]);
    // NaN fails every comparison here, and so is refused with the rest.
    if (!enter || !exit || !(*exit >= 0.0F && *exit < *enter && *enter <= 360.0F)) {
        return std::nullopt;
    }
    return std::pair{*enter, *exit};
}

// Copies the views that split returns into strings, so the result may outlive `text`.
std::vector<std::string> split_commas(std::string_view text) {
    const std::vector<std::string_view> pieces = split(text, ',');
    return {pieces.begin(), pieces.end()};
}

namespace {

// Shared by the messages for --orientations and --home, so both list the same words.
constexpr std::string_view orientation_words = "normal, left, inverted or right";

// The quotes keep an empty word visible in a message, as ''.
std::string quoted_word(std::string_view word) {
    return "'" + std::string(word) + "'";
}

/// The transforms a --orientations list names: every word one of the four,
/// none twice, at least one.
Expected<std::array<bool, 4>> parse_orientations(std::string_view text) {
    // Splitting "" would give one empty word, so the empty list is caught first and gets a message
    // of its own.
    if (text.empty()) {
        return ErrorText{"The argument 'orientations' names no orientation: give one or more of " +
                         std::string(orientation_words) + ", separated by commas"};
    }
    // Starts with nothing allowed, unlike the default in Settings, so the list replaces that
    // default instead of adding to it.
    std::array<bool, 4> allowed{};
    for (const std::string& word : split_commas(text)) {
        // The transform serves as an index into four entries, so the lookup must give only 0 to 3.
        const auto transform = transform_for_orientation_name(word);
        if (!transform) {
            return ErrorText{"The argument 'orientations' has " + quoted_word(word) + ", not " +
                             std::string(orientation_words)};
        }
        // An entry already true means an earlier word named the same transform: "left,left" stops
        // at the second word.
        if (allowed[*transform]) {
            return ErrorText{"The argument 'orientations' names " + quoted_word(word) + " twice"};
        }
        allowed[*transform] = true;
    }
    return allowed;
}

} // namespace

// Defines the options, lets CLI11 parse, then converts the collected text in a fixed order. Only
// the first refused value is reported: with `--threshold 2 --home up` the message is about the
// threshold.
ParseResult parse_command_line(int argc, const char* const* argv) {
    CLI::App app;
    app.name("tavo");
    // -h belongs to --hooks, so help is long-only.
    app.set_help_flag("--help", "Print this help message and exit");

    // An untouched copy for the help text and the fallbacks, since the parse writes into
    // `settings` directly.
    const Settings defaults;
    // Options not given leave these fields as Settings{} has them.
    Settings settings;
    // Filled once every option is defined; the checks read it while parsing.
    OptionNames option_names;
    // CLI11 holds references to these locals and fills them during the parse, so they must stay
    // alive until it ends. A text whose option is not given stays empty.
    std::string sleep_text;
    std::string settle_text;
    int touchscreen_occurrences = 0;
    std::string threshold_text;
    std::string axis_map;
    std::string factor_text;
    std::string before_hooks_text;
    std::string after_hooks_text;
    std::string orientations_text;
    std::string home_text;
    std::string source_text;
    std::string hinge_text;

    // The Throw policy makes a repeated flag an error, and disable_flag_override refuses forms
    // such as `--oneshot=false`.
    const auto flag = [&app](const std::string& names, bool& target, const std::string& help) {
        return app.add_flag(names, target, help)
            ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
            ->disable_flag_override();
    };
    // Defines an option that takes one value and may be given once. The name list is captured by
    // reference because it is still empty at this point; a copy would stay empty and never refuse
    // anything.
    const auto single = [&app, &option_names](const std::string& names, std::string& target,
                                              const std::string& type_name, const std::string& help) {
        CLI::Option* option = app.add_option(names, target, help)->type_name(type_name);
        option->multi_option_policy(CLI::MultiOptionPolicy::Throw);
        option->check(CLI::Validator(
            [&option_names, name = option->get_name()](std::string& value) {
                // An empty return string means the value is accepted; a refusal leaves as an
                // exception instead. get_name prefers the long name, so `-s --hooks` reports
                // "--sleep: expected a value, found the option --hooks".
                reject_option_name_as_value(option_names, value, name);
                return std::string();
            },
            "", ""));
        return option;
    };

    // Defined first so that it answers before anything else is judged.
    app.set_version_flag("-V,--version", std::string(version_text), "Displays tavo version");
    flag("-O,--oneshot", settings.oneshot,
         "Instead of running continuously, just check the accelerometer and perform screen rotation "
         "if necessary once");
    // default_str sets only what the help shows. The value in force comes from Settings, and both
    // are read from the same defaults.
    CLI::Option* sleep_option = single("-s,--sleep", sleep_text, "SLEEP", "Set sleep millis")
                                    ->default_str(std::to_string(defaults.sleep_millis));
    // Device and display need no conversion, so CLI11 writes them straight into `settings`.
    single("--device", settings.device, "DEVICE", "Set accelerometer device")->default_str(defaults.device);
    single("-d,--display", settings.display, "DISPLAY", "Set Display Device")->default_str(defaults.display);
    app.add_option_function<std::vector<std::string>>(
           "-i,--touchscreen",
           [&](const std::vector<std::string>& values) {
               // CLI11 does not count repeats of a list option; the parse-time
               // callback runs once per occurrence.
               if (++touchscreen_occurrences > 1) {
                   // `-i a b` is one occurrence with two values and is accepted; `-i a -i b` is
                   // two occurrences and is refused.
                   throw CLI::ArgumentMismatch("--touchscreen: given more than once");
               }
               // This option is not built by `single`, so it has to make the option-name check
               // itself.
               for (const auto& value : values) {
                   reject_option_name_as_value(option_names, value, "--touchscreen");
               }
               // Replaces the default device instead of adding to it.
               settings.touchscreens = values;
           },
           "Set Touchscreen input Device (X11 only)")
        ->type_name("TOUCHSCREEN")
        ->expected(1, CLI::detail::expected_max_vector_size)
        ->trigger_on_parse()
        ->default_str(defaults.touchscreens.front());
    CLI::Option* threshold_option =
        single("-t,--threshold", threshold_text, "THRESHOLD", "Set a rotation threshold between 0 and 1")
            ->default_str(float_text(defaults.threshold));
    flag("-X,--invert-x", settings.invert_x, "Invert readings from the HW x axis");
    flag("-Y,--invert-y", settings.invert_y, "Invert readings from the HW y axis");
    flag("-Z,--invert-z", settings.invert_z, "Invert readings from the HW z axis");
    // Each listed pair names two different axes, so "xx" is refused. The conversion after the
    // parse relies on this check when it reads two characters.
    CLI::Option* axis_option =
        single("--invert-xy", axis_map, "XY", "Map hardware accelerometer axes to internal x and y respectively")
            ->check(CLI::IsMember({"xy", "yx", "zy", "yz", "xz", "zx"}))
            ->default_str(std::string(defaults.axis_map.begin(), defaults.axis_map.end()));
    CLI::Option* factor_option =
        single("-n,--normalization-factor", factor_text, "NORMALIZATION_FACTOR",
               "Set factor for sensor value normalization manually. By default this factor is calculated "
               "dynamically using the sensor's data.");
    flag("-k,--disable-keyboard", settings.disable_keyboard, "Disable keyboard for tablet modes (Sway only)");
    CLI::Option* before_option =
        single("-b,--beforehooks", before_hooks_text, "BEFOREHOOKS",
               "Run hook(s) before screen rotation. Passes $ORIENTATION, $PREV_ORIENTATION and $TURNED to hooks. "
               "Comma-seperated.");
    CLI::Option* after_option =
        single("-h,--hooks", after_hooks_text, "HOOKS",
               "Run hook(s) after screen rotation. Passes $ORIENTATION, $PREV_ORIENTATION and $TURNED to hooks. "
               "Comma-seperated.");
    flag("--mount-matrix", settings.mount_matrix,
         "Apply the accelerometer's mount matrix (udev's ACCEL_MOUNT_MATRIX, else the sysfs mount_matrix) to the "
         "raw readings, before the axes are inverted and mapped");
    CLI::Option* settle_option =
        single("--settle", settle_text, "MILLIS",
               "Turn only after the same new orientation has been chosen on consecutive passes for at least "
               "MILLIS milliseconds (the turn comes on the first pass at or after that time)")
            ->default_str(std::to_string(defaults.settle_millis));
    CLI::Option* list_option = flag("--list-sensors", settings.list_sensors,
                                    "List the accelerometers under --device: name, location, mount matrix, reading, "
                                    "the orientation tavo would choose and what tavo reads; then exit");
    CLI::Option* calibrate_option =
        flag("--calibrate", settings.calibrate,
             "Find this sensor's options interactively on a terminal, and the hwdb entry that fixes it for every "
             "program; then exit");
    // The exclusion holds in both directions; giving both flags is a parse error and so ends with
    // status 2.
    list_option->excludes(calibrate_option);
    // Long only, like --device: no short letter is left that would say it.
    CLI::Option* tablet_option =
        flag("--tablet-mode-only", settings.tablet_mode_only,
             "Rotate only in tablet mode, as --tablet-mode-source says; as a laptop the screen is turned to --home "
             "and the screen's sensor is not read");
    // `needs` makes the parse fail when this option is given without --tablet-mode-only.
    single("--tablet-mode-source", source_text, "SOURCE",
           "What tells tablet mode with --tablet-mode-only: switch (the kernel's tablet-mode switch in /dev/input), "
           "hinge (a hinge-angle sensor), pair (the display's and the base's accelerometers), manual (tavoctl "
           "tablet), or auto (the first of switch, hinge, pair the machine has)")
        ->check(CLI::IsMember({"auto", "switch", "hinge", "pair", "manual"}))
        ->default_str("auto")
        ->needs(tablet_option);
    // The default is shown in the form the option accepts: 200 and 160 degrees become "200,160".
    CLI::Option* hinge_option =
        single("--hinge-angles", hinge_text, "ENTER,EXIT",
               "Hinge angles in degrees for the hinge and pair sources: tablet mode above ENTER, laptop mode below "
               "EXIT, each after three readings agree")
            ->default_str(float_text(defaults.hinge_enter_degrees) + "," + float_text(defaults.hinge_exit_degrees))
            ->needs(tablet_option);
    flag("--follow-screen-power", settings.follow_screen_power,
         "Read no sensor while the compositor has the screen switched off (Wayland, wlr-output-power-management); "
         "tavo then holds the compositor's power control of that screen");
    CLI::Option* orientations_option =
        single("--orientations", orientations_text, "LIST",
               "The orientations the sensor may turn the screen to: a comma-separated list of normal, left, "
               "inverted and right; in any other posture the screen stays as it is")
            ->default_str("normal,left,inverted,right");
    // Unlike --tablet-mode-source and --hinge-angles, this option is accepted without
    // --tablet-mode-only.
    CLI::Option* home_option = single("--home", home_text, "ORIENTATION",
                                      "With --tablet-mode-only, the orientation the screen is turned to as a laptop "
                                      "(normal, left, inverted or right)")
                                   ->default_str(std::string(orientation_name(defaults.home)));
    // An option defined after this line would be missing from the list, and its name would then
    // pass as another option's value.
    option_names = names_of_options(app);

    try {
        // Help and version also arrive as a ParseError, so the handler serves them as well as real
        // errors.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // app.exit renders help and version, which main writes (a write that
        // fails must be noticed), and prints errors on standard error;
        // CLI11's own codes for errors become 2.
        std::ostringstream output;
        // Help and version give code 0 and fill `output`; an error gives another code and leaves
        // `output` empty.
        const int code = app.exit(error, output);
        return ExitNow{code == 0 ? exit_success : exit_usage_error, output.str()};
    }

    // The count tells whether the option was given. Without this test the empty text of an absent
    // option would be converted and would overwrite the default.
    if (sleep_option->count() > 0) {
        settings.sleep_millis = parse_whole_number(sleep_text);
    }
    if (settle_option->count() > 0) {
        settings.settle_millis = parse_whole_number(settle_text);
    }
    if (threshold_option->count() > 0) {
        // A threshold that is not finite would match no row, ever.
        const auto threshold = parse_float(threshold_text);
        // Text that is no number, or a value that is not finite, falls back to the default 0.5 and
        // passes the range test below. "2" and "0" are finite, so they are kept and then refused;
        // "1" is accepted.
        settings.threshold = threshold && std::isfinite(*threshold) ? *threshold : defaults.threshold;
        // The squared distance to the nearest row is below the threshold; at
        // 0 nothing is, and above 1 the first row of the table takes readings
        // that belong to its neighbours.
        if (settings.threshold <= 0.0F || settings.threshold > 1.0F) {
            return ErrorText{"The argument 'threshold' must be above 0 and at most 1, not " + threshold_text};
        }
    }
    if (axis_option->count() > 0) {
        // "zy" makes hardware z the internal x and hardware y the internal y.
        settings.axis_map = {axis_map[0], axis_map[1]};
    }
    if (before_option->count() > 0) {
        // Empty pieces are kept, so "a,,b" gives three entries with an empty one in the middle.
        settings.before_hooks = split_commas(before_hooks_text);
    }
    if (after_option->count() > 0) {
        settings.after_hooks = split_commas(after_hooks_text);
    }
    if (orientations_option->count() > 0) {
        auto allowed = parse_orientations(orientations_text);
        if (!allowed) {
            // Hands on the whole ErrorText, not just its message, so a hint would be kept too.
            return allowed.error_text();
        }
        settings.orientations = allowed.value();
    }
    if (home_option->count() > 0) {
        const auto home = transform_for_orientation_name(home_text);
        if (!home) {
            return ErrorText{"The argument 'home' is " + quoted_word(home_text) + ", not " +
                             std::string(orientation_words)};
        }
        // Not compared with --orientations: home may be an orientation that the sensor itself is
        // not allowed to choose.
        settings.home = *home;
    }
    // The IsMember check lets no empty word through, so an empty text means the option was not
    // given. The fallback matters only if that list ever holds a word the table lacks.
    if (!source_text.empty()) {
        settings.tablet_mode_source = tablet_mode_source_named(source_text).value_or(defaults.tablet_mode_source);
    }
    if (hinge_option->count() > 0) {
        const auto angles = parse_hinge_angles(hinge_text);
        if (!angles) {
            return ErrorText{"The argument 'hinge-angles' must be ENTER,EXIT in degrees with 0 <= EXIT < ENTER <= "
                             "360, not " +
                             hinge_text};
        }
        settings.hinge_enter_degrees = angles->first;
        settings.hinge_exit_degrees = angles->second;
    }
    if (factor_option->count() > 0) {
        // Dividing by a factor that is 0 or not finite leaves no usable sample.
        const auto factor = parse_float(factor_text);
        // A negative factor passes this test, while -0 compares equal to 0 and is refused.
        if (!factor || !std::isfinite(*factor) || *factor == 0.0F) {
            return ErrorText{std::string(factor_error)};
        }
        settings.normalization_factor = factor;
    }
    return settings;
}

} // namespace tavo
