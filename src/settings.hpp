// The command line: fifteen options parsed with CLI11 into Settings.
#pragma once

#include "tavo.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavo {

/// What parsing the command line came to.
struct ParseOutcome {
    /// Present when the process must end now: 0 after --help or --version
    /// (already printed on standard output), 2 after a parse error (already
    /// printed on standard error).
    std::optional<int> exit_status;
    /// Filled when parsing succeeded, or the start-up error for a bad
    /// normalization factor.
    std::optional<Expected<Settings>> settings;
};

/// Parses argv (argv[0] is the program name) into Settings.
ParseOutcome parse_command_line(int argc, const char* const* argv);

/// Splits at every comma, keeping empty pieces; "" gives one empty piece.
std::vector<std::string> split_commas(std::string_view text);

} // namespace tavo
