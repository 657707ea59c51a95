// SPDX-License-Identifier: MIT
// The daemon's three ways out. Start-up errors are texts returned to main,
// fatal failures are one exception type caught only in main, and command-line
// errors are the parser's. main turns each into its exit status.
#pragma once

#include "base/tavo.hpp"

#include <stdexcept>
#include <string>
#include <string_view>

namespace tavo {

inline constexpr int exit_success = 0;
inline constexpr int exit_startup_error = 1;
inline constexpr int exit_usage_error = 2;
inline constexpr int exit_fatal = 101;

/// A failure that ends the running daemon: the step's fixed message and the
/// description of what went wrong underneath. what() is "<step>: <cause>",
/// unescaped.
class FatalError : public std::runtime_error {
public:
    FatalError(std::string_view step, std::string_view cause);

    [[nodiscard]] const std::string& step() const { return step_; }
    [[nodiscard]] const std::string& cause() const { return cause_; }

private:
    std::string step_;
    std::string cause_;
};

/// Throws FatalError with the operating system's description of errno_value.
[[noreturn]] void fail_with_os_error(std::string_view step, int errno_value);

/// "<what>: <the operating system's description of errno_value>", the form
/// every failed system call is told in.
std::string os_error(std::string_view what, int errno_value);

/// The text with what a terminal must not get raw written out: newline,
/// carriage return and tab as \n \r \t, other control characters (C0, DEL,
/// C1) as \u{hex}, and each byte that is not part of valid UTF-8 as \x{hex}.
/// Everything else, quotation marks and backslashes included, is copied.
std::string escape_control_text(std::string_view text);

/// The text as a double-quoted string: backslash before '"' and '\', and the
/// escapes of escape_control_text. Everything else is copied unchanged.
std::string quote_error_text(std::string_view text);

/// Writes `Error: "<quoted text>"` and a newline to standard error, then
/// "tavo: <hint>" on a line of its own unless `hint` is empty, the hint's
/// control characters and invalid UTF-8 escaped (a name from outside may
/// carry them); returns 1.
int report_startup_error(std::string_view text, std::string_view hint = {});

/// The same for an ErrorText and its hint.
int report_startup_error(const ErrorText& error);

/// Writes "<step>: <cause>" and a newline to standard error, control
/// characters and invalid UTF-8 escaped in both (a step may name a path);
/// returns 101.
int report_fatal_error(const FatalError& error);

/// Writes "tavo: <text>" and a newline to standard error, the text's control
/// characters and invalid UTF-8 escaped: a note that does not end the run.
void report_note(std::string_view text);

} // namespace tavo
