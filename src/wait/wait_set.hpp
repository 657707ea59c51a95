// SPDX-License-Identifier: MIT
// The daemon's one wait: every descriptor it listens to (the compositor's
// connection, control clients, input switches) registered with a handler,
// the pause's time left as the timeout, and the stop signals, which end the
// wait at once.
#pragma once

#include <csignal>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <poll.h>
#include <span>
#include <vector>

namespace tavo {

/// A point on CLOCK_MONOTONIC, or the time left until one (never negative).
/// Read through the vDSO: asking costs no system call.
struct MonotonicTime {
    timespec value{};

    /// Now.
    static MonotonicTime now();
    /// Now plus `millis`, saturating instead of overflowing.
    static MonotonicTime after_millis(std::uint64_t millis);
    /// Now plus `span` (a normalised timespec), saturating likewise.
    static MonotonicTime after(const timespec& span);
    /// The time from now until this point; zero once it has passed.
    [[nodiscard]] timespec left() const;
    [[nodiscard]] bool passed() const;
    /// Whether this point comes before `other`.
    [[nodiscard]] bool before(const MonotonicTime& other) const {
        return value.tv_sec < other.value.tv_sec ||
               (value.tv_sec == other.value.tv_sec && value.tv_nsec < other.value.tv_nsec);
    }
};

/// Descriptors and their handlers, waited on together with ppoll. Not
/// thread-safe; one per process. Descriptors are not owned: whoever registers
/// one removes it before closing it.
class WaitSet {
public:
    /// Runs with the descriptor's returned events (POLLIN, POLLOUT, POLLHUP,
    /// POLLERR ...). It may add and remove registrations, its own included,
    /// and may throw: the exception leaves wait() and the rest of that
    /// round's handlers do not run.
    using Handler = std::function<void(short revents)>;

    /// Watches `fd` for `events`, replacing an earlier registration of it.
    /// Allocates; not meant for every pass.
    void add(int fd, short events, Handler handler);
    /// Changes which events `fd` is watched for (e.g. POLLOUT while output is
    /// pending). Does nothing for a descriptor that is not registered.
    void set_events(int fd, short events);
    /// Watches the registered `fd` only in the waits that follow one that
    /// found a descriptor ready: one that tells of a signal, which ppoll
    /// lets in itself whenever nothing is ready, is needed only while others
    /// keep the wait busy, and a steady wait that runs to its timeout does
    /// not poll it.
    void watch_while_busy(int fd);
    /// Stops watching `fd`. Safe from inside a handler.
    void remove(int fd);
    [[nodiscard]] bool contains(int fd) const;
    [[nodiscard]] std::size_t size() const;

    /// Blocks until a registered descriptor is ready, until `deadline` (none:
    /// no limit), or until a signal is delivered; then runs the handlers of
    /// the ready descriptors in registration order. `signal_mask` is the mask
    /// during the wait (stop signals are blocked outside it; see
    /// stop_signals.hpp); null keeps the current one. With nothing registered
    /// it is a plain sleep until the deadline or a signal. One ppoll system
    /// call; no allocation. Returns false when a signal cut the wait short.
    /// Throws FatalError when ppoll fails for another reason. Never from
    /// inside a handler: what would wait there is a step (watch_step).
    bool wait(const std::optional<MonotonicTime>& deadline, const sigset_t* signal_mask);
    /// Whether the last wait() ended at its deadline with nothing ready: the
    /// deadline has passed without a look at the clock.
    [[nodiscard]] bool timed_out() const { return timed_out_; }
    /// wait() until `millis` from now, counted by the kernel, without
    /// reading the clock: a wait that runs to its end costs the ppoll alone.
    /// One that ends sooner (a ready descriptor, a signal) sets `deadline`
    /// to where the time ends, from the kernel's time left and one reading
    /// taken before any handler runs, so that what is served meanwhile is
    /// taken from the time and the next wait can go on to the same point.
    bool wait_for(std::uint64_t millis, std::optional<MonotonicTime>& deadline, const sigset_t* signal_mask);

    /// Runs `fire` from the wait once `when` has passed (after that round's
    /// handlers), unless cancelled first. A wait's timeout is the earliest of
    /// its deadline and the timers; with no timer and no step the wait is as
    /// above. Allocates. Returns what cancel_timer takes.
    std::uint64_t add_timer(const MonotonicTime& when, std::function<void()> fire);
    /// Drops a timer that has not fired; nothing for one that has.
    void cancel_timer(std::uint64_t id);

    /// The step of a piece of work in progress (see step_runner.hpp): from
    /// the next wait on, `fds` are watched too (the caller's own: a child's
    /// pidfd and pipes, the compositor's socket in an exchange), their
    /// revents filled in; a registered handler of one of them is not run
    /// meanwhile. Once one is ready, after that round's handlers, the step
    /// ends and `ready` runs. `fds` must outlive the step. One at a time.
    void watch_step(std::span<pollfd> fds, std::function<void()> ready);
    /// Ends the step without running it (its time ran out, its work ended).
    void end_step();
    [[nodiscard]] bool step_pending() const { return step_ready_ != nullptr; }

private:
    struct Entry {
        int fd;
        Handler handler;
        bool removed;
        short events = 0; ///< for registrations still in added_
        bool while_busy = false;
    };
    struct Timer {
        std::uint64_t id;
        MonotonicTime when;
        std::function<void()> fire;
    };
    class Round;
    /// The descriptor `entry` is polled as: -1 (skipped by ppoll) for one
    /// watched while busy, in a wait that follows a quiet one.
    [[nodiscard]] int polled_fd(const Entry& entry) const { return entry.while_busy && !busy_ ? -1 : entry.fd; }
    void note_ready(int ready);
    void serve_ready();
    /// wait() with timers or a step: one array of the registrations and the
    /// step's descriptors, one ppoll until the earliest time.
    bool wait_with_steps(const std::optional<MonotonicTime>& deadline, const sigset_t* signal_mask);
    void fire_timers();
    std::vector<pollfd> polled_;
    std::vector<Entry> entries_;
    // Registrations made by handlers during a round; they join once it ends.
    std::vector<Entry> added_;
    bool in_round_ = false;
    bool timed_out_ = false;
    // Whether the last wait found a descriptor ready.
    bool busy_ = true;
    std::vector<Timer> timers_;
    std::uint64_t next_timer_ = 1;
    std::span<pollfd> step_fds_;
    std::function<void()> step_ready_;
    std::vector<pollfd> with_steps_; ///< reused by wait_with_steps
    void compact();
};

} // namespace tavo
