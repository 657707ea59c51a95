// SPDX-License-Identifier: MIT
#include "base/check_line.hpp"

#include "base/exit.hpp"

#include <algorithm>

namespace tavo {

// Renders check results as text, one escaped line per result, and tells whether one of them is a
// failure.
std::string_view verdict_word(CheckVerdict verdict) {
    switch (verdict) {
    case CheckVerdict::ok: return "ok";
    case CheckVerdict::warning: return "warning";
    case CheckVerdict::fail: return "fail";
    }
    // Reached only by a value outside the enumeration, which then reads as a failure.
    return "fail";
}

std::string check_text(const std::vector<CheckLine>& lines) {
    constexpr std::size_t verdict_width = 8; // "warning" and a blank
    std::string text;
    for (const CheckLine& line : lines) {
        std::string one(verdict_word(line.verdict));
        // "ok" gains six blanks and "fail" four, so the concern starts at offset 8.
        one.resize(verdict_width, ' ');
        one += line.concern + ": " + line.found;
        if (!line.todo.empty()) {
            one += "; try: " + line.todo;
        }
        // Escaping comes before the newline is added, which keeps that newline a real line end.
        text += escape_control_text(one);
        text += '\n';
    }
    return text;
}

std::string comma_list(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        text += (text.empty() ? "" : ", ") + word;
    }
    return text;
}

// Warnings do not count; an empty list gives false.
bool any_failed(const std::vector<CheckLine>& lines) {
    return std::any_of(lines.begin(), lines.end(),
                       [](const CheckLine& line) { return line.verdict == CheckVerdict::fail; });
}

} // namespace tavo
