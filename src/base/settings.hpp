// SPDX-License-Identifier: MIT
// The command line: the options parsed with CLI11 into Settings.
#pragma once

#include "base/tavo.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tavo {

/// The process must end now with `status`: 0 after --help or --version,
/// whose text `output` is still to be written on standard output; 2 after a
/// parse error (already printed on standard error).
struct ExitNow {
    int status = 0;
    std::string output;
};

/// What parsing the command line came to: the settings, a start-up error
/// (a bad normalization factor), or the end of the run.
using ParseResult = std::variant<Settings, ErrorText, ExitNow>;

/// The start-up error a value gives, or nullopt when it is taken.
using OptionError = std::optional<ErrorText>;

/// One option of tavo's command line, declared once: the command line and
/// its help are built from these rows, and a test holds tavo(1) and the
/// completions to them.
struct OptionRow {
    enum class Kind {
        help,    ///< prints the help
        version, ///< prints the version
        flag,    ///< sets `flag`
        value,   ///< one value, given to `apply` once the line is parsed
        words,   ///< one or more words up to the next option, into `words`
    };
    Kind kind = Kind::flag;
    /// CLI11's names: "-s,--sleep", or the long name alone.
    std::string_view names{};
    /// The value's name in the help (SLEEP); empty for a flag.
    std::string_view value_name{};
    std::string_view help{};
    bool Settings::*flag = nullptr;
    std::vector<std::string> Settings::*words = nullptr;
    OptionError (*apply)(Settings& settings, const std::string& value) = nullptr;
    /// The default the help shows, from `Settings{}`; none when null.
    std::string (*shown_default)(const Settings& defaults) = nullptr;
    /// The only values taken, separated by spaces; another is a command-line
    /// error (status 2).
    std::string_view choices{};
    /// The long name of an option this one needs, and those of the ones it
    /// excludes (separated by spaces).
    std::string_view needs{};
    std::string_view excludes{};
    /// When several values are wrong at once, the lowest rank is told.
    int error_rank = 0;
};

/// Every option, in the order of the help.
std::span<const OptionRow> option_table();

/// Parses argv (argv[0] is the program name). Options not given keep the
/// values of `Settings{}`, which the help also shows as the defaults.
ParseResult parse_command_line(int argc, const char* const* argv);

/// The source a --tablet-mode-source word names ("auto", "switch", "hinge",
/// "pair", "manual"); nullopt for any other word.
std::optional<TabletModeSource> tablet_mode_source_named(std::string_view word);
/// The word for a source, as --tablet-mode-source takes it.
std::string_view tablet_mode_source_name(TabletModeSource source);

/// The --hinge-angles text "ENTER,EXIT": two numbers by the float rule with
/// 0 < EXIT < ENTER < 360; nullopt for anything else.
std::optional<std::pair<float, float>> parse_hinge_angles(std::string_view text);

/// Splits at every comma, keeping empty pieces; "" gives one empty piece.
std::vector<std::string> split_commas(std::string_view text);

} // namespace tavo
