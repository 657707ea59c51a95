// SPDX-License-Identifier: MIT
// The quoting of start-up error texts: the result is one double-quoted line
// of valid UTF-8 with no control character left in it, and reading the
// escapes back gives the original bytes.
#include "base/exit.hpp"
#include "fuzz_support.hpp"

#include <cstdint>
#include <optional>

namespace {

void append_utf8(std::string& out, unsigned long code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    } else {
        out.push_back('?'); // never produced: only C0, DEL and C1 are written as codes
    }
}

/// Reads the escapes back; absent when the text is not in the quoted form.
std::optional<std::string> unquote(std::string_view quoted) {
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') {
        return std::nullopt;
    }
    quoted = quoted.substr(1, quoted.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        if (quoted[i] == '"') {
            return std::nullopt; // an unescaped quote would end the string early
        }
        if (quoted[i] != '\\') {
            out.push_back(quoted[i]);
            continue;
        }
        if (++i == quoted.size()) {
            return std::nullopt;
        }
        switch (quoted[i]) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u':
        case 'x': {
            const char kind = quoted[i];
            const std::size_t close = quoted.find('}', i);
            if (i + 1 >= quoted.size() || quoted[i + 1] != '{' || close == std::string_view::npos) {
                return std::nullopt;
            }
            const std::string hex(quoted.substr(i + 2, close - i - 2));
            if (hex.empty() || hex.find_first_not_of("0123456789abcdef") != std::string::npos) {
                return std::nullopt;
            }
            const unsigned long code = std::stoul(hex, nullptr, 16);
            if (kind == 'x') {
                if (code < 0x80 || code > 0xff) {
                    return std::nullopt; // \x{} stands for one byte that is not ASCII
                }
                out.push_back(static_cast<char>(code));
            } else {
                append_utf8(out, code);
            }
            i = close;
            break;
        }
        default: return std::nullopt;
        }
    }
    return out;
}

bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const bool c1 = byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9f;
        if (byte < 0x20 || byte == 0x7f || c1) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string quoted = tavo::quote_error_text(text);
    if (!tavo::fuzz::is_utf8_by_pcre2(quoted)) {
        tavo::fuzz::property_broken("the quoted text is not UTF-8", text);
    }
    if (has_control_character(quoted)) {
        tavo::fuzz::property_broken("a control character is left in the quoted text", text);
    }
    const std::optional<std::string> back = unquote(quoted);
    if (!back) {
        tavo::fuzz::property_broken("the result is not a well-formed quoted string: " + quoted, text);
    }
    if (*back != text) {
        tavo::fuzz::property_broken("reading the escapes back does not give the text", text);
    }
    return 0;
}
