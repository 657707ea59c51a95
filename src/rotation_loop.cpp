/*
 * Samples the accelerometer, chooses a row of the orientation table and, when that row's transform
 * differs from the recorded one, turns the display between the before-hooks and the after-hooks.
 * The loop alternates such passes with an interruptible sleep until a oneshot pass is done or the
 * stop flag is seen. The recorded transform and the last chosen row carry over from one pass to
 * the next.
 */
#include "rotation_loop.hpp"

#include "accelerometer.hpp"

#include <cerrno>
#include <ctime>

namespace tavo {

namespace {

// Lock-free, so a signal handler may set it.
static_assert(std::atomic<bool>::is_always_lock_free);

constexpr ChildMessages hook_messages{"A hook failed to start.", "Waiting for a hook failed."};

bool stopped(const std::atomic<bool>* stop_requested) {
    return stop_requested != nullptr && stop_requested->load();
}

} // namespace

void run_hooks(ProcessRunner& runner, const std::vector<std::string>& hooks, std::string_view label,
               std::string_view previous_label) {
    if (hooks.empty()) {
        return;
    }
    // Built once and shared by the whole list; the early return spares this work when there are no
    // hooks.
    const std::vector<std::string> environment =
        environment_with({"ORIENTATION=" + std::string(label), "PREV_ORIENTATION=" + std::string(previous_label)});
    for (const auto& hook : hooks) {
        runner.run({"bash", "-c", hook}, hook_messages, &environment);
    }
}

RotationLoop::RotationLoop(const Settings& settings, const AccelerometerPaths& paths, const OrientationTable& table,
                           DisplayBackend& backend, ProcessRunner& runner, Transform current_transform)
    : settings_(settings), paths_(paths), table_(table), backend_(backend), runner_(runner),
      current_transform_(current_transform), last_choice_(&table.front()) {}

void RotationLoop::run_pass() {
    const AccelSample sample = read_sample(paths_, settings_.normalization_factor);
    const Orientation& chosen =
        choose_orientation(table_, to_internal_xy(sample, settings_), settings_.threshold, *last_choice_);
    if (chosen.transform != current_transform_) {
        const std::string_view label = orientation_label(chosen.transform);
        const std::string_view previous_label = orientation_label(current_transform_);
        run_hooks(runner_, settings_.before_hooks, label, previous_label);
        backend_.apply_orientation(chosen);
        run_hooks(runner_, settings_.after_hooks, label, previous_label);
    }
    // A throw from a hook or the backend skips both updates, so the old transform stays recorded.
    current_transform_ = chosen.transform;
    // Only the address is kept, so the chosen row must outlive this pass.
    last_choice_ = &chosen;
}

void RotationLoop::run(const std::atomic<bool>* stop_requested) {
    for (;;) {
        run_pass();
        // Tested after the pass, so one pass runs even if the flag was already set.
        if (settings_.oneshot || stopped(stop_requested)) {
            return;
        }
        sleep_between_passes(settings_.sleep_millis, stop_requested);
        if (stopped(stop_requested)) {
            return;
        }
    }
}

void sleep_between_passes(std::uint64_t millis, const std::atomic<bool>* stop_requested) {
    if (millis == 0) {
        return;
    }
    // 2^64 ms is about 1.8e16 s, well inside a 64-bit time_t.
    timespec wanted{};
    wanted.tv_sec = static_cast<std::time_t>(millis / 1000);
    // The remainder is at most 999, keeping tv_nsec below the one billion nanosleep rejects: 1500
    // ms gives 1 s and 500,000,000 ns.
    wanted.tv_nsec = static_cast<long>(millis % 1000 * 1'000'000);
    timespec left{};
    // A signal we survive cuts the sleep short; nanosleep tells the time
    // still owed, so sleep again for just that.
    while (::nanosleep(&wanted, &left) != 0 && errno == EINTR) {
        if (stopped(stop_requested)) {
            return;
        }
        wanted = left;
    }
}

} // namespace tavo
