// SPDX-License-Identifier: MIT
#include "exit.hpp"

#include <cstdio>
#include <cstring>

namespace tavo {

namespace {

// The 2 in the reserve is for ": ", so the message is built with one allocation at most.
std::string join_step(std::string_view step, std::string_view cause) {
    std::string message;
    message.reserve(step.size() + 2 + cause.size());
    message.append(step).append(": ").append(cause);
    return message;
}

void write_stderr_line(std::string_view line) {
    // The view need not end in a null byte, so its length is passed.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

} // namespace

FatalError::FatalError(std::string_view step, std::string_view cause) : std::runtime_error(join_step(step, cause)) {}

// The caller passes the error number, so a call made since the failure cannot change the cause
// reported.
void fail_with_os_error(std::string_view step, int errno_value) {
    throw FatalError(step, std::strerror(errno_value));
}

std::string quote_error_text(std::string_view text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted.push_back('"');
    const auto append_code = [&quoted](unsigned code) {
        char escaped[16];
        std::snprintf(escaped, sizeof escaped, "\\u{%x}", code);
        quoted += escaped;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Plain char may be signed, and 0xc2 would then be negative and pass for a control
        // character below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': quoted += "\\\""; break;
        case '\\': quoted += "\\\\"; break;
        case '\n': quoted += "\\n"; break;
        case '\r': quoted += "\\r"; break;
        case '\t': quoted += "\\t"; break;
        default:
            if (byte < 0x20 || byte == 0x7f) {
                append_code(byte);
            } else if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                       static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
                // U+0080..U+009F, the C1 controls, are control characters too.
                append_code(static_cast<unsigned char>(text[++i]));
            } else {
                quoted.push_back(c);
            }
        }
    }
    quoted.push_back('"');
    return quoted;
}

int report_startup_error(std::string_view text, std::string_view hint) {
    write_stderr_line("Error: " + quote_error_text(text));
    if (!hint.empty()) {
        write_stderr_line("tavo: " + std::string(hint));
    }
    return exit_startup_error;
}

int report_fatal_error(const FatalError& error) {
    // Unlike a start-up error, the message goes out without quoting or an "Error: " prefix.
    write_stderr_line(error.what());
    return exit_fatal;
}

} // namespace tavo
