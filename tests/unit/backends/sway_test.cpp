// SPDX-License-Identifier: MIT
// The sway backend: reading swaymsg's input list and the commands sent per
// keyboard, against a recording fake runner; and the backend as a whole on
// the test compositor.
#include "backends/sway.hpp"
#include "base/exit.hpp"
#include "base/orientation.hpp"
#include "fake_process_runner.hpp"
#include "test_compositor.hpp"
#include "test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace tavo {
namespace {

using test::FakeProcessRunner;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Serves both as the key under which tests store a listing in the fake runner and as the argument
// vector they expect back. A test that stores nothing under it gets an empty listing, which cannot
// be read as JSON.
const std::vector<std::string> listing_argv{"swaymsg", "-t", "get_inputs", "--raw"};

// The identifier is passed in its JSON form, quotation marks included, so callers write "\"k1\""
// for the keyboard k1.
std::vector<std::string> keyboard_command(const std::string& identifier, const std::string& word) {
    return {"swaymsg", "input", identifier, "events", word};
}

// Turns the outcome into a string that can be compared. The text "no failure" matches none of the
// expected messages, so a listing that is wrongly accepted fails the caller's check. An exception
// of another type is not caught here and fails the test by itself.
std::string fatal_message(std::string_view listing) {
    try {
        keyboard_identifiers(listing);
    } catch (const FatalError& error) {
        return error.what();
    }
    return "no failure";
}

TEST(SwayKeyboardList, TakesKeyboardIdentifiersAsCompactJsonInArrayOrder) {
    struct Case {
        std::string listing;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {R"([{"identifier":"1:1:AT_Translated_Set_2_keyboard","type":"keyboard"},
             {"identifier":"2:7:SynPS/2_Synaptics_TouchPad","type":"pointer"},
             {"identifier":"1267:8925:ELAN0732:00_04F3:22E1","type":"touch"},
             {"type":"keyboard","name":"second","identifier":"0:0:virtual_keyboard"}])",
         {R"("1:1:AT_Translated_Set_2_keyboard")", R"("0:0:virtual_keyboard")"}},
        {"[]", {}},
        {" \t\r\n[ ]\n", {}},
        // A quotation mark, a backslash and control characters, escaped as JSON
        // writes them; DEL and non-ASCII pass unchanged.
        {R"([{"type":"keyboard","identifier":"a\"b\\c\u0001d\te\u001f\u007f\u00e9"}])",
         {"\"a\\\"b\\\\c\\u0001d\\te\\u001f\x7f\xc3\xa9\""}},
        {R"([{"type":"keyboard","identifier":"\b\f\n\r"}])", {R"("\b\f\n\r")"}},
        // Whatever the identifier holds is written back compactly.
        {R"([{"type":"keyboard"},{"type":"keyboard","identifier":7},
             {"type":"keyboard","identifier":{"a": [1, true]}}])",
         {"null", "7", R"({"a":[1,true]})"}},
        // Only the exact, case-sensitive string "keyboard" counts.
        {R"([{"type":"Keyboard","identifier":"x"},{"type":"keyboard ","identifier":"y"},
             {"type":"switch","identifier":"z"}])",
         {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keyboard_identifiers(c.listing), c.expected) << c.listing;
    }
}

TEST(SwayKeyboardList, AnythingButOneArrayCannotBeDeserialized) {
    // The last two strings need their explicit lengths (4 and 11 bytes), since a plain literal
    // would end at the NUL and leave "[]", which is a valid listing. The literal after \x18 is
    // split because the digit 1 that follows would otherwise be read as part of the hex escape.
    const std::vector<std::string> listings{"", "   \n", "{\"type\":\"keyboard\"}", "null", "[] []", "[]x", "[", "[{]",
                                            "[\"\xff\"]", "[{\"type\":\"keyboard\",\"identifier\":\"\xc3\"}]",
                                            // Found by fuzzing: the JSON reader throws out_of_range, not
                                            // parse_error, for a number beyond double range; uncaught, it aborted
                                            // the daemon.
                                            R"([{"type": "pointer", "accel": 1e400}])",
                                            "77777777777e7777\x18"
                                            "1[{15\"",
                                            // Found by fuzzing: the reader stops at a NUL byte, so text after it
                                            // (here also not UTF-8) was never looked at and "[]" was accepted.
                                            std::string("[]\0\x99", 4), std::string("[]\0 garbage", 11)};
    for (const std::string& listing : listings) {
        const std::string message = fatal_message(listing);
        // Only the prefix is fixed for all of these, as the rest depends on where and why reading
        // stopped.
        EXPECT_THAT(message, StartsWith("Unable to deserialize swaymsg JSON output: ")) << listing;
    }
    // The reader's description says where reading stopped.
    EXPECT_THAT(fatal_message("[\n  {\"type\": \"keyboard\"},\n]"), HasSubstr("line 3, column 1"));
    EXPECT_THAT(fatal_message("[] x"), HasSubstr("line 1, column 4"));
    // This one is valid JSON, so the message comes from the check for an array and names the type
    // that was found.
    EXPECT_EQ(fatal_message("{}"), "Unable to deserialize swaymsg JSON output: expected an array, found object");
}

TEST(SwayKeyboardList, AnElementWithoutAStringTypeIsFatal) {
    // These all parse as arrays, so the failure comes from looking at the element. Elements are
    // counted from 0, and in the last check below the good keyboard at 0 is not returned once
    // element 1 turns out bad.
    for (const std::string listing : {"[1]", "[null]", "[[\"keyboard\"]]", "[{\"identifier\":\"x\"}]",
                                      "[{\"type\":null}]", "[{\"type\":5}]", "[{\"type\":[\"keyboard\"]}]"}) {
        EXPECT_THAT(fatal_message(listing), StartsWith("Unexpected swaymsg input list: element 0 ")) << listing;
    }
    // A bad element after a keyboard still ends the reading.
    EXPECT_EQ(fatal_message(R"([{"type":"keyboard","identifier":"k"},{"type":true}])"),
              "Unexpected swaymsg input list: element 1 has a \"type\" that is boolean, not a string");
}

TEST(SwayKeyboards, ListsThenSendsEachKeyboardItsWordInOrder) {
    FakeProcessRunner runner;
    // The pointer between the two keyboards must get no command, which leaves three runs: the
    // listing, then one for k1 and one for k"2.
    runner.outputs[listing_argv] = R"([{"identifier":"k1","type":"keyboard"},{"identifier":"p","type":"pointer"},
                                       {"identifier":"k\"2","type":"keyboard"}])";
    switch_keyboards(runner, "disabled");
    ASSERT_EQ(runner.invocations.size(), 3U);
    EXPECT_EQ(runner.invocations[0].argv, listing_argv);
    EXPECT_TRUE(runner.invocations[0].captured);
    EXPECT_EQ(runner.invocations[0].start_failed, "Swaymsg get inputs command failed");
    EXPECT_EQ(runner.invocations[1].argv, keyboard_command("\"k1\"", "disabled"));
    // The quotation mark inside the name stays escaped on the way to swaymsg.
    EXPECT_EQ(runner.invocations[2].argv, keyboard_command(R"("k\"2")", "disabled"));
    // Starts at 1 because run 0 is the listing, which has its own failure text.
    for (std::size_t i = 1; i < 3; ++i) {
        // Captured, so that sway's reason for a refusal can be said.
        EXPECT_TRUE(runner.invocations[i].captured);
        EXPECT_EQ(runner.invocations[i].start_failed, "Swaymsg keyboard command failed to start");
        EXPECT_EQ(runner.invocations[i].wait_failed, "Swaymsg keyboard command wait failed");
        // The daemon's own environment.
        EXPECT_FALSE(runner.invocations[i].environment.has_value());
    }
}

TEST(SwayKeyboards, FailuresOfTheListingEndBeforeAnyKeyboardCommand) {
    FakeProcessRunner no_output; // an empty listing
    EXPECT_THROW(switch_keyboards(no_output, "enabled"), FatalError);
    // The single run is the listing itself. It must be read completely before the first keyboard
    // command, so that a bad listing changes nothing.
    EXPECT_EQ(no_output.invocations.size(), 1U);

    FakeProcessRunner missing;
    missing.missing.insert("swaymsg");
    try {
        switch_keyboards(missing, "enabled");
        ADD_FAILURE() << "no failure";
    } catch (const FatalError& error) {
        // The text given for a failed start is the prefix of the message, and the system's reason
        // follows it.
        EXPECT_THAT(error.what(), StartsWith("Swaymsg get inputs command failed: "));
    }
}

TEST(SwayKeyboards, FollowsTheTransformOnEveryCall) {
    FakeProcessRunner runner;
    runner.outputs[listing_argv] = R"([{"identifier":"kb","type":"keyboard"}])";
    SwayKeyboards keyboards(runner);
    std::vector<std::string> words;
    // Any transform other than 0 switches the keyboards off. The repeated 0 at the end shows that
    // an unchanged state is sent again and not skipped.
    for (const Transform transform : {1U, 3U, 2U, 0U, 0U}) {
        runner.invocations.clear();
        keyboards.follow(transform);
        // One listing and one command for the single keyboard. The listing is read anew on each
        // call, so the set of keyboards is not remembered from an earlier turn.
        ASSERT_EQ(runner.invocations.size(), 2U);
        EXPECT_EQ(runner.invocations[0].argv, listing_argv);
        // Index 4 is the word at the end of "swaymsg input <identifier> events <word>".
        words.push_back(runner.invocations[1].argv.at(4));
    }
    EXPECT_THAT(words, ElementsAre("disabled", "disabled", "disabled", "enabled", "enabled"));
}

TEST(SwayKeyboards, RestoreSwitchesOnOnlyWhatWasLastSwitchedOff) {
    const std::string listing = R"([{"identifier":"a","type":"keyboard"},{"identifier":"b","type":"keyboard"}])";
    {
        FakeProcessRunner runner;
        runner.outputs[listing_argv] = listing;
        SwayKeyboards keyboards(runner);
        keyboards.follow(2);
        // Drops the runs of the turn, so that the three counted below belong to restore alone: a
        // new listing and one command per keyboard.
        runner.invocations.clear();
        keyboards.restore();
        ASSERT_EQ(runner.invocations.size(), 3U);
        EXPECT_EQ(runner.invocations[0].argv, listing_argv);
        EXPECT_EQ(runner.invocations[1].argv, keyboard_command("\"a\"", "enabled"));
        EXPECT_EQ(runner.invocations[2].argv, keyboard_command("\"b\"", "enabled"));
        runner.invocations.clear();
        keyboards.restore(); // already on again
        // Not even the listing is run the second time, because restore looks at its own state
        // before it starts anything.
        EXPECT_TRUE(runner.invocations.empty());
    }
    {
        FakeProcessRunner runner;
        runner.outputs[listing_argv] = listing;
        SwayKeyboards keyboards(runner);
        keyboards.restore(); // never switched
        keyboards.follow(1);
        // Going back to 0 switches the keyboards on through follow, which leaves nothing for
        // restore to do.
        keyboards.follow(0);
        runner.invocations.clear();
        keyboards.restore(); // back at normal: already on
        EXPECT_TRUE(runner.invocations.empty());
    }
}

TEST(SwayKeyboards, RestoreKnowsWhatAFailedTurnLeftOff) {
    const std::string listing = R"([{"identifier":"a","type":"keyboard"}])";
    FakeProcessRunner runner;
    SwayKeyboards keyboards(runner);
    // A listing that cannot be read switched nothing off.
    EXPECT_THROW(keyboards.follow(1), FatalError);
    runner.invocations.clear();
    keyboards.restore();
    EXPECT_TRUE(runner.invocations.empty());

    // Off, then a way back to normal that fails: they are still off.
    runner.outputs[listing_argv] = listing;
    keyboards.follow(3);
    // Without a stored listing the next follow fails while reading it, before it can send
    // "enabled".
    runner.outputs.clear();
    EXPECT_THROW(keyboards.follow(0), FatalError);
    // The listing has to be back before restore, which reads it again to learn which keyboards to
    // switch on.
    runner.outputs[listing_argv] = listing;
    runner.invocations.clear();
    keyboards.restore();
    // Two runs show that the failed follow(0) did not clear the switched-off state: had it done
    // so, restore would have run nothing.
    ASSERT_EQ(runner.invocations.size(), 2U);
    EXPECT_EQ(runner.invocations[1].argv, keyboard_command("\"a\"", "enabled"));
}

/// A SwayBackend whose screen is the test compositor, with one head "eDP-1".
class SwayBackendTest : public ::testing::Test {
protected:
    // The compositor has to exist before its socket path goes into the environment, and both come
    // before make_backend, which finds the compositor through that variable. The 3 is the head's
    // starting transform.
    void SetUp() override {
        test::CompositorSetup setup;
        setup.heads = {{"eDP-1", true, 3}};
        compositor_.emplace(setup, dir_ / "wayland-test");
        environment_.unset("WAYLAND_SOCKET").set("WAYLAND_DISPLAY", compositor_->socket_path().string());
        runner_.outputs[listing_argv] = R"([{"identifier":"kb","type":"keyboard"}])";
    }

    SwayBackend make_backend(bool disable_keyboard) {
        auto wlroots = WlrootsBackend::connect("eDP-1");
        if (!wlroots) {
            // Throws because the ASSERT macros work only in functions that return void, and this
            // one returns a backend. The test framework reports the exception as a failure.
            throw std::runtime_error("connect failed: " + wlroots.error());
        }
        return SwayBackend(std::move(wlroots.value()), disable_keyboard, runner_);
    }

    // Polls, since a request may not have been recorded yet when the backend's call returns. It is
    // true as soon as the exact text appears, and false only after wait_until's default 10
    // seconds. A fresh list is taken on each poll.
    [[nodiscard]] bool compositor_got(const std::string& request) const {
        return test::wait_until([&] {
            const auto requests = compositor_->requests();
            return std::find(requests.begin(), requests.end(), request) != requests.end();
        });
    }

    // Declared first and so destroyed last: the folder has to outlast the compositor, whose socket
    // lies in it.
    test::TempDir dir_;
    std::optional<test::TestCompositor> compositor_;
    test::ScopedEnvironment environment_;
    FakeProcessRunner runner_;
};

TEST_F(SwayBackendTest, TurnsTheScreenThenSwitchesTheKeyboards) {
    SwayBackend backend = make_backend(true);
    // The 3 is the transform the fixture gave the head, so this is read from the compositor and is
    // not a default.
    EXPECT_EQ(backend.read_orientation().value(), 3U);
    backend.apply_orientation(Orientation::left);
    EXPECT_TRUE(compositor_got("zwlr_output_configuration_head_v1.set_transform 1"));
    EXPECT_THAT(runner_.invocations,
                ElementsAre(testing::Field(&test::Invocation::argv, listing_argv),
                            testing::Field(&test::Invocation::argv, keyboard_command("\"kb\"", "disabled"))));
    // Cleared so that the next check sees only what restoring runs: a listing, then "enabled" for
    // the same keyboard.
    runner_.invocations.clear();
    backend.restore_input_on_stop();
    EXPECT_THAT(runner_.invocations,
                ElementsAre(testing::Field(&test::Invocation::argv, listing_argv),
                            testing::Field(&test::Invocation::argv, keyboard_command("\"kb\"", "enabled"))));
}

TEST_F(SwayBackendTest, WithoutDisableKeyboardSwaymsgNeverRuns) {
    SwayBackend backend = make_backend(false);
    for (const Transform transform : {1U, 2U, 3U, 0U, 2U}) {
        // The transform is turned into an orientation here and back into a transform by the
        // backend, so the number in the request must equal the one that went in.
        backend.apply_orientation(shown_orientation(transform));
        EXPECT_TRUE(compositor_got("zwlr_output_configuration_head_v1.set_transform " + std::to_string(transform)));
    }
    backend.restore_input_on_stop();
    // Stopping runs nothing either, not even a listing, as no keyboard was ever switched off.
    EXPECT_TRUE(runner_.invocations.empty());
}

TEST_F(SwayBackendTest, ATurnTheCompositorRefusesLeavesTheKeyboardsAlone) {
    SwayBackend backend = make_backend(true);
    compositor_->set_verdict(test::Verdict::failed);
    // A refused turn is reported through a filled return value and not by an exception, so the
    // caller can carry on.
    EXPECT_TRUE(backend.apply_orientation(Orientation::left).has_value());
    EXPECT_TRUE(runner_.invocations.empty());
}

TEST_F(SwayBackendTest, AScreenThatCannotTurnLeavesTheKeyboardsAlone) {
    SwayBackend backend = make_backend(true);
    // The connection is cut after the backend was made, so the failure comes up inside
    // apply_orientation. Unlike a refusal, a lost connection is thrown as fatal.
    compositor_->close_clients();
    try {
        backend.apply_orientation(Orientation::inverted);
        ADD_FAILURE() << "no failure";
    } catch (const FatalError& error) {
        EXPECT_THAT(error.what(), StartsWith("Failed to read display changes."));
    }
    // The turn is tried before swaymsg is run, so a screen that stays as it was keeps its
    // keyboards on.
    EXPECT_TRUE(runner_.invocations.empty());
}

} // namespace
} // namespace tavo
