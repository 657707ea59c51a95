// SPDX-License-Identifier: MIT
// Tablet-mode policy as a table: the source's kind, a forced mode, the lock
// and the events in order, against what the loop is told.
#include "tablet/laptop_policy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavo {
namespace {

/// Records what the policy asks; a turn home while locked is a fault.
class FakeLoop final : public LaptopLoop {
public:
    [[nodiscard]] bool locked() const override { return locked_now; }
    [[nodiscard]] bool held_as_laptop() const override { return held; }
    void hold_as_laptop(bool on) override {
        held = on;
        journal.emplace_back(on ? "hold" : "release");
    }
    void turn_home() override { journal.emplace_back(locked_now ? "home while locked" : "home"); }
    void request_pass() override { journal.emplace_back("pass"); }

    bool locked_now = false;
    bool held = false;
    std::vector<std::string> journal;
};

using Reading = LaptopPolicy::Reading;

/// One event. `source` means the source says tablet or laptop now: a switch
/// event (on_change) or the reading before a pass (every_pass, whose answer
/// goes into the journal as "go" or "stop").
enum class Event { start, source_tablet, source_laptop, force_on, force_off, force_auto, lock, unlock };

struct Case {
    const char* what;
    Reading reading;
    bool source_tablet; ///< what the source says before the first event
    std::vector<Event> events;
    std::vector<std::string> journal;
    bool tablet; ///< the mode in force at the end
};

void play(LaptopPolicy& policy, FakeLoop& loop, bool& source, Reading reading, Event event) {
    switch (event) {
    case Event::start: policy.start(); return;
    case Event::source_tablet:
    case Event::source_laptop:
        source = event == Event::source_tablet;
        if (reading == Reading::on_change) {
            policy.source_changed();
        } else if (!loop.locked_now && !loop.held) {
            // A pass runs only while nothing holds the loop.
            loop.journal.emplace_back(policy.pass() ? "go" : "stop");
        }
        return;
    case Event::force_on: policy.force(true); return;
    case Event::force_off: policy.force(false); return;
    case Event::force_auto: policy.force(std::nullopt); return;
    case Event::lock: loop.locked_now = true; return;
    case Event::unlock:
        loop.locked_now = false;
        policy.lock_released();
        return;
    }
}

TEST(LaptopPolicy, HoldsAndTurnsHomeBySourceForcedModeAndLock) {
    using enum Event;
    const Case cases[] = {
        // The switches and manual: the loop is held as a laptop.
        {"laptop at start: held, home", Reading::on_change, false, {start}, {"hold", "home"}, false},
        {"tablet at start: nothing before the first pass", Reading::on_change, true, {start}, {}, true},
        {"locked laptop at start: held, not turned", Reading::on_change, false, {lock, start}, {"hold"}, false},
        {"to tablet: released and a pass",
         Reading::on_change,
         false,
         {start, source_tablet},
         {"hold", "home", "release", "pass"},
         true},
        {"to laptop: held, home", Reading::on_change, true, {start, source_laptop}, {"hold", "home"}, false},
        {"to laptop while locked: held; home once unlocked",
         Reading::on_change,
         true,
         {start, lock, source_laptop, unlock},
         {"hold", "home"},
         false},
        {"unlocked in tablet mode: nothing (the unlock's pass does it)",
         Reading::on_change,
         true,
         {start, lock, unlock},
         {},
         true},
        {"the same again: nothing", Reading::on_change, false, {start, source_laptop}, {"hold", "home"}, false},
        {"forced before start wins over the source", Reading::on_change, false, {force_on, start}, {}, true},
        {"the source is not heard while forced",
         Reading::on_change,
         true,
         {start, force_off, source_tablet, source_laptop, source_tablet},
         {"hold", "home"},
         false},
        {"auto gives the mode back to the source",
         Reading::on_change,
         true,
         {start, force_off, force_auto},
         {"hold", "home", "release", "pass"},
         true},
        {"auto after the source moved takes its new word",
         Reading::on_change,
         true,
         {start, force_on, source_laptop, force_auto},
         {"hold", "home"},
         false},
        {"forced laptop while locked: held, no turn",
         Reading::on_change,
         true,
         {start, lock, force_off},
         {"hold"},
         false},
        // The hinge and the pair: read before each pass, which ends as a laptop.
        {"polled laptop at start: home, no hold", Reading::every_pass, false, {start}, {"home"}, false},
        {"polled locked laptop at start: not turned", Reading::every_pass, false, {lock, start}, {}, false},
        {"polled tablet: the pass goes on", Reading::every_pass, true, {start, source_tablet}, {"go"}, true},
        {"polled laptop: home and the pass ends",
         Reading::every_pass,
         true,
         {start, source_laptop, source_laptop},
         {"home", "stop", "home", "stop"},
         false},
        {"polled forced: a pass asked, which goes on",
         Reading::every_pass,
         false,
         {start, force_on, source_laptop},
         {"home", "pass", "go"},
         true},
        {"polled forced laptop over a tablet reading",
         Reading::every_pass,
         true,
         {start, force_off, source_tablet},
         {"pass", "home", "stop"},
         false},
        {"polled unlock: nothing but the unlock's pass",
         Reading::every_pass,
         false,
         {lock, start, unlock, source_laptop},
         {"home", "stop"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeLoop loop;
        bool source = c.source_tablet;
        LaptopPolicy policy(loop, c.reading, [&source] { return source; });
        for (const Event event : c.events) {
            play(policy, loop, source, c.reading, event);
        }
        EXPECT_EQ(loop.journal, c.journal);
        EXPECT_EQ(policy.tablet(), c.tablet);
        EXPECT_EQ(loop.held, c.reading == Reading::on_change && !c.tablet) << "held exactly as a laptop";
    }
}

} // namespace
} // namespace tavo
