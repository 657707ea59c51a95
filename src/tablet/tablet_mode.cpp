// SPDX-License-Identifier: MIT
#include "tablet/tablet_mode.hpp"

#include "base/exit.hpp"

#include <cerrno>

namespace tavo {

namespace {

constexpr std::string_view not_readable = "No readable tablet-mode switch: ";

/// The switches, with the unreadable ones beside readable ones said.
Expected<std::unique_ptr<TabletSwitches>> open_switches(const Settings& settings, const InputPaths& paths) {
    std::vector<std::string> unreadable;
    auto switches = TabletSwitches::open(paths, !settings.oneshot, unreadable);
    if (switches) {
        for (const std::string& line : unreadable) {
            report_note("tablet-mode switch not followed: " + line);
        }
    }
    return switches;
}

/// How often a hinge or pair that went is looked for, at the readings.
constexpr std::uint64_t look_millis = 2000;

const char* source_noun(bool hinge) {
    return hinge ? "hinge sensor" : "display and base accelerometer pair";
}

/// The first hinge sensor under the pattern, read once; null when there is
/// none, an error text when it cannot be read.
Expected<std::unique_ptr<HingeSensor>> open_hinge(std::string_view device, const AxisSearch* searched = nullptr) {
    auto found = find_hinge_sensors(device, searched);
    if (!found) {
        return found.error_text();
    }
    if (found.value().empty()) {
        return std::unique_ptr<HingeSensor>();
    }
    auto hinge = std::make_unique<HingeSensor>(found.value().front());
    // Now rather than at the first pass: a file it may not read is a choice
    // of source to make, not a failure of the run.
    try {
        (void)hinge->read_degrees();
    } catch (const FatalError& error) {
        return ErrorText{error.what()};
    }
    return hinge;
}

/// The lid switches, when some can be read: a closed lid is never a
/// tablet, which the two accelerometers alone cannot tell from folded back.
std::unique_ptr<TabletSwitches> open_lids(const Settings& settings, const InputPaths& paths) {
    std::vector<std::string> unreadable;
    auto lids = TabletSwitches::open(paths, !settings.oneshot, unreadable, SwitchCode::lid);
    if (!lids) {
        if (lids.error().starts_with(not_readable)) {
            report_note("lid switch not followed: " + lids.error().substr(not_readable.size()));
        }
        return {};
    }
    return std::move(lids.value());
}

} // namespace

Expected<TabletSource> open_tablet_source(const Settings& settings, const InputPaths& paths,
                                          const FoundSensors& found) {
    const TabletModeSource wanted = settings.tablet_mode_source;
    TabletSource source;
    if (wanted == TabletModeSource::manual) {
        return source;
    }
    std::optional<ErrorText> switch_error;
    if (wanted == TabletModeSource::tablet_switch || wanted == TabletModeSource::automatic) {
        auto switches = open_switches(settings, paths);
        if (switches) {
            source.kind = TabletModeSource::tablet_switch;
            source.switches = std::move(switches.value());
            return source;
        }
        if (wanted == TabletModeSource::tablet_switch) {
            return switches.error_text();
        }
        switch_error = switches.error_text();
    }
    std::optional<ErrorText> hinge_error;
    if (wanted == TabletModeSource::hinge || wanted == TabletModeSource::automatic) {
        auto hinge = open_hinge(settings.device, found.angles);
        if (!hinge && wanted == TabletModeSource::hinge) {
            return hinge.error_text();
        }
        if (!hinge) {
            // As an unreadable switch gives way to the hinge, a hinge that
            // cannot be read gives way to the pair.
            hinge_error = hinge.error_text();
        } else if (hinge.value()) {
            source.kind = TabletModeSource::hinge;
            source.hinge = std::move(hinge.value());
            return source;
        }
        if (wanted == TabletModeSource::hinge) {
            return ErrorText{"No hinge sensor found under " + settings.device +
                             " (an IIO device named hinge or cros-ec-lid-angle)"};
        }
    }
    auto pair = find_accelerometer_pair(settings.device, found.accelerometers);
    if (!pair) {
        if (hinge_error) {
            return *hinge_error;
        }
        // Only when there is no pair at all: one that is there and can
        // never work (its scale, its matrix) is said as it is.
        if (switch_error && pair.error().starts_with(no_pair_text)) {
            // What was looked for last, and the way out for a machine with
            // nothing to go by.
            switch_error->hint = "no hinge sensor and no display and base accelerometer pair under " + settings.device +
                                 " either; --tablet-mode-source manual takes the mode from tavoctl tablet on|off";
            return *switch_error;
        }
        return pair.error_text();
    }
    if (hinge_error) {
        report_note("the hinge sensor is passed over for the accelerometer pair: " + hinge_error->text);
    }
    source.kind = TabletModeSource::pair;
    source.pair = std::make_unique<AccelerometerPair>(pair.value());
    source.lids = open_lids(settings, paths);
    return source;
}

Expected<std::unique_ptr<TabletMode>> TabletMode::open(const Settings& settings, RotationLoop& loop,
                                                       const InputPaths& paths, const FoundSensors& found) {
    if (!settings.tablet_mode_only) {
        return std::unique_ptr<TabletMode>();
    }
    auto source = open_tablet_source(settings, paths, found);
    if (!source) {
        return source.error_text();
    }
    TabletSource& opened = source.value();
    const Kind kind = opened.kind == TabletModeSource::tablet_switch ? Kind::tablet_switch
                      : opened.kind == TabletModeSource::hinge       ? Kind::hinge
                      : opened.kind == TabletModeSource::pair        ? Kind::pair
                                                                     : Kind::manual;
    std::unique_ptr<TabletMode> mode(new TabletMode(kind, loop, settings.home));
    mode->posture_ = HingePosture(settings.hinge_enter_degrees, settings.hinge_exit_degrees);
    mode->device_ = settings.device;
    mode->reading_millis_ = settings.sleep_millis;
    mode->switches_ = std::move(opened.switches);
    mode->lids_ = std::move(opened.lids);
    mode->hinge_ = std::move(opened.hinge);
    mode->pair_ = std::move(opened.pair);
    return mode;
}

TabletMode::~TabletMode() {
    if (waits_ != nullptr) {
        loop_.set_pass_start({});
        loop_.set_hold_observer({});
        if (reading_timer_) {
            waits_->cancel_timer(*reading_timer_);
        }
    }
}

bool TabletMode::source_tablet() const {
    switch (kind_) {
    case Kind::tablet_switch: return switches_->tablet();
    case Kind::hinge:
    case Kind::pair: return posture_.tablet();
    case Kind::manual: break;
    }
    return false;
}

bool TabletMode::tablet() const {
    return policy_.tablet();
}

std::string_view TabletMode::source() const {
    if (policy_.forced()) {
        return "forced";
    }
    switch (kind_) {
    case Kind::tablet_switch: return "switch";
    case Kind::hinge: return "hinge";
    case Kind::pair: return "pair";
    case Kind::manual: break;
    }
    return "manual";
}

std::optional<float> TabletMode::degrees() const {
    return polled() ? posture_.degrees() : std::nullopt;
}

void TabletMode::start(WaitSet* waits) {
    continuous_ = waits != nullptr;
    if (polled()) {
        read_source();
    }
    policy_.start();
    if (switches_ && waits != nullptr) {
        switches_->listen(*waits, [this](bool /*tablet*/) {
            // The loop's work: after a turn in progress (a hook running),
            // and its turn home and mode hooks are steps of the wait.
            loop_.carry_out([this] {
                policy_.source_changed();
                announce();
            });
        });
    }
    if (polled() && waits != nullptr) {
        waits_ = waits;
        loop_.set_pass_start([this] { take_reading(); });
        loop_.set_hold_observer([this] { follow_holds(); });
        follow_holds();
        if (lids_) {
            // A lid closed or opened counts at once.
            lids_->listen(*waits, [this](bool /*closed*/) { take_reading_when_idle(); });
        }
    }
    announce();
}

void TabletMode::take_reading() {
    read_source();
    // A refused turn home is said once, by the loop.
    policy_.source_changed();
    announce();
}

void TabletMode::take_reading_when_idle() {
    if (loop_.held_but_for(Hold::laptop)) {
        return;
    }
    // Between works at once: a reading that changes nothing is no work, and
    // one that turns or runs hooks hands them to the loop itself.
    if (!loop_.busy()) {
        take_reading();
        return;
    }
    if (reading_queued_) {
        return;
    }
    reading_queued_ = true;
    // The loop's work, after the one in progress (a turn's hook running).
    loop_.carry_out([this] {
        reading_queued_ = false;
        take_reading();
    });
}

void TabletMode::follow_holds() {
    const bool was_laptop = laptop_held_;
    laptop_held_ = loop_.holding(Hold::laptop);
    const bool wanted = laptop_held_ && !loop_.held_but_for(Hold::laptop);
    if (wanted == reading_timer_.has_value()) {
        return;
    }
    if (!wanted) {
        waits_->cancel_timer(*reading_timer_);
        reading_timer_.reset();
        return;
    }
    // Laptop mode begins with a reading just taken (start-up, a pass);
    // another hold that ends brings one at once.
    arm_reading(was_laptop ? 0 : reading_millis_);
}

void TabletMode::arm_reading(std::uint64_t millis) {
    reading_timer_ = waits_->add_timer(MonotonicTime::after_millis(millis), [this] {
        // The next one first: a reading that ends laptop mode cancels it.
        arm_reading(reading_millis_);
        take_reading_when_idle();
    });
}

void TabletMode::read_source() {
    if (source_missing_ && !look_again()) {
        return;
    }
    try {
        read_source_now();
        busy_said_ = false;
    } catch (const SensorReadError& error) {
        // --oneshot is as before: a sensor it cannot read is its error.
        if (continuous_ && error.error_number() == EBUSY) {
            // Another program holds the buffer of one of them (the pair's
            // drivers refuse raw reads meanwhile): read again next pass.
            if (!busy_said_) {
                busy_said_ = true;
                report_note(std::string("the ") + source_noun(kind_ == Kind::hinge) +
                            " is busy: another program holds its buffer (" + error.what() +
                            "); the last known mode stays until it can be read");
            }
            return;
        }
        if (!continuous_ || !error.device_gone()) {
            throw;
        }
        source_missing_ = true;
        next_look_ = MonotonicTime::after_millis(look_millis);
        report_note(std::string("the ") + source_noun(kind_ == Kind::hinge) + " is gone (" + error.what() +
                    "); the last known mode stays until it is back");
    }
}

bool TabletMode::look_again() {
    if (!next_look_.passed()) {
        return false;
    }
    next_look_ = MonotonicTime::after_millis(look_millis);
    if (kind_ == Kind::hinge) {
        auto hinge = open_hinge(device_);
        if (!hinge || !hinge.value()) {
            return false;
        }
        hinge_ = std::move(hinge.value());
    } else {
        const auto pair = find_accelerometer_pair(device_);
        if (!pair) {
            return false;
        }
        auto found = std::make_unique<AccelerometerPair>(pair.value());
        // As the hinge is when opened: folders that are there but still
        // fail (drivers not yet up after resume) are not back. A busy one
        // is back, and the read that follows says so.
        try {
            (void)found->read_degrees();
        } catch (const SensorReadError& error) {
            if (error.device_gone()) {
                return false;
            }
        }
        pair_ = std::move(found);
    }
    source_missing_ = false;
    report_note(std::string("the ") + source_noun(kind_ == Kind::hinge) + " is back");
    return true;
}

void TabletMode::read_source_now() {
    if (kind_ == Kind::hinge) {
        posture_.update(hinge_->read_degrees());
        return;
    }
    // A closed lid first, so that the reading is taken as closed.
    const bool closed = lids_ && lids_->any_on();
    if (closed) {
        pair_->lid_closed();
    }
    posture_.update(pair_->read_degrees());
    if (closed) {
        posture_.force_laptop();
    }
}

void TabletMode::force(std::optional<bool> tablet) {
    policy_.force(tablet);
    if (policy_.started()) {
        announce();
    }
}

void TabletMode::lock_released() {
    policy_.lock_released();
}

void TabletMode::announce() {
    const bool now = tablet();
    const std::string_view from = source();
    if (now == announced_tablet_ && from == announced_source_ && announced_once_) {
        return;
    }
    const bool mode_changed = now != announced_tablet_ || !announced_once_;
    announced_once_ = true;
    announced_tablet_ = now;
    announced_source_ = from;
    if (observer_) {
        observer_();
    }
    // A new source alone (a forced mode that agrees with the switch) is no
    // change of mode.
    if (mode_changed) {
        follow_mode();
    }
}

void TabletMode::follow_mode() {
    // A change that comes while the last one's keyboards or hooks still run
    // (a switch that bounces) waits for them: nested, the older change would
    // finish last and leave its state behind.
    if (following_) {
        return;
    }
    following_ = true;
    // Part of the loop's work (a switch's, a forced mode's, before the pass
    // it asks for), whose keyboards and hooks are steps of the wait; a
    // change that comes meanwhile is taken by its last round.
    loop_.as_work([this] {
        struct Done {
            bool& following;
            ~Done() { following = false; }
        } done{following_};
        while (!followed_once_ || followed_tablet_ != announced_tablet_) {
            followed_once_ = true;
            followed_tablet_ = announced_tablet_;
            loop_.mode_changed(followed_tablet_, announced_source_);
        }
    });
}

} // namespace tavo
