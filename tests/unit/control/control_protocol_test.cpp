// SPDX-License-Identifier: MIT
#include "control/control_protocol.hpp"
#include "control/status_text.hpp"

#include <gtest/gtest.h>

namespace tavo {
namespace {

using Kind = ControlRequest::Kind;

// Words may be separated by several spaces or tabs, and a carriage return at the end is dropped,
// so lines ending in CR LF work too. Matching is case-sensitive: "Status" is unknown.
TEST(ControlRequest, ParsesEveryRequestAndNamesWhatIsWrong) {
    struct Case {
        std::string_view line;
        std::optional<Kind> kind; // none: an error
        // A bare "lock" is valid and leaves this empty; only a lock with a second word fills it.
        std::optional<Orientation> orientation;
        std::string error;
        // The default lets rows without a tablet value leave it out. "tablet auto" has none
        // either, so the kind is what tells it from the other requests.
        std::optional<bool> tablet = std::nullopt;
    } cases[] = {
        {"status", Kind::status, {}, ""},
        {"lock", Kind::lock, {}, ""},
        {"lock left", Kind::lock, Orientation::left, ""},
        {"lock right\r", Kind::lock, Orientation::right, ""},
        {"  lock \t inverted ", Kind::lock, Orientation::inverted, ""},
        {"lock normal", Kind::lock, Orientation::normal, ""},
        {"unlock", Kind::unlock, {}, ""},
        {"toggle", Kind::toggle, {}, ""},
        {"watch", Kind::watch, {}, ""},
        {"tablet on", Kind::tablet, {}, "", true},
        {"tablet off", Kind::tablet, {}, "", false},
        {"tablet auto", Kind::tablet, {}, "", std::nullopt},
        {"tablet", {}, {}, "tablet needs one of on, off, auto"},
        {"tablet yes", {}, {}, "tablet needs one of on, off, auto, not \"yes\""},
        {"tablet on off", {}, {}, "too many words in \"tablet on off\""},
        {"", {}, {}, "empty request"},
        {"   ", {}, {}, "empty request"},
        {"Status", {}, {}, "unknown request \"Status\" (status, lock, unlock, toggle, watch, tablet)"},
        {"lock 90", {}, {}, "unknown orientation \"90\" (normal, left, inverted, right)"},
        {"lock \"left\"", {}, {}, "unknown orientation \"\\\"left\\\"\" (normal, left, inverted, right)"},
        {"lock left now", {}, {}, "too many words in \"lock left now\""},
        {"unlock left", {}, {}, "too many words in \"unlock left\""},
        // Bytes that are not UTF-8 still give a valid JSON error text.
        {"\xff\xfe",
         {},
         {},
         "unknown request \"\xef\xbf\xbd\xef\xbf\xbd\" (status, lock, unlock, toggle, watch, tablet)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line));
        // The result is either a request or an error text, never both. An error quotes the
        // offending input escaped as in JSON, and a byte that is not UTF-8 becomes U+FFFD:
        // "\xff\xfe" gives two of them.
        const auto parsed = parse_request(c.line);
        if (c.kind) {
            // The message is evaluated only if the assertion fails, when the variant does hold the
            // error; otherwise std::get would throw.
            ASSERT_TRUE(std::holds_alternative<ControlRequest>(parsed)) << std::get<ErrorText>(parsed).text;
            EXPECT_EQ(std::get<ControlRequest>(parsed).kind, *c.kind);
            EXPECT_EQ(std::get<ControlRequest>(parsed).orientation, c.orientation);
            // Compared for every request, so a lock or status that carried a tablet value would
            // fail as well.
            EXPECT_EQ(std::get<ControlRequest>(parsed).tablet, c.tablet);
        } else {
            ASSERT_TRUE(std::holds_alternative<ErrorText>(parsed));
            EXPECT_EQ(std::get<ErrorText>(parsed).text, c.error);
        }
    }
}

/// A daemon's status as its fields name it; the rest as a fresh status has it.
DaemonStatus left_on_wlroots() {
    // Each call returns a new object, so a test can change its status without touching another's.
    DaemonStatus status;
    status.display = "eDP-1";
    status.pid = 1234;
    status.backend = "wlroots";
    status.orientation = "left";
    status.label = "270";
    return status;
}

TEST(ControlStatus, IsOneJsonObjectInTheDocumentedOrderAndReadsBack) {
    DaemonStatus status = left_on_wlroots();
    // The text is compared whole, which fixes the order of the keys as well as their values. What
    // is not known is written as null rather than left out, but a queued that is false has no key
    // at all.
    EXPECT_EQ(status_json(status), R"({"display":"eDP-1","pid":1234,"backend":"wlroots","orientation":"left",)"
                                   R"("label":"270","locked":false,"tablet_mode":null,"screen_off":false,)"
                                   R"("turning":null,"tablet_source":null,"hinge_angle":null,"sensor_missing":false})");
    status.tablet_mode = true;
    status.tablet_source = "pair";
    // The angle is written as a bare number, while the label stays a string although it looks like
    // one.
    status.hinge_degrees = 212;
    EXPECT_EQ(status_json(status),
              R"({"display":"eDP-1","pid":1234,"backend":"wlroots","orientation":"left",)"
              R"("label":"270","locked":false,"tablet_mode":true,"screen_off":false,)"
              R"("turning":null,"tablet_source":"pair","hinge_angle":212,"sensor_missing":false})");
    // Null, true and false are three different answers for the tablet mode, and each must survive
    // the way to JSON and back.
    for (const std::optional<bool> tablet :
         {std::optional<bool>{}, std::optional<bool>{true}, std::optional<bool>{false}}) {
        status.tablet_mode = tablet;
        status.tablet_source = tablet ? "switch" : "";
        status.hinge_degrees = tablet ? std::optional<int>(97) : std::nullopt;
        // Flips in each round, so locked runs true, false, true while screen_off and
        // sensor_missing, its opposites, run false, true, false. Two fields swapped in writing or
        // reading would show up.
        status.locked = !status.locked;
        status.screen_off = !status.locked;
        // A queued answer during a turn to the tablet mode's orientation.
        status.turning = tablet ? std::optional<std::string>("normal") : std::nullopt;
        status.queued = tablet.has_value();
        status.sensor_missing = !status.locked;
        const auto read = parse_answer(status_json(status));
        ASSERT_TRUE(std::holds_alternative<DaemonStatus>(read));
        // The whole status is compared, not single fields.
        EXPECT_EQ(std::get<DaemonStatus>(read), status);
    }
}

TEST(ControlStatus, ErrorsAndUnreadableAnswersBecomeErrorTexts) {
    // Quotes and line feeds are escaped, which keeps the answer on one line, as a protocol read
    // line by line needs. The stray byte becomes U+FFFD, so the JSON stays valid UTF-8.
    EXPECT_EQ(error_json("bad \"x\"\n\xff"), "{\"error\":\"bad \\\"x\\\"\\n\xef\xbf\xbd\"}");
    const struct {
        std::string line;
        std::string text;
    } cases[] = {
        {R"({"error":"unknown request \"x\""})", "unknown request \"x\""},
        {"not json", "the answer is no JSON object: not json"},
        {"[1]", "the answer is no JSON object: [1]"},
        {R"({"display":"eDP-1"})", "the answer is no status object: {\"display\":\"eDP-1\"}"},
    };
    for (const auto& c : cases) {
        // An error sent by the daemon and an answer that cannot be read arrive as the same type.
        // Valid JSON is not enough: "[1]" is no object, and an object with only a display is
        // refused rather than filled up with defaults.
        const auto read = parse_answer(c.line);
        ASSERT_TRUE(std::holds_alternative<ErrorText>(read)) << c.line;
        EXPECT_EQ(std::get<ErrorText>(read).text, c.text);
    }
}

// One status is changed step by step and each expected text includes what earlier steps left set,
// so a step moved or removed changes the texts after it.
TEST(StatusText, ShowsTheStatusForPeopleAndForWaybar) {
    DaemonStatus status = left_on_wlroots();
    EXPECT_EQ(status_line(status), "eDP-1: left (270), unlocked, wlroots, pid 1234");
    // With a single state the class is a plain string; it becomes an array only when there is more
    // than one.
    EXPECT_EQ(waybar_line(status), R"({"text":"left","alt":"unlocked","class":"unlocked",)"
                                   R"("tooltip":"tavo: eDP-1 left, rotation unlocked"})");
    status.locked = true;
    status.tablet_mode = true;
    status.tablet_source = "hinge";
    status.hinge_degrees = 212;
    EXPECT_EQ(status_line(status), "eDP-1: left (270), locked, wlroots, pid 1234, tablet mode (hinge 212 degrees)");
    // The tooltip contains a closing parenthesis followed by a quote, which would end a plain raw
    // string; the json delimiter prevents that.
    EXPECT_EQ(waybar_line(status),
              R"({"text":"left","alt":"locked","class":"locked",)"
              R"json("tooltip":"tavo: eDP-1 left, rotation locked, tablet mode (hinge 212 degrees)"})json");
    // Forced, the angle the source still reads is not what decides.
    status.tablet_mode = false;
    // hinge_degrees still holds 212 here, and the text must leave it out.
    status.tablet_source = "forced";
    EXPECT_EQ(status_line(status), "eDP-1: left (270), locked, wlroots, pid 1234, laptop mode (forced)");
    status.tablet_source = "switch";
    status.hinge_degrees.reset();
    EXPECT_EQ(status_line(status), "eDP-1: left (270), locked, wlroots, pid 1234, laptop mode (switch)");
    status.screen_off = true;
    EXPECT_EQ(status_line(status), "eDP-1: left (270), locked, wlroots, pid 1234, laptop mode (switch), screen off");
    status.screen_off = false;
    status.turning = "normal";
    status.queued = true;
    // The note about the waiting request belongs to the status line; the Waybar tooltip below
    // shows the turn without it.
    EXPECT_EQ(status_line(status),
              "eDP-1: left (270), locked, wlroots, pid 1234, laptop mode (switch), turning to normal "
              "(the request waits for the turn's end)");
    EXPECT_EQ(waybar_line(status),
              R"({"text":"left","alt":"locked","class":["locked","turning"],)"
              R"json("tooltip":"tavo: eDP-1 left, rotation locked, laptop mode (switch), turning to normal"})json");
    status.sensor_missing = true;
    status.queued = false;
    // The missing accelerometer was set after the turn but is shown before it: the order of the
    // parts is fixed, not that of the changes.
    EXPECT_EQ(
        status_line(status),
        "eDP-1: left (270), locked, wlroots, pid 1234, laptop mode (switch), accelerometer gone, turning to normal");
    // The classes keep a fixed order too: the lock state first, then the missing sensor, then the
    // turn.
    EXPECT_EQ(waybar_line(status), R"({"text":"left","alt":"locked","class":["locked","sensor-missing","turning"],)"
                                   R"json("tooltip":"tavo: eDP-1 left, rotation locked, laptop mode (switch), )json"
                                   R"json(the accelerometer is gone, turning to normal"})json");
    // Without the turn two classes remain, so it is still an array.
    status.turning.reset();
    EXPECT_EQ(waybar_line(status), R"({"text":"left","alt":"locked","class":["locked","sensor-missing"],)"
                                   R"json("tooltip":"tavo: eDP-1 left, rotation locked, laptop mode (switch), )json"
                                   R"json(the accelerometer is gone"})json");
}

} // namespace
} // namespace tavo
