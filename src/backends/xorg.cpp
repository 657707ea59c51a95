// SPDX-License-Identifier: MIT
#include "backends/xorg.hpp"

#include "base/exit.hpp"
#include "base/orientation.hpp"
#include "base/text_rules.hpp"
#include "sensors/touch_devices.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <utility>

namespace tavo {

namespace {

constexpr std::string_view listing_failed = "Xrandr get outputs command failed to start";
constexpr ChildMessages xrandr_listing{listing_failed, listing_failed};
constexpr std::string_view rotation_list = "(normal left inverted right x axis y axis)";
constexpr std::string_view rotation_unknown = "Unable to determine rotation state: ";
constexpr ChildMessages xrandr_rotate{"Xrandr rotate command failed to start", "Xrandr rotate command wait failed"};
constexpr std::string_view server_gone = "The X server cannot be reached: xrandr failed";
constexpr ChildMessages xinput_rotate{"Xinput rotate command failed to start", "Xinput rotate command wait failed"};
constexpr ChildMessages xinput_list{"Xinput list command failed to start", "Xinput list command wait failed"};

/// xinput's Coordinate Transformation Matrix for the screen turned to
/// `orientation`, row-major.
std::array<std::string_view, 9> touch_matrix(Orientation orientation) {
    switch (orientation) {
    case Orientation::left: return {"0", "-1", "1", "1", "0", "0", "0", "0", "1"};
    case Orientation::inverted: return {"-1", "0", "1", "0", "-1", "1", "0", "0", "1"};
    case Orientation::right: return {"0", "1", "0", "-1", "0", "1", "0", "0", "1"};
    case Orientation::normal: break;
    }
    return {"1", "0", "0", "0", "1", "0", "0", "0", "1"};
}

struct CodeFree {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataFree {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using Code = std::unique_ptr<pcre2_code, CodeFree>;
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataFree>;

std::string pcre2_message(int error_code) {
    PCRE2_UCHAR text[256];
    if (pcre2_get_error_message(error_code, text, sizeof text) < 0) {
        return "PCRE2 error " + std::to_string(error_code);
    }
    return reinterpret_cast<const char*>(text);
}

/// The compiled pattern, or the start-up error for a display name PCRE2
/// cannot use (not UTF-8, too long).
Expected<Code> compile(const std::string& pattern) {
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    Code code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF, &error_code,
                            &error_offset, nullptr));
    if (!code) {
        return ErrorText{"Unable to build the pattern for the xrandr output: " + pcre2_message(error_code) +
                         " at offset " + std::to_string(error_offset)};
    }
    return code;
}

bool is_utf_error(int result) {
    return result <= PCRE2_ERROR_UTF8_ERR1 && result >= PCRE2_ERROR_UTF8_ERR21;
}

/// Matches one subject; true on a match, false on none; other outcomes are fatal.
bool match(const Code& code, std::string_view subject, std::uint32_t options, const MatchData& data) {
    const int result = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, options,
                                   data.get(), nullptr);
    if (result >= 0) {
        return true;
    }
    if (result == PCRE2_ERROR_NOMATCH) {
        return false;
    }
    if (is_utf_error(result)) {
        throw FatalError("Xrandr output is not valid UTF-8",
                         pcre2_message(result) + " at byte " + std::to_string(pcre2_get_startchar(data.get())));
    }
    throw FatalError("Unable to match the xrandr output", pcre2_message(result));
}

/// One output line of an xrandr listing: "<name> connected ..." or
/// "<name> disconnected ...".
struct OutputLine {
    std::string_view name;
    std::string_view rest; ///< after the name and its space
    bool connected = false;
};

/// The output lines of a listing, in its order; modes (indented) and the
/// screen lines are left out.
std::vector<OutputLine> output_lines(std::string_view listing) {
    std::vector<OutputLine> outputs;
    std::size_t start = 0;
    while (start < listing.size()) {
        const std::size_t end = std::min(listing.find('\n', start), listing.size());
        const std::string_view line = listing.substr(start, end - start);
        start = end + 1;
        // Output lines start with the name; modes are indented.
        const std::size_t space = line.find(' ');
        if (line.empty() || line.front() == ' ' || line.front() == '\t' || space == std::string_view::npos) {
            continue;
        }
        const std::string_view rest = line.substr(space + 1);
        const bool connected = rest.rfind("connected ", 0) == 0 || rest == "connected";
        if (connected || rest.rfind("disconnected", 0) == 0) {
            outputs.push_back({line.substr(0, space), rest, connected});
        }
    }
    return outputs;
}

/// What the listing says about `display` when no line matched it: as
/// disconnected, without rotation support, or absent among the outputs it
/// names. Empty when it says nothing more.
std::string unmatched_display_hint(std::string_view listing, std::string_view display) {
    constexpr std::size_t names_shown = 8;
    std::vector<std::string_view> names;
    for (const OutputLine& output : output_lines(listing)) {
        if (output.name == display) {
            if (!output.connected) {
                return "xrandr lists " + std::string(display) + " as disconnected";
            }
            if (output.rest.find(rotation_list) == std::string_view::npos) {
                return "xrandr lists " + std::string(display) + " without rotation support";
            }
            return "";
        }
        names.push_back(output.name);
    }
    if (names.empty()) {
        return "xrandr lists no outputs";
    }
    std::string hint = "xrandr lists the outputs ";
    for (std::size_t i = 0; i < std::min(names.size(), names_shown); ++i) {
        hint.append(i == 0 ? "" : ", ").append(names[i]);
    }
    if (names.size() > names_shown) {
        hint += " and " + std::to_string(names.size() - names_shown) + " more";
    }
    return hint + "; give one of them with --display";
}

Transform transform_of_word(std::string_view word) {
    if (word == "left ") {
        return 1;
    }
    if (word == "inverted ") {
        return 2;
    }
    if (word == "right ") {
        return 3;
    }
    return 0;
}

} // namespace

XorgBackend::XorgBackend(ProcessRunner& runner, std::vector<std::string> touchscreens, std::string display,
                         std::vector<std::string> built_in)
    : runner_(runner), touchscreens_(std::move(touchscreens)), display_(std::move(display)),
      built_in_(std::move(built_in)) {}

std::vector<std::string> XorgBackend::found_devices() {
    if (built_in_.empty()) {
        return {};
    }
    // Asked at every turn: the X server adds a pen's devices when it comes.
    const CapturedRun listed = runner_.capture_run({"xinput", "list", "--name-only"}, xinput_list);
    if (!listed.status.succeeded()) {
        if (!warned_listing_) {
            report_note(with_error_line("warning: no touchscreen or pen follows the screen: xinput list " +
                                            describe_child_status(listed.status),
                                        listed));
            warned_listing_ = true;
        }
        return {};
    }
    warned_listing_ = false;
    std::vector<std::string> names;
    for (const std::string_view line : split(listed.output, '\n')) {
        if (!line.empty()) {
            names.emplace_back(line);
        }
    }
    return x_devices_of(names, built_in_);
}

TurnFailure XorgBackend::apply_orientation(Orientation orientation) {
    const std::string word(xrandr_word(orientation));
    // Captured, so that a failure lasting many passes is one line of ours
    // rather than xrandr's own text at every retry.
    const CapturedRun turned = runner_.capture_run({"xrandr", "-o", word}, xrandr_rotate);
    if (turned.status.succeeded()) {
        turn_touchscreens(orientation);
        return std::nullopt;
    }
    std::string failure = with_error_line(
        "the screen did not turn: xrandr -o " + word + " " + describe_child_status(turned.status), turned);
    // A refusal by a live server is a failed turn, retried; a server that is
    // gone fails every pass for ever. The listing tells which, and it is the
    // listing's own error that shows the server gone: the turn may have been
    // refused by the server just before it went. A turn that only ran out of
    // time gives a slow or stopped server the benefit of the doubt (the next
    // pass tells); its listing only says whether the server answers at all.
    // The touchscreens stay as they are, in step with the screen.
    const CapturedRun probe = runner_.capture_run({"xrandr"}, xrandr_listing);
    if (probe.status.timed_out()) {
        return failure + "; the X server does not answer (xrandr " + describe_child_status(probe.status) + " either)";
    }
    if (!probe.status.succeeded() && !turned.status.timed_out()) {
        const std::string_view said = first_line(probe.error_output);
        report_note(failure);
        throw FatalError(server_gone,
                         said.empty() ? "xrandr " + describe_child_status(probe.status) : std::string(said));
    }
    return failure;
}

void XorgBackend::turn_touchscreens(Orientation orientation) {
    const std::vector<std::string> devices = touchscreens_.empty() ? found_devices() : touchscreens_;
    for (const auto& device : devices) {
        std::vector<std::string> argv{"xinput", "set-prop", device, "Coordinate Transformation Matrix"};
        const auto matrix = touch_matrix(orientation);
        argv.insert(argv.end(), matrix.begin(), matrix.end());
        const CapturedRun touched = runner_.capture_run(argv, xinput_rotate);
        // A named touchscreen that is not there: a warning, once until that
        // touchscreen follows a turn again.
        if (touched.status.succeeded()) {
            warned_touchscreens_.erase(device);
        } else if (warned_touchscreens_.insert(device).second) {
            report_note(with_error_line("warning: the touchscreen \"" + device +
                                            "\" does not follow the screen: xinput " +
                                            describe_child_status(touched.status),
                                        touched));
        }
    }
}

Expected<Transform> XorgBackend::read_orientation() {
    const CapturedRun listing = runner_.capture_run({"xrandr"}, xrandr_listing);
    // Without a display or with the X server gone, xrandr says why on
    // standard error and lists nothing.
    if (!listing.status.succeeded()) {
        return ErrorText{with_error_line(
            std::string(rotation_unknown) + "xrandr " + describe_child_status(listing.status), listing)};
    }
    return rotation_from_listing(listing.output, display_);
}

std::vector<std::string> XorgBackend::output_names() {
    const CapturedRun listing = runner_.capture_run({"xrandr"}, xrandr_listing);
    std::vector<std::string> names;
    if (!listing.status.succeeded()) {
        return names;
    }
    for (const OutputLine& output : output_lines(listing.output)) {
        if (output.connected) {
            names.emplace_back(output.name);
        }
    }
    return names;
}

std::string xrandr_line_pattern(std::string_view display) {
    constexpr std::string_view special = "\\.+*?()|[]{}^$#&-~";
    std::string pattern = "^";
    for (const char c : display) {
        if (special.find(c) != std::string_view::npos) {
            pattern.push_back('\\');
        }
        pattern.push_back(c);
    }
    // xrandr prints "primary" only for the primary output, and the rotation
    // word only when the output is turned: one lazy run up to the optional
    // word reads "<name> connected 1920x1080+0+0 left (...)" as left and
    // "<name> connected 1280x800+0+0 (...)" as normal, with or without
    // "primary". Two space-separated runs here would misread the first as
    // normal and miss the second.
    pattern += " connected .*?(normal |inverted |left |right )?"
               "\\(normal left inverted right x axis y axis\\) .+$";
    return pattern;
}

Expected<Transform> rotation_from_listing(std::string_view listing, std::string_view display) {
    auto compiled = compile(xrandr_line_pattern(display));
    if (!compiled) {
        return ErrorText{compiled.error(), unmatched_display_hint(listing, display)};
    }
    const Code code = std::move(compiled.value());
    const MatchData data(pcre2_match_data_create_from_pattern(code.get(), nullptr));
    if (!data) {
        throw FatalError("Unable to match the xrandr output", "out of memory");
    }
    // The listing must be UTF-8 as a whole, not only up to the line that
    // matches. PCRE2 checks the whole subject before its first match attempt,
    // and an anchored attempt at offset 0 costs one line at most; every line
    // after that is known to be valid and skips the check.
    match(code, listing, PCRE2_ANCHORED, data);

    std::size_t start = 0;
    while (start <= listing.size()) {
        const std::size_t end = std::min(listing.find('\n', start), listing.size());
        if (match(code, listing.substr(start, end - start), PCRE2_NO_UTF_CHECK, data)) {
            const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
            if (ovector[2] == PCRE2_UNSET) {
                return Transform{0};
            }
            return transform_of_word(listing.substr(start + ovector[2], ovector[3] - ovector[2]));
        }
        start = end + 1;
    }
    return ErrorText{std::string(rotation_unknown) + "display " + std::string(display) + " not found in xrandr output",
                     unmatched_display_hint(listing, display)};
}

} // namespace tavo
