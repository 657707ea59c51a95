// SPDX-License-Identifier: MIT
#include "base/exit.hpp"

#include "base/text_rules.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace tavo {

namespace {

// Turns failures into lines on standard error and the exit statuses that go with them. The report
// functions build a message, escape it and only then pass it to write_stderr_line, which adds the
// one real newline, so a newline inside a message cannot split it. FatalError carries its step and
// cause unescaped until report_fatal_error joins and escapes them.
std::string join_step(std::string_view step, std::string_view cause) {
    std::string message;
    message.reserve(step.size() + 2 + cause.size());
    message.append(step).append(": ").append(cause);
    return message;
}

/// Written with write(2), not stdio: a daemon's one note would otherwise
/// leave stdio's pages in its resident memory for the whole run.
void write_stderr_line(std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    std::string_view rest(text);
    while (!rest.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // An interrupted write was retried above; any other error, or a write of nothing, drops
        // the rest silently, since standard error is itself the place for reports.
        if (written <= 0) {
            return;
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}

void append_escape(std::string& out, char kind, unsigned code) {
    // Room for the longest result: eight hex digits with the backslash, letter, braces and
    // terminator take 13 bytes.
    char escaped[16];
    std::snprintf(escaped, sizeof escaped, "\\%c{%x}", kind, code);
    out += escaped;
}

void append_escaped(std::string& out, std::string_view text, bool quoting) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        // Without quoting, a backslash is copied as it is, so a real newline and a literal \n come
        // out alike; quoting doubles the backslash and keeps them apart.
        if (quoting && (c == '"' || c == '\\')) {
            out.push_back('\\');
            out.push_back(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            append_escape(out, 'u', byte);
        } else if (byte < 0x80) {
            out.push_back(c);
        } else if (const std::size_t length = utf8_sequence_length(text, i); length == 0) {
            append_escape(out, 'x', byte);
        } else if (byte == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // U+0080..U+009F, the C1 controls, are control characters too.
            append_escape(out, 'u', static_cast<unsigned char>(text[++i]));
        } else {
            out.append(text.substr(i, length));
            // The loop's own increment takes the last byte: a three-byte sequence adds 2 here.
            i += length - 1;
        }
    }
}

} // namespace

FatalError::FatalError(std::string_view step, std::string_view cause)
    : std::runtime_error(join_step(step, cause)), step_(step), cause_(cause) {}

void fail_with_os_error(std::string_view step, int errno_value) {
    // FatalError copies the strerror text, which a later strerror call may overwrite.
    throw FatalError(step, std::strerror(errno_value));
}

std::string os_error(std::string_view what, int errno_value) {
    return join_step(what, std::strerror(errno_value));
}

std::string escape_control_text(std::string_view text) {
    std::string escaped;
    // A lower bound only: one byte can grow to six characters, as in \x{ff}.
    escaped.reserve(text.size());
    append_escaped(escaped, text, false);
    return escaped;
}

std::string quote_error_text(std::string_view text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted.push_back('"');
    append_escaped(quoted, text, true);
    quoted.push_back('"');
    return quoted;
}

int report_startup_error(std::string_view text, std::string_view hint) {
    write_stderr_line("Error: " + quote_error_text(text));
    if (!hint.empty()) {
        report_note(hint);
    }
    return exit_startup_error;
}

int report_startup_error(const ErrorText& error) {
    return report_startup_error(error.text, error.hint);
}

int report_fatal_error(const FatalError& error) {
    // Both may carry outside bytes: the cause a peer's or a file's, the step
    // a path.
    write_stderr_line(escape_control_text(join_step(error.step(), error.cause())));
    return exit_fatal;
}

void report_note(std::string_view text) {
    write_stderr_line("tavo: " + escape_control_text(text));
}

} // namespace tavo
