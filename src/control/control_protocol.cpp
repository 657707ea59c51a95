// SPDX-License-Identifier: MIT
#include "control/control_protocol.hpp"

#include "control/json_text.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <vector>

namespace tavo {

namespace {

using nlohmann::json;

/// The text quoted as a JSON string (for words inside error texts).
std::string quoted(std::string_view text) {
    return compact_json(json(std::string(text)));
}

// The words are views into line and hold only while its buffer does. In " lock  left" the first
// word runs from 1 to 5; the search resumes at 5 and finds the second at 7.
std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) {
            break;
        }
        const std::size_t end = line.find_first_of(" \t", start);
        // For the last word end is npos, which makes the count huge; substr cuts it at the end of
        // the line.
        words.push_back(line.substr(start, end - start));
        at = end == std::string_view::npos ? line.size() : end;
    }
    return words;
}

} // namespace

std::variant<ControlRequest, ErrorText> parse_request(std::string_view line) {
    // '\r' is no separator for words_of, so without this "status\r" would be an unknown request.
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    const std::vector<std::string_view> words = words_of(line);
    if (words.empty()) {
        return ErrorText{"empty request"};
    }
    struct Verb {
        std::string_view word;
        ControlRequest::Kind kind;
    };
    constexpr std::array<Verb, 6> verbs{{
        {"status", ControlRequest::Kind::status},
        {"lock", ControlRequest::Kind::lock},
        {"unlock", ControlRequest::Kind::unlock},
        {"toggle", ControlRequest::Kind::toggle},
        {"watch", ControlRequest::Kind::watch},
        {"tablet", ControlRequest::Kind::tablet},
    }};
    // The whole first word must match, case included. The list in the unknown-request text below
    // is written by hand and has to follow the table.
    for (const Verb& verb : verbs) {
        if (verb.word != words.front()) {
            continue;
        }
        ControlRequest request{verb.kind, std::nullopt, std::nullopt};
        const bool takes_word = verb.kind == ControlRequest::Kind::lock || verb.kind == ControlRequest::Kind::tablet;
        // The count includes the verb: "lock left" has 2 and passes, "unlock left" exceeds its
        // limit of 1.
        if (words.size() > (takes_word ? 2U : 1U)) {
            return ErrorText{"too many words in " + quoted(line)};
        }
        if (verb.kind == ControlRequest::Kind::tablet) {
            // A missing word becomes "", which fails the test below like a wrong one. words_of
            // yields no empty words, so an empty mode in the error text means that none was given.
            const std::string_view mode = words.size() == 2 ? words[1] : "";
            if (mode != "on" && mode != "off" && mode != "auto") {
                return ErrorText{"tablet needs one of on, off, auto" +
                                 (mode.empty() ? std::string() : ", not " + quoted(mode))};
            }
            // auto leaves tablet at nullopt, the value it also has for the other verbs; a reader
            // must look at kind first.
            if (mode != "auto") {
                request.tablet = mode == "on";
            }
            return request;
        }
        // Only lock can get here with two words: tablet has returned and the others were held to
        // one. A bare lock keeps orientation at nullopt.
        if (words.size() == 2) {
            request.orientation = orientation_named(words[1]);
            if (!request.orientation) {
                return ErrorText{"unknown orientation " + quoted(words[1]) + " (normal, left, inverted, right)"};
            }
        }
        return request;
    }
    return ErrorText{"unknown request " + quoted(words.front()) + " (status, lock, unlock, toggle, watch, tablet)"};
}

std::string status_json(const DaemonStatus& status) {
    // Ordered: readers see the keys in this order.
    nlohmann::ordered_json object;
    object["display"] = status.display;
    object["pid"] = status.pid;
    object["backend"] = status.backend;
    object["orientation"] = status.orientation;
    object["label"] = status.label;
    object["locked"] = status.locked;
    // An unknown value is written as null, so the key is present either way.
    object["tablet_mode"] = status.tablet_mode ? nlohmann::ordered_json(*status.tablet_mode) : nullptr;
    object["screen_off"] = status.screen_off;
    object["turning"] = status.turning ? nlohmann::ordered_json(*status.turning) : nullptr;
    // Unlike the optional values, this key is left out when false; parse_answer then keeps the
    // default.
    if (status.queued) {
        object["queued"] = true;
    }
    // Follows tablet_mode and not the string itself, so a source left over without a mode is still
    // written as null.
    object["tablet_source"] = status.tablet_mode ? nlohmann::ordered_json(status.tablet_source) : nullptr;
    object["hinge_angle"] = status.hinge_degrees ? nlohmann::ordered_json(*status.hinge_degrees) : nullptr;
    object["sensor_missing"] = status.sensor_missing;
    return compact_json(object);
}

std::string error_json(std::string_view text) {
    // The inner pair starts with a string, so the library builds an object with one key and not an
    // array.
    return compact_json(json{{"error", std::string(text)}});
}

std::string answer_json(const ControlAnswer& answer) {
    if (const auto* error = std::get_if<ErrorText>(&answer)) {
        return error_json(error->text);
    }
    return status_json(std::get<DaemonStatus>(answer));
}

ControlAnswer parse_answer(std::string_view line) {
    // With exceptions turned off, malformed text gives a discarded value, which is no object, so
    // it shares the error below with valid JSON such as 5 or [].
    const json object = json::parse(line, nullptr, false);
    if (!object.is_object()) {
        return ErrorText{"the answer is no JSON object: " + std::string(line)};
    }
    // An error key wins even beside status keys. One that is not a string is shown as JSON:
    // {"error":5} gives the text "5".
    if (const auto error = object.find("error"); error != object.end()) {
        return ErrorText{error->is_string() ? error->get<std::string>() : error->dump()};
    }
    // at throws for a missing key and get for a wrong type; both derive from json::exception, so
    // one bad field rejects the whole answer and no half-filled status gets out.
    try {
        DaemonStatus status;
        status.display = object.at("display").get<std::string>();
        status.pid = object.at("pid").get<pid_t>();
        status.backend = object.at("backend").get<std::string>();
        status.orientation = object.at("orientation").get<std::string>();
        status.label = object.at("label").get<std::string>();
        status.locked = object.at("locked").get<bool>();
        // Null and absent both leave nullopt, so the caller cannot tell them apart.
        if (const auto tablet = object.find("tablet_mode"); tablet != object.end() && !tablet->is_null()) {
            status.tablet_mode = tablet->get<bool>();
        }
        // Absent from daemons that follow no screen power.
        if (const auto screen = object.find("screen_off"); screen != object.end()) {
            // Absence is accepted but null is not: get<bool> throws on it and the answer is
            // rejected. The same holds for queued and sensor_missing.
            status.screen_off = screen->get<bool>();
        }
        // Absent from the answers of daemons that predate them.
        if (const auto turning = object.find("turning"); turning != object.end() && !turning->is_null()) {
            status.turning = turning->get<std::string>();
        }
        if (const auto queued = object.find("queued"); queued != object.end()) {
            status.queued = queued->get<bool>();
        }
        // The null that status_json writes without a tablet mode leaves the source at "", so the
        // value survives the round trip.
        if (const auto source = object.find("tablet_source"); source != object.end() && !source->is_null()) {
            status.tablet_source = source->get<std::string>();
        }
        if (const auto angle = object.find("hinge_angle"); angle != object.end() && !angle->is_null()) {
            status.hinge_degrees = angle->get<int>();
        }
        if (const auto missing = object.find("sensor_missing"); missing != object.end()) {
            status.sensor_missing = missing->get<bool>();
        }
        return status;
    } catch (const json::exception&) {
        return ErrorText{"the answer is no status object: " + std::string(line)};
    }
}

} // namespace tavo
