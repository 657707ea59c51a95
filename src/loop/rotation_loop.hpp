// SPDX-License-Identifier: MIT
// The daemon's passes: sample, decide, and when the choice differs from the
// display's rotation run the before-hooks, turn the display, run the
// after-hooks; then wait, serving whatever the daemon listens to, until the
// next pass is due.
#pragma once

#include "backends/display_backend.hpp"
#include "base/orientation.hpp"
#include "base/process.hpp"
#include "base/tavo.hpp"
#include "sensors/accelerometer.hpp"
#include "wait/step_runner.hpp"
#include "wait/wait_set.hpp"

#include <atomic>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavo {

/// Runs each hook as `bash -c <hook>` in list order, each waited for to its end
/// (no time limit), with the
/// daemon's environment plus ORIENTATION, PREV_ORIENTATION and TURNED ("yes"
/// or "no", `turned`) set or replaced. Exit statuses are ignored; a hook that
/// cannot be started or waited for throws FatalError ("A hook failed to
/// start." / "Waiting for a hook failed.").
void run_hooks(ProcessRunner& runner, const std::vector<std::string>& hooks, std::string_view label,
               std::string_view previous_label, bool turned = true);

/// Runs each hook as `bash -c <hook>` in list order, each waited for, with the
/// daemon's environment plus TABLET_MODE ("on" in tablet mode, "off" as a
/// laptop) and TABLET_SOURCE (`source`: "switch", "hinge", "pair", "manual"
/// or "forced"); otherwise as run_hooks.
void run_mode_hooks(ProcessRunner& runner, const std::vector<std::string>& hooks, bool tablet, std::string_view source);

/// Why passes are suspended. While any hold is on, no sensor is read and the
/// wait has no timeout: the daemon wakes only for what it listens to.
enum class Hold : unsigned {
    lock = 1U << 0U,            ///< rotation locked from the control socket
    laptop = 1U << 1U,          ///< the tablet-mode switch says laptop
    output_disabled = 1U << 2U, ///< DisplayReport::output_disabled
    power_off = 1U << 3U,       ///< DisplayReport::power_off
    sensor_missing = 1U << 4U,  ///< the accelerometer is gone, waited for
};

/// The loop's state and its passes. Everything it is given must outlive it;
/// it keeps references only.
class RotationLoop {
public:
    /// `current_transform` is what the backend's read_orientation reported;
    /// the last choice starts as normal. Watches the
    /// backend for the display being switched off: held meanwhile (said once
    /// on standard error, "tavo: <display> is switched off; it is left
    /// alone"), and a pass at once when it is on again.
    RotationLoop(const Settings& settings, const Accelerometer& accelerometer, DisplayBackend& backend,
                 ProcessRunner& runner, Transform current_transform);
    ~RotationLoop();
    RotationLoop(const RotationLoop&) = delete;
    RotationLoop& operator=(const RotationLoop&) = delete;

    /// One pass: read a sample, choose an orientation, and turn to it (see
    /// turn_to) when its transform differs from the current one; with
    /// `settle_millis`, only once the same new one has been chosen on every pass since a pass
    /// at least that long ago (a hold in between starts the count anew; with
    /// `oneshot` at once). Allocates nothing unless it turns. Failures throw
    /// FatalError.
    void run_pass();

    /// Before-hooks, apply_orientation, after-hooks, as a pass does; nothing
    /// at all when `orientation` is already current. On success (or when it
    /// already was current) its transform becomes the current one and it the last
    /// choice, which the next pass's hysteresis starts from. When the display
    /// did not turn, the after-hooks do not run, the old transform stays
    /// current and one line "tavo: <reason>" goes to standard error (once,
    /// until a turn succeeds again); the failure is returned. The
    /// before-hooks run once per target: a retry of a refused turn to the
    /// same orientation runs none, and its success runs the after-hooks. Before-hooks
    /// get TURNED=no when the previous before-hooks' target was abandoned
    /// without a turn (no after-hooks ran for it), yes otherwise; after-hooks
    /// get yes. The observer is told when the turn starts and when it ends.
    /// A switched-off display is not turned at all: no hooks, and the failure
    /// says so. Inside a piece of work (carry_out) it runs there; called
    /// outside one in a continuous run it becomes one, which returns at its
    /// first step: no failure is returned then (the loop says it).
    TurnFailure turn_to(Orientation orientation);

    /// The target of the turn in progress (hooks and the display running,
    /// the daemon's wait served meanwhile); nullopt between turns.
    [[nodiscard]] std::optional<Orientation> turning() const { return turning_; }

    /// Runs `work` (what a request, a switch or a sensor back asks of the
    /// loop: it may turn) now when no work is in progress, else once the
    /// work in progress ends (queued works in order). With a StepRunner
    /// (run_steps_on) it runs on the runner's stack and returns at its first
    /// step; the loop's wait carries it on.
    void carry_out(std::function<void()> work);
    /// Runs `work` at once as part of the work in progress when called from
    /// inside it, else as carry_out does: for what must come in its place in
    /// a sequence (the mode's hooks before the pass a forced mode asks for).
    void as_work(const std::function<void()>& work);
    /// Whether a work (a turn, a change of mode) is in progress.
    [[nodiscard]] bool busy() const { return busy_; }
    /// A continuous run: from now on work waits for its steps in the loop's
    /// wait through `steps`, which must outlive the loop's use of it. Null:
    /// in place, with the runner's plain waits (start-up, --oneshot).
    void run_steps_on(StepRunner* steps) { steps_ = steps; }

    /// Passes until stopped: after each pass the wait serves `waits` until
    /// `sleep_millis` after the end of that pass (time spent serving events
    /// is taken from the pause), or until request_pass(). While held, no pass
    /// and no timeout. Returns after the first pass with `oneshot` (at once
    /// when held, since that pass never comes), or once
    /// `*stop_requested` is true (checked after each pass and each wait,
    /// once no work is in progress: a turn under way runs to its end, its
    /// steps waited for in `waits`, no pass meanwhile).
    /// `signal_mask` is what each wait runs with (stop_signal_wait_mask()).
    void run(WaitSet& waits, const std::atomic<bool>* stop_requested = nullptr, const sigset_t* signal_mask = nullptr);

    /// Switches one reason to suspend passes on or off.
    void set_hold(Hold reason, bool on);
    [[nodiscard]] bool held() const { return holds_ != 0; }
    /// Whether this one reason is on.
    [[nodiscard]] bool holding(Hold reason) const { return (holds_ & static_cast<unsigned>(reason)) != 0; }
    /// Whether a reason other than this one is on.
    [[nodiscard]] bool held_but_for(Hold reason) const { return (holds_ & ~static_cast<unsigned>(reason)) != 0; }
    /// Called after the holds changed (set_hold, a report of the backend).
    void set_hold_observer(std::function<void()> observer) { hold_observer_ = std::move(observer); }
    /// Ends the current wait: a pass runs at once unless held.
    void request_pass() { pass_requested_ = true; }

    /// Called at the start of every pass, before the sensor is read (a
    /// tablet-mode source read with the passes). A hold it puts on ends the
    /// pass there, with nothing read and the settle count started anew; it
    /// may turn the screen itself (turn_to). Empty: none.
    void set_pass_start(std::function<void()> start) { pass_start_ = std::move(start); }

    /// Called when a sample cannot be read for a SensorReadError: true when
    /// it is dealt with, and the pass ends there with nothing turned and the
    /// settle count started anew; false lets it end the run. After the first
    /// good sample that follows a dealt-with failure it is called once with
    /// null. Empty: every failure ends the run.
    void set_sample_fault(std::function<bool(const SensorReadError*)> fault) { sample_fault_ = std::move(fault); }

    /// Tavo's mode is now `tablet` (at start-up, and after every change, from
    /// `source`): the backend follows it (DisplayBackend::follow_tablet_mode),
    /// then the --tablet-mode-hooks or --laptop-mode-hooks run. Not for a turn.
    void mode_changed(bool tablet, std::string_view source);

    /// Called when a turn starts (turning() set) and when it ends, whether
    /// the display turned or not.
    void set_turn_observer(std::function<void()> observer) { turn_observer_ = std::move(observer); }

    /// Called after a report of the backend put its hold on or off.
    void set_report_observer(std::function<void(Hold)> observer) { report_observer_ = std::move(observer); }

    [[nodiscard]] Transform current_transform() const { return current_transform_; }
    [[nodiscard]] Orientation last_choice() const { return last_choice_; }
    /// Whether the latest turn attempted failed (what --oneshot exits by).
    [[nodiscard]] bool last_turn_failed() const { return failure_reported_; }

private:
    /// The wait after a pass; returns when the next pass is due or a stop
    /// was asked.
    void pause(WaitSet& waits, const std::atomic<bool>* stop_requested, const sigset_t* signal_mask);
    /// Whether `chosen`, other than the current orientation, has been chosen
    /// for the settle time; a different one starts the count anew.
    bool settled(Orientation chosen);
    /// A report of the backend: held while it is on (no sensor read, no
    /// timer), a pass at once when it is off again.
    void reported(DisplayReport report, bool on);
    /// work() and then what was queued behind it, as the work in progress.
    void run_work(const std::function<void()>& work);
    /// turn_to inside a work.
    TurnFailure turn_now(Orientation orientation);
    /// The hooks and the display of one turn; see turn_to.
    TurnFailure turn_with_hooks(Orientation orientation, std::string_view label, std::string_view previous_label);

    const Settings& settings_;
    const Accelerometer& accelerometer_;
    DisplayBackend& backend_;
    ProcessRunner& runner_;
    Transform current_transform_;
    Orientation last_choice_ = Orientation::normal;
    unsigned holds_ = 0;
    bool pass_requested_ = false;
    bool failure_reported_ = false;
    std::string said_failure_; ///< the failure said last, while failure_reported_
    /// The new orientation waiting out the settle time, and when it may turn.
    std::optional<Orientation> pending_;
    MonotonicTime settle_deadline_;
    std::function<void()> turn_observer_;
    std::function<void(Hold)> report_observer_;
    std::optional<Orientation> turning_;
    /// The target whose before-hooks ran and whose after-hooks have not.
    std::optional<Orientation> hooked_;
    std::vector<std::function<void()>> queued_;
    std::function<void()> started_; ///< the work on the StepRunner's stack
    bool busy_ = false;
    StepRunner* steps_ = nullptr;
    std::function<void()> hold_observer_;
    std::function<void()> pass_start_;
    std::function<bool(const SensorReadError*)> sample_fault_;
    bool sample_faulted_ = false;
};

} // namespace tavo
