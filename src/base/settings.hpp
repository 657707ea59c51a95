// SPDX-License-Identifier: MIT
// The command line: the options parsed with CLI11 into Settings.
#pragma once

#include "base/tavo.hpp"

#include <optional>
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

/// Parses argv (argv[0] is the program name). Options not given keep the
/// values of `Settings{}`, which the help also shows as the defaults.
ParseResult parse_command_line(int argc, const char* const* argv);

/// The source a --tablet-mode-source word names ("auto", "switch", "hinge",
/// "pair", "manual"); nullopt for any other word.
std::optional<TabletModeSource> tablet_mode_source_named(std::string_view word);
/// The word for a source, as --tablet-mode-source takes it.
std::string_view tablet_mode_source_name(TabletModeSource source);

/// The --hinge-angles text "ENTER,EXIT": two numbers by the float rule with
/// 0 <= EXIT < ENTER <= 360; nullopt for anything else.
std::optional<std::pair<float, float>> parse_hinge_angles(std::string_view text);

/// Splits at every comma, keeping empty pieces; "" gives one empty piece.
std::vector<std::string> split_commas(std::string_view text);

} // namespace tavo
