// SPDX-License-Identifier: MIT
// Tablet-mode policy as a table: a forced mode, the lock, the display's
// refusals and the source's words in order, against what the loop is told.
// Every source is heard the same way: a switch's event or a reading of the
// hinge or the pair.
#include "tablet/laptop_policy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavo {
namespace {

/// Records what the policy asks; a turn home while locked is a fault. Like
/// the loop, a turn home does nothing when the screen is there.
class FakeLoop final : public LaptopLoop {
public:
    [[nodiscard]] bool locked() const override { return locked_now; }
    [[nodiscard]] bool held_as_laptop() const override { return held; }
    void hold_as_laptop(bool on) override {
        held = on;
        journal.emplace_back(on ? "hold" : "release");
    }
    void turn_home() override {
        if (locked_now) {
            journal.emplace_back("home while locked");
        } else if (!at_home) {
            journal.emplace_back(refusing ? "home refused" : "home");
            at_home = !refusing;
        }
    }
    void request_pass() override {
        journal.emplace_back("pass");
        at_home = false; // the pass follows the screen's sensor
    }

    bool locked_now = false;
    bool held = false;
    bool at_home = false;
    bool refusing = false;
    std::vector<std::string> journal;
};

/// One event. `source_*`: the source says tablet or laptop now.
enum class Event { start, source_tablet, source_laptop, force_on, force_off, force_auto, lock, unlock, refuse, accept };

struct Case {
    const char* what;
    bool source_tablet; ///< what the source says before the first event
    std::vector<Event> events;
    std::vector<std::string> journal;
    bool tablet; ///< the mode in force at the end
};

void play(LaptopPolicy& policy, FakeLoop& loop, bool& source, Event event) {
    switch (event) {
    case Event::start: policy.start(); return;
    case Event::source_tablet:
    case Event::source_laptop:
        source = event == Event::source_tablet;
        policy.source_changed();
        return;
    case Event::force_on: policy.force(true); return;
    case Event::force_off: policy.force(false); return;
    case Event::force_auto: policy.force(std::nullopt); return;
    case Event::lock: loop.locked_now = true; return;
    case Event::unlock:
        loop.locked_now = false;
        policy.lock_released();
        return;
    case Event::refuse: loop.refusing = true; return;
    case Event::accept: loop.refusing = false; return;
    }
}

TEST(LaptopPolicy, HoldsAndTurnsHomeBySourceForcedModeAndLock) {
    using enum Event;
    const Case cases[] = {
        {"laptop at start: held, home", false, {start}, {"hold", "home"}, false},
        {"tablet at start: nothing before the first pass", true, {start}, {}, true},
        {"locked laptop at start: held, not turned", false, {lock, start}, {"hold"}, false},
        {"a remembered lock at start, then unlocked: home", false, {lock, start, unlock}, {"hold", "home"}, false},
        {"to tablet: released and a pass", false, {start, source_tablet}, {"hold", "home", "release", "pass"}, true},
        {"to laptop: held, home", true, {start, source_laptop}, {"hold", "home"}, false},
        {"to laptop while locked: held, readings turn nothing; home once unlocked",
         true,
         {start, lock, source_laptop, source_laptop, unlock},
         {"hold", "home"},
         false},
        {"unlocked in tablet mode: nothing (the unlock's pass does it)", true, {start, lock, unlock}, {}, true},
        {"laptop read again at home: nothing", false, {start, source_laptop, source_laptop}, {"hold", "home"}, false},
        {"a refused turn home is tried again at each reading as a laptop",
         true,
         {start, refuse, source_laptop, source_laptop, accept, source_laptop, source_laptop},
         {"hold", "home refused", "home refused", "home"},
         false},
        {"forced before start wins over the source", false, {force_on, start}, {}, true},
        {"forced on from a laptop: released and a pass",
         false,
         {start, force_on},
         {"hold", "home", "release", "pass"},
         true},
        {"the source is not heard while forced",
         true,
         {start, force_off, source_tablet, source_laptop, source_tablet},
         {"hold", "home"},
         false},
        {"forced laptop: a refused turn home is tried again at each reading",
         true,
         {start, refuse, force_off, source_tablet, accept, source_tablet},
         {"hold", "home refused", "home refused", "home"},
         false},
        {"auto gives the mode back to the source",
         true,
         {start, force_off, force_auto},
         {"hold", "home", "release", "pass"},
         true},
        {"auto after the source moved takes its new word",
         true,
         {start, force_on, source_laptop, force_auto},
         {"hold", "home"},
         false},
        {"forced laptop while locked: held, no turn", true, {start, lock, force_off}, {"hold"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeLoop loop;
        bool source = c.source_tablet;
        LaptopPolicy policy(loop, [&source] { return source; });
        for (const Event event : c.events) {
            play(policy, loop, source, event);
        }
        EXPECT_EQ(loop.journal, c.journal);
        EXPECT_EQ(policy.tablet(), c.tablet);
        EXPECT_EQ(loop.held, !c.tablet) << "held exactly as a laptop";
    }
}

} // namespace
} // namespace tavo
