// SPDX-License-Identifier: MIT
// Reading swaymsg's input listing: any text either gives the keyboards'
// identifiers or ends with one of the two fixed failures, and text that is
// not UTF-8 always fails. Each identifier must be compact JSON; a string one
// must be escaped exactly as the keyboard commands need, which is checked
// against an escaper written out here from that rule.
#include "backends/sway.hpp"
#include "base/exit.hpp"
#include "fuzz_support.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>

namespace {

using nlohmann::json;
using tavo::fuzz::property_broken;

/// Quotation mark and backslash escaped, \b \t \n \f \r, other bytes below
/// 32 as \u00 and two lowercase hex digits, everything else unchanged.
std::string compact_string(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char code[8];
                std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(c));
                out += code;
            } else {
                out.push_back(c);
            }
        }
    }
    return out + "\"";
}

bool starts_with(const char* text, std::string_view prefix) {
    return std::string_view(text).substr(0, prefix.size()) == prefix;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view listing(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> keyboards;
    try {
        keyboards = tavo::keyboard_identifiers(listing);
    } catch (const tavo::FatalError& error) {
        if (!starts_with(error.what(), "Unable to deserialize swaymsg JSON output: ") &&
            !starts_with(error.what(), "Unexpected swaymsg input list: ")) {
            property_broken(std::string("unexpected failure: ") + error.what(), listing);
        }
        return 0;
    }
    if (!tavo::fuzz::is_utf8_by_pcre2(listing)) {
        property_broken("a listing that is not UTF-8 was accepted", listing);
    }
    const json inputs = json::parse(listing);
    std::size_t expected = 0;
    for (const json& element : inputs) {
        const json& type = element.at("type");
        if (type != "keyboard") {
            continue;
        }
        if (expected >= keyboards.size()) {
            property_broken("a keyboard is missing from the list", listing);
        }
        const auto identifier = element.find("identifier");
        const std::string& got = keyboards[expected++];
        if (identifier == element.end()) {
            if (got != "null") {
                property_broken("a missing identifier is not null: " + got, listing);
            }
        } else if (identifier->is_string()) {
            if (got != compact_string(identifier->get<std::string>())) {
                property_broken("string identifier not escaped by the rule: " + got, listing);
            }
        } else if (json::parse(got) != *identifier || json::parse(got).dump() != got) {
            property_broken("identifier is not its compact JSON: " + got, listing);
        }
    }
    if (expected != keyboards.size()) {
        property_broken("more keyboards than the listing holds", listing);
    }
    return 0;
}
