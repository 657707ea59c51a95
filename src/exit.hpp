// SPDX-License-Identifier: MIT
// The daemon's three ways out. Start-up errors are texts returned to main,
// fatal failures are one exception type caught only in main, and command-line
// errors are the parser's. main turns each into its exit status.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace tavo {

inline constexpr int exit_success = 0;
inline constexpr int exit_startup_error = 1;
inline constexpr int exit_usage_error = 2;
inline constexpr int exit_fatal = 101;

/// A failure that ends the running daemon: the step's fixed message and the
/// description of what went wrong underneath. what() is "<step>: <cause>".
class FatalError : public std::runtime_error {
public:
    FatalError(std::string_view step, std::string_view cause);
};

/// Throws FatalError with the operating system's description of errno_value.
[[noreturn]] void fail_with_os_error(std::string_view step, int errno_value);

/// The text as a double-quoted string: backslash before '"' and '\', \n \r \t,
/// other control characters as \u{hex}. Everything else is copied unchanged.
std::string quote_error_text(std::string_view text);

/// Writes `Error: "<quoted text>"` and a newline to standard error, then
/// "tavo: <hint>" on a line of its own unless `hint` is empty; returns 1.
/// The hint is written as it is: whoever builds it quotes what came from
/// outside.
int report_startup_error(std::string_view text, std::string_view hint = {});

/// Writes the fatal failure's message and a newline to standard error; returns 101.
int report_fatal_error(const FatalError& error);

} // namespace tavo
