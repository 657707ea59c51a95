// The daemon's passes: sample, decide, and when the choice differs from the
// display's rotation run the before-hooks, turn the display, run the
// after-hooks; then sleep.
#pragma once

#include "backends/display_backend.hpp"
#include "orientation.hpp"
#include "process.hpp"
#include "tavo.hpp"

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

namespace tavo {

/// Runs each hook as `bash -c <hook>` in list order, each waited for, with the
/// daemon's environment plus ORIENTATION and PREV_ORIENTATION set or replaced.
/// Exit statuses are ignored; a hook that cannot be started or waited for
/// throws FatalError ("A hook failed to start." / "Waiting for a hook failed.").
void run_hooks(ProcessRunner& runner, const std::vector<std::string>& hooks, std::string_view label,
               std::string_view previous_label);

/// The loop's state and its passes. Everything it is given must outlive it;
/// it keeps references only.
class RotationLoop {
public:
    /// `current_transform` is what the backend's read_orientation reported;
    /// the last choice starts as the table's first row (normal).
    RotationLoop(const Settings& settings, const AccelerometerPaths& paths, const OrientationTable& table,
                 DisplayBackend& backend, ProcessRunner& runner, Transform current_transform);

    /// One pass: read a sample, choose a row, and rotate (hooks around
    /// apply_orientation) when its transform differs from the current one.
    /// Allocates nothing unless it rotates. Failures throw FatalError.
    void run_pass();

    /// Passes separated by the sleep of `sleep_millis`, resumed for the time
    /// left when a signal interrupts it. Returns after the first pass with
    /// `oneshot`, or between passes once `*stop_requested` is true (checked
    /// after each pass and after an interrupted sleep); otherwise never.
    void run(const std::atomic<bool>* stop_requested = nullptr);

    [[nodiscard]] Transform current_transform() const { return current_transform_; }
    [[nodiscard]] const Orientation& last_choice() const { return *last_choice_; }

private:
    const Settings& settings_;
    const AccelerometerPaths& paths_;
    const OrientationTable& table_;
    DisplayBackend& backend_;
    ProcessRunner& runner_;
    Transform current_transform_;
    const Orientation* last_choice_;
};

/// Sleeps `millis` milliseconds, sleeping again for the time left after a
/// signal, unless `*stop_requested` has become true. 0 returns at once.
void sleep_between_passes(std::uint64_t millis, const std::atomic<bool>* stop_requested);

} // namespace tavo
