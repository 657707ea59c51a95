// SPDX-License-Identifier: MIT
// The control socket's line protocol: requests are one line of words, every
// answer is one compact JSON object on one line, a status or an error.
#pragma once

#include "base/orientation.hpp"
#include "base/tavo.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <variant>

namespace tavo {

/// The longest request line accepted, without its line feed.
inline constexpr std::size_t longest_request = 256;

/// What a daemon reports about itself. Parts that know more fill their field
/// (tablet_mode stays null while nothing reads a tablet-mode switch).
struct DaemonStatus {
    std::string display;
    pid_t pid = 0;
    std::string backend;     ///< "wlroots", "sway" or "x11"
    std::string orientation; ///< "normal", "left", "inverted" or "right"
    std::string label;       ///< what hooks get as ORIENTATION
    bool locked = false;
    std::optional<bool> tablet_mode;
    /// The compositor switched the screen off: no passes until it is on.
    bool screen_off = false;
    /// The orientation a turn in progress goes to (its hooks or the display
    /// still running); none between turns.
    std::optional<std::string> turning;
    /// In the answer to a request that came during a turn: it waits for the
    /// turn's end, and the rest of this status is from before it.
    bool queued = false;
    /// Where tablet_mode comes from: "switch", "hinge", "pair", "manual" or
    /// "forced"; "" while tablet_mode is null.
    std::string tablet_source;
    /// The hinge angle the hinge or the pair source read last, in degrees.
    std::optional<int> hinge_degrees;
    /// The accelerometer is gone and waited for: no passes until it is back.
    bool sensor_missing = false;

    bool operator==(const DaemonStatus&) const = default;
};

/// One request as the daemon reads it.
struct ControlRequest {
    enum class Kind { status, lock, unlock, toggle, watch, tablet };
    Kind kind = Kind::status;
    /// For `lock <orientation>`: where to turn before locking.
    std::optional<Orientation> orientation;
    /// For `tablet on|off|auto`: the mode to force; nullopt for auto.
    std::optional<bool> tablet;
};

/// Parses one request line (without its line feed; a trailing "\r" and runs
/// of blanks between words are accepted). The error text says what is wrong
/// ("unknown request \"foo\"", "unknown orientation \"up\" ...").
std::variant<ControlRequest, ErrorText> parse_request(std::string_view line);

/// The status as one compact JSON object, without a line feed.
std::string status_json(const DaemonStatus& status);

/// What the daemon answers a request: its status, or what went wrong.
using ControlAnswer = std::variant<DaemonStatus, ErrorText>;

/// The answer's one line: status_json or error_json, without a line feed.
std::string answer_json(const ControlAnswer& answer);

/// {"error":"<text>"}, without a line feed. Bytes that are not UTF-8 become
/// U+FFFD, so any text gives valid JSON.
std::string error_json(std::string_view text);

/// Reads one answer line: the status, or the error object's text (also for
/// a line that is no status object, saying so).
ControlAnswer parse_answer(std::string_view line);

} // namespace tavo
