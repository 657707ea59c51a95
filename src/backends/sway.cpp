// SPDX-License-Identifier: MIT
#include "backends/sway.hpp"

#include "base/exit.hpp"
#include "base/orientation.hpp"

#include <nlohmann/json.hpp>

#include <utility>

namespace tavo {

namespace {

using nlohmann::json;

constexpr std::string_view listing_failed = "Swaymsg get inputs command failed";
constexpr std::string_view deserialize_failed = "Unable to deserialize swaymsg JSON output";
constexpr std::string_view unexpected_entry = "Unexpected swaymsg input list";
constexpr ChildMessages keyboard_command{"Swaymsg keyboard command failed to start",
                                         "Swaymsg keyboard command wait failed"};

json parse_listing(std::string_view listing) {
    // nlohmann's reader takes a NUL byte for the end of the input, so text
    // after one would never be looked at; no JSON text holds one unescaped.
    if (const std::size_t nul = listing.find('\0'); nul != std::string_view::npos) {
        throw FatalError(deserialize_failed, "a NUL byte at offset " + std::to_string(nul));
    }
    json parsed;
    try {
        // parse takes the whole text: trailing text, empty input and
        // ill-formed UTF-8 are errors, with the line and column in what().
        // A number beyond double range throws out_of_range, not parse_error.
        parsed = json::parse(listing);
    } catch (const json::exception& error) {
        throw FatalError(deserialize_failed, error.what());
    }
    if (!parsed.is_array()) {
        throw FatalError(deserialize_failed, std::string("expected an array, found ") + parsed.type_name());
    }
    return parsed;
}

/// The element's "type"; an element that is not an object, or lacks the
/// member, is fatal, and so is a type that is not a string.
const std::string& input_type(const json& element, std::size_t index) {
    const std::string where = "element " + std::to_string(index);
    if (!element.is_object()) {
        throw FatalError(unexpected_entry, where + " is " + element.type_name() + ", not an object");
    }
    const auto type = element.find("type");
    if (type == element.end()) {
        throw FatalError(unexpected_entry, where + " has no \"type\" member");
    }
    if (!type->is_string()) {
        throw FatalError(unexpected_entry, where + " has a \"type\" that is " + type->type_name() + ", not a string");
    }
    return type->get_ref<const std::string&>();
}

} // namespace

std::string_view keyboard_state_word(Transform transform) {
    return transform == 0 ? "enabled" : "disabled";
}

std::vector<std::string> input_identifiers(std::string_view listing, bool with_touchpads) {
    const json inputs = parse_listing(listing);
    std::vector<std::string> found;
    for (std::size_t index = 0; index < inputs.size(); ++index) {
        const json& element = inputs[index];
        const std::string& type = input_type(element, index);
        if (type != "keyboard" && !(with_touchpads && type == "touchpad")) {
            continue;
        }
        const auto identifier = element.find("identifier");
        // dump() with no indent is the compact text swaymsg expects, quotation
        // marks and escapes included; the parser already refused bad UTF-8.
        found.push_back(identifier == element.end() ? json(nullptr).dump() : identifier->dump());
    }
    return found;
}

std::vector<std::string> keyboard_identifiers(std::string_view listing) {
    return input_identifiers(listing, false);
}

namespace {

std::vector<std::string> list_keyboards(ProcessRunner& runner, bool with_touchpads = false) {
    const CapturedRun listing =
        runner.capture_run({"swaymsg", "-t", "get_inputs", "--raw"}, ChildMessages{listing_failed, listing_failed});
    // Without a reachable sway (no SWAYSOCK) swaymsg says why and prints
    // nothing a JSON reader could make sense of: its reason is the cause.
    if (!listing.status.succeeded()) {
        throw FatalError(listing_failed, with_error_line("swaymsg " + describe_child_status(listing.status), listing));
    }
    return input_identifiers(listing.output, with_touchpads);
}

void send_word(ProcessRunner& runner, const std::vector<std::string>& keyboards, std::string_view word) {
    for (const auto& identifier : keyboards) {
        const CapturedRun sent =
            runner.capture_run({"swaymsg", "input", identifier, "events", std::string(word)}, keyboard_command);
        if (sent.status.timed_out()) {
            throw FatalError(keyboard_command.wait_failed,
                             "swaymsg input " + identifier + " " + describe_child_status(sent.status));
        }
        // One keyboard sway will not switch (unplugged meanwhile) leaves the
        // others to follow; said, not fatal.
        if (!sent.status.succeeded()) {
            report_note(with_error_line("warning: the keyboard " + identifier + " was not " + std::string(word) +
                                            ": swaymsg " + describe_child_status(sent.status),
                                        sent));
        }
    }
}

} // namespace

void switch_keyboards(ProcessRunner& runner, std::string_view word) {
    // The listing is read and released before any keyboard command starts.
    send_word(runner, list_keyboards(runner), word);
}

void SwayKeyboards::follow(Transform transform) {
    set(transform == 0);
}

void SwayKeyboards::set(bool on) {
    const std::string_view word = keyboard_state_word(on ? 0 : 1);
    const std::vector<std::string> keyboards = list_keyboards(runner_, touchpads_);
    if (word == "disabled") {
        // Remembered before the commands run: a failure part-way may already
        // have switched some keyboards off. A listing that failed switched
        // nothing.
        disabled_ = disabled_ || !keyboards.empty();
        send_word(runner_, keyboards, word);
        return;
    }
    // Off until every keyboard has been told otherwise.
    send_word(runner_, keyboards, word);
    disabled_ = false;
}

void SwayKeyboards::restore() {
    if (!disabled_) {
        return;
    }
    send_word(runner_, list_keyboards(runner_, touchpads_), keyboard_state_word(0));
    disabled_ = false;
}

SwayBackend::SwayBackend(WlrootsBackend wlroots, bool disable_keyboard, ProcessRunner& runner, bool by_mode)
    : wlroots_(std::move(wlroots)), disable_keyboard_(disable_keyboard), by_mode_(by_mode),
      keyboards_(runner, by_mode) {}

TurnFailure SwayBackend::apply_orientation(Orientation orientation) {
    TurnFailure failure = wlroots_.apply_orientation(orientation);
    // The keyboards follow the screen only when it really turned.
    if (!failure && disable_keyboard_ && !by_mode_) {
        keyboards_.follow(transform_of(orientation));
    }
    return failure;
}

void SwayBackend::follow_tablet_mode(bool tablet) {
    tablet_ = tablet;
    // Folded back, the keyboard is under the hand whichever way the screen
    // is held.
    if (disable_keyboard_ && by_mode_) {
        keyboards_.set(!tablet);
    }
}

void SwayBackend::wait_through(ChildWait* wait) {
    wlroots_.wait_through(wait);
}

void SwayBackend::watch_reports(DisplayReportObserver observer) {
    wlroots_.watch_reports(std::move(observer));
}

void SwayBackend::listen(WaitSet& waits) {
    wlroots_.listen(waits);
}

Expected<Transform> SwayBackend::read_orientation() {
    return wlroots_.read_orientation();
}

std::optional<std::string> SwayBackend::follow_screen_power() {
    return wlroots_.follow_screen_power();
}

void SwayBackend::restore_input_on_stop() {
    keyboards_.restore();
}

void SwayBackend::resume_input(Transform current) {
    if (!disable_keyboard_) {
        return;
    }
    // By the mode, the screen's turn says nothing of the keyboards.
    if (by_mode_ ? tablet_ : current != 0) {
        keyboards_.set(false);
    }
}

} // namespace tavo
