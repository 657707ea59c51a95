// SPDX-License-Identifier: MIT
#include "loop/rotation_loop.hpp"

#include "base/exit.hpp"
#include "sensors/accelerometer.hpp"

namespace tavo {

namespace {

// Lock-free, so a signal handler may set it.
static_assert(std::atomic<bool>::is_always_lock_free);

// Hooks are the user's: no time limit (a disable/enable pair cut in the
// middle would leave a device disabled), and a group of their own, which a
// run ended at once ends with them.
constexpr ChildMessages hook_messages{"A hook failed to start.", "Waiting for a hook failed.", 0, true};

bool stopped(const std::atomic<bool>* stop_requested) {
    return stop_requested != nullptr && stop_requested->load();
}

/// The hooks in order, each with `variables` set or replaced.
void run_with(ProcessRunner& runner, const std::vector<std::string>& hooks, const std::vector<std::string>& variables) {
    if (hooks.empty()) {
        return;
    }
    const std::vector<std::string> environment = environment_with(variables);
    for (const auto& hook : hooks) {
        runner.run({"bash", "-c", hook}, hook_messages, &environment);
    }
}

} // namespace

void run_hooks(ProcessRunner& runner, const std::vector<std::string>& hooks, std::string_view label,
               std::string_view previous_label, bool turned) {
    run_with(runner, hooks,
             {"ORIENTATION=" + std::string(label), "PREV_ORIENTATION=" + std::string(previous_label),
              std::string("TURNED=") + (turned ? "yes" : "no")});
}

void run_mode_hooks(ProcessRunner& runner, const std::vector<std::string>& hooks, bool tablet,
                    std::string_view source) {
    run_with(runner, hooks,
             {std::string("TABLET_MODE=") + (tablet ? "on" : "off"), "TABLET_SOURCE=" + std::string(source)});
}

void RotationLoop::mode_changed(bool tablet, std::string_view source) {
    backend_.follow_tablet_mode(tablet);
    run_mode_hooks(runner_, tablet ? settings_.tablet_mode_hooks : settings_.laptop_mode_hooks, tablet, source);
}

RotationLoop::RotationLoop(const Settings& settings, const Accelerometer& accelerometer, DisplayBackend& backend,
                           ProcessRunner& runner, Transform current_transform)
    : settings_(settings), accelerometer_(accelerometer), backend_(backend), runner_(runner),
      current_transform_(current_transform) {
    backend_.watch_reports([this](DisplayReport report, bool on) { reported(report, on); });
}

RotationLoop::~RotationLoop() {
    backend_.watch_reports({});
}

void RotationLoop::reported(DisplayReport report, bool on) {
    const Hold hold = report == DisplayReport::output_disabled ? Hold::output_disabled : Hold::power_off;
    if (on && report == DisplayReport::output_disabled) {
        report_note(switched_off_text(settings_.display));
    }
    set_hold(hold, on);
    if (!on) {
        request_pass();
    }
    if (report_observer_) {
        report_observer_(hold);
    }
}

[[gnu::hot]] void RotationLoop::run_pass() {
    if (pass_start_) {
        pass_start_();
        // Held by what it read (laptop mode): set_hold has ended the settle
        // count, and no sample is read.
        if (held()) {
            return;
        }
    }
    AccelSample sample;
    try {
        sample = accelerometer_.read_sample(settings_.normalization_factor);
    } catch (const SensorReadError& error) {
        if (!sample_fault_ || !sample_fault_(&error)) {
            throw;
        }
        sample_faulted_ = true;
        pending_.reset();
        return;
    }
    if (sample_faulted_) {
        sample_faulted_ = false;
        sample_fault_(nullptr);
    }
    const Orientation chosen = choose_allowed_orientation(to_internal_xy(sample, settings_), settings_, last_choice_);
    if (transform_of(chosen) == current_transform_) {
        pending_.reset();
        last_choice_ = chosen;
        return;
    }
    // Until it has settled, a new choice is not the last one: a reading
    // that fits nothing keeps the screen's, which starts the count again.
    // A single pass has nothing to wait for: --oneshot turns at once.
    if (settings_.settle_millis > 0 && !settings_.oneshot && !settled(chosen)) {
        return;
    }
    last_choice_ = chosen;
    (void)turn_to(chosen);
}

bool RotationLoop::settled(Orientation chosen) {
    if (pending_ != chosen) {
        pending_ = chosen;
        settle_deadline_ = MonotonicTime::after_millis(settings_.settle_millis);
        return false;
    }
    return settle_deadline_.passed();
}

TurnFailure RotationLoop::turn_to(Orientation orientation) {
    if (transform_of(orientation) == current_transform_) {
        last_choice_ = orientation;
        return std::nullopt;
    }
    if (steps_ != nullptr && !steps_->on_stack()) {
        // Its steps wait in the loop's wait; who asked hears no failure.
        carry_out([this, orientation] { (void)turn_now(orientation); });
        return std::nullopt;
    }
    TurnFailure failure;
    as_work([&] { failure = turn_now(orientation); });
    return failure;
}

TurnFailure RotationLoop::turn_now(Orientation orientation) {
    if (transform_of(orientation) == current_transform_) {
        last_choice_ = orientation;
        return std::nullopt;
    }
    if (holding(Hold::output_disabled)) {
        return switched_off_text(settings_.display);
    }
    const std::string_view label = hook_label(orientation);
    const std::string_view previous_label = hook_label(shown_orientation(current_transform_));
    TurnFailure failure = turn_with_hooks(orientation, label, previous_label);
    if (failure) {
        // A lasting refusal is said once, not at every pass that retries it,
        // and again only when its cause changes (a stopped X server that
        // answers again with a refusal); a display found switched off during
        // the turn was said already.
        if ((!failure_reported_ || *failure != said_failure_) && !holding(Hold::output_disabled)) {
            report_note(*failure);
            said_failure_ = *failure;
            failure_reported_ = true;
        }
    } else {
        failure_reported_ = false;
        current_transform_ = transform_of(orientation);
        last_choice_ = orientation;
    }
    turning_.reset();
    if (turn_observer_) {
        turn_observer_();
    }
    return failure;
}

TurnFailure RotationLoop::turn_with_hooks(Orientation orientation, std::string_view label,
                                          std::string_view previous_label) {
    // While the hooks and the display run, the daemon's wait is served:
    // requests see the turn, and what would turn again waits for its end. A
    // failure that ends the run leaves the turn in progress; nothing after
    // it is served.
    turning_ = orientation;
    if (turn_observer_) {
        turn_observer_();
    }
    // Once per target: a refused turn retried at every pass runs no more
    // before-hooks, and its success runs the after-hooks that pair with them.
    if (hooked_ != orientation) {
        const bool previous_balanced = !hooked_;
        hooked_ = orientation;
        run_hooks(runner_, settings_.before_hooks, label, previous_label, previous_balanced);
    }
    TurnFailure failure = backend_.apply_orientation(orientation);
    if (failure) {
        return failure;
    }
    hooked_.reset();
    run_hooks(runner_, settings_.after_hooks, label, previous_label);
    return std::nullopt;
}

void RotationLoop::carry_out(std::function<void()> work) {
    if (busy_) {
        queued_.push_back(std::move(work));
        return;
    }
    if (steps_ != nullptr && !steps_->on_stack()) {
        // Kept here, so that what the runner holds is small enough not to
        // allocate (a work may come at every --sleep: a hinge read during a
        // turn).
        started_ = std::move(work);
        steps_->start([this] { run_work(started_); });
        return;
    }
    run_work(work);
}

void RotationLoop::as_work(const std::function<void()>& work) {
    if (busy_ && (steps_ == nullptr || steps_->on_stack())) {
        work();
        return;
    }
    carry_out(work);
}

void RotationLoop::run_work(const std::function<void()>& work) {
    // A failure that ends the run leaves the rest unserved, as it found it.
    struct Busy {
        bool& busy;
        ~Busy() { busy = false; }
    } busy{busy_};
    busy_ = true;
    work();
    // What came in meanwhile, in order; a queued work may queue more.
    while (!queued_.empty()) {
        const std::function<void()> next = std::move(queued_.front());
        queued_.erase(queued_.begin());
        next();
    }
}

void RotationLoop::set_hold(Hold reason, bool on) {
    const auto bit = static_cast<unsigned>(reason);
    const unsigned before = holds_;
    holds_ = on ? (holds_ | bit) : (holds_ & ~bit);
    // Passes on both sides of a hold are not consecutive; releasing a hold
    // that was not on (an unlock while unlocked) leaves them so.
    if (holds_ != before) {
        pending_.reset();
        if (hold_observer_) {
            hold_observer_();
        }
    }
}

[[gnu::hot]] void RotationLoop::run(WaitSet& waits, const std::atomic<bool>* stop_requested,
                                    const sigset_t* signal_mask) {
    for (;;) {
        if (!held() && !busy_) {
            pass_requested_ = false;
            run_pass();
        }
        if (settings_.oneshot) {
            return;
        }
        // At once when stopped, once no work is in progress.
        pause(waits, stop_requested, signal_mask);
        if (stopped(stop_requested)) {
            return;
        }
    }
}

[[gnu::hot]] void RotationLoop::pause(WaitSet& waits, const std::atomic<bool>* stop_requested,
                                      const sigset_t* signal_mask) {
    // The pause runs from the end of the pass. Its first wait is counted by
    // the kernel, so a steady pause is the one ppoll and no reading of the
    // clock; a wait that ends sooner leaves the deadline to go on to.
    std::optional<MonotonicTime> deadline;
    bool looked = false;
    // A work in progress (a turn) is waited for to its end, a first stop
    // signal included; its steps are the wait's own, and the pause starts
    // again where it ends.
    for (;;) {
        if (steps_ != nullptr && steps_->in_progress()) {
            waits.wait(std::nullopt, signal_mask);
            steps_->serve_stop();
            deadline.reset();
            looked = false;
            continue;
        }
        if (stopped(stop_requested)) {
            return;
        }
        if (held()) {
            deadline.reset();
            waits.wait(std::nullopt, signal_mask);
            looked = true;
            continue;
        }
        if (pass_requested_) {
            return;
        }
        // With --sleep 0 the wait still comes once each pause, without
        // waiting: the descriptors get their look, and the stop signals,
        // blocked outside it, their only chance to arrive.
        if (!looked) {
            waits.wait_for(settings_.sleep_millis, deadline, signal_mask);
            looked = true;
            continue;
        }
        if (waits.timed_out()) {
            return;
        }
        if (!deadline) {
            // A hold ended: the pause starts again from here.
            deadline = MonotonicTime::after_millis(settings_.sleep_millis);
        }
        if (deadline->passed()) {
            return;
        }
        waits.wait(deadline, signal_mask);
    }
}

} // namespace tavo
