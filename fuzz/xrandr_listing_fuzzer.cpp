// SPDX-License-Identifier: MIT
// Reading the rotation from an xrandr listing, against a matcher written out
// by hand from the pattern's leftmost-first semantics:
//   ^<display> connected .*?(normal |inverted |left |right )?\(normal left inverted right x axis y axis\) .+$
// The input is "<display>\0<listing>"; without a NUL byte the whole input is
// the listing for the display eDP-1.
#include "backends/xorg.hpp"
#include "base/exit.hpp"
#include "fuzz_support.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace {

using tavo::Transform;
using tavo::fuzz::property_broken;

constexpr std::string_view rotation_list = "(normal left inverted right x axis y axis) ";
constexpr std::size_t longest_checked_line = 300;

/// The first way, in backtracking order, in which `rest` (the line after
/// "<display> connected ") completes the pattern: ".*?" as short as
/// possible, at each length the words in order before the empty choice.
std::optional<Transform> match_rest(std::string_view rest) {
    constexpr std::array<std::pair<std::string_view, Transform>, 5> choices{
        {{"normal ", 0}, {"inverted ", 2}, {"left ", 1}, {"right ", 3}, {"", 0}}};
    for (std::size_t skipped = 0; skipped <= rest.size(); ++skipped) {
        const std::string_view after = rest.substr(skipped);
        for (const auto& [word, transform] : choices) {
            if (after.substr(0, word.size()) != word) {
                continue;
            }
            const std::string_view tail = after.substr(word.size());
            if (tail.substr(0, rotation_list.size()) == rotation_list && tail.size() > rotation_list.size()) {
                return transform;
            }
        }
    }
    return std::nullopt;
}

/// Absent when some line is too long for the quadratic matcher above.
std::optional<tavo::Expected<Transform>> expected_result(std::string_view listing, std::string_view display) {
    const std::string prefix = std::string(display) + " connected ";
    std::size_t start = 0;
    while (start <= listing.size()) {
        const std::size_t end = std::min(listing.find('\n', start), listing.size());
        const std::string_view line = listing.substr(start, end - start);
        if (line.substr(0, prefix.size()) == prefix) {
            if (line.size() > prefix.size() + longest_checked_line) {
                return std::nullopt;
            }
            if (const auto transform = match_rest(line.substr(prefix.size()))) {
                return tavo::Expected<Transform>(*transform);
            }
        }
        start = end + 1;
    }
    return tavo::Expected<Transform>(tavo::ErrorText{"Unable to determine rotation state: display " +
                                                     std::string(display) + " not found in xrandr output"});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string_view display = nul == std::string_view::npos ? "eDP-1" : input.substr(0, nul);
    const std::string_view listing = nul == std::string_view::npos ? input : input.substr(nul + 1);
    const bool usable_name = tavo::fuzz::is_utf8_by_pcre2(display);
    const bool readable = usable_name && tavo::fuzz::is_utf8_by_pcre2(listing);

    std::optional<tavo::Expected<Transform>> got;
    try {
        got = tavo::rotation_from_listing(listing, display);
    } catch (const tavo::FatalError& error) {
        if (readable) {
            property_broken(std::string("fatal failure on UTF-8 input: ") + error.what(), input);
        }
        return 0;
    }
    if (!usable_name) {
        // A name that cannot be a pattern is refused before the listing is read.
        if (got->has_value() || got->error().rfind("Unable to build the pattern for the xrandr output: ", 0) != 0) {
            property_broken("a display name that is not UTF-8 was not refused", input);
        }
        return 0;
    }
    if (!readable) {
        property_broken("text that is not UTF-8 was accepted", input);
    }
    const auto want = expected_result(listing, display);
    if (!want) {
        return 0;
    }
    if (got->has_value() != want->has_value() ||
        (got->has_value() ? got->value() != want->value() : got->error() != want->error())) {
        property_broken("rotation_from_listing gave " +
                            (got->has_value() ? std::to_string(got->value()) : got->error()) + ", expected " +
                            (want->has_value() ? std::to_string(want->value()) : want->error()),
                        input);
    }
    return 0;
}
