// SPDX-License-Identifier: MIT
#include "wait/wait_set.hpp"

#include "base/exit.hpp"
#include "base/system_call.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace tavo {

namespace {

constexpr long nanos_per_second = 1'000'000'000;

timespec span_of_millis(std::uint64_t millis) {
    // Any 64-bit count of milliseconds fits time_t's seconds.
    return timespec{static_cast<std::time_t>(millis / 1000), static_cast<long>(millis % 1000) * 1'000'000};
}

/// The one ppoll of a running daemon, for the pause and for a step of a turn
/// alike: the number of ready descriptors, or -1 when a signal cut it short.
/// `timeout` (null: none) is counted from the call and left as the time that
/// remains: the system call writes it back, where libc's wrapper hands the
/// kernel a copy.
[[gnu::hot]] int poll_once(std::span<pollfd> fds, timespec* timeout, const sigset_t* signal_mask) {
    pollfd* const polled = fds.empty() ? nullptr : fds.data();
#if defined(__LP64__) && defined(SYS_ppoll)
    const long result = ppoll_call(polled, fds.size(), timeout, signal_mask);
    const auto ready = static_cast<int>(result);
    const int error = result < 0 ? static_cast<int>(-result) : 0;
#else
    // Where the system call's timespec may not be libc's: the clock.
    const std::optional<MonotonicTime> end =
        timeout != nullptr ? std::optional(MonotonicTime::after(*timeout)) : std::nullopt;
    const int ready = ::ppoll(polled, fds.size(), timeout, signal_mask);
    const int error = ready < 0 ? errno : 0;
    if (end) {
        *timeout = end->left();
    }
#endif
    if (ready < 0) {
        if (error == EINTR) {
            return -1;
        }
        fail_with_os_error("Waiting for events failed", error);
    }
    return ready;
}

int poll_once(std::span<pollfd> fds, const std::optional<MonotonicTime>& deadline, const sigset_t* signal_mask) {
    timespec timeout{};
    if (deadline) {
        timeout = deadline->left();
    }
    return poll_once(fds, deadline ? &timeout : nullptr, signal_mask);
}

} // namespace

[[gnu::hot]] MonotonicTime MonotonicTime::now() {
    MonotonicTime time;
    ::clock_gettime(CLOCK_MONOTONIC, &time.value);
    return time;
}

[[gnu::hot]] MonotonicTime MonotonicTime::after_millis(std::uint64_t millis) {
    return after(span_of_millis(millis));
}

[[gnu::hot]] MonotonicTime MonotonicTime::after(const timespec& span) {
    MonotonicTime time = now();
    constexpr auto max_seconds = std::numeric_limits<std::time_t>::max();
    // Far beyond any uptime: saturate rather than wrap into the past.
    if (span.tv_sec >= max_seconds - time.value.tv_sec - 1) {
        time.value.tv_sec = max_seconds;
        time.value.tv_nsec = nanos_per_second - 1;
        return time;
    }
    time.value.tv_sec += span.tv_sec;
    time.value.tv_nsec += span.tv_nsec;
    if (time.value.tv_nsec >= nanos_per_second) {
        time.value.tv_nsec -= nanos_per_second;
        ++time.value.tv_sec;
    }
    return time;
}

[[gnu::hot]] timespec MonotonicTime::left() const {
    const MonotonicTime current = now();
    timespec rest{value.tv_sec - current.value.tv_sec, value.tv_nsec - current.value.tv_nsec};
    if (rest.tv_nsec < 0) {
        rest.tv_nsec += nanos_per_second;
        --rest.tv_sec;
    }
    if (rest.tv_sec < 0) {
        return timespec{0, 0};
    }
    return rest;
}

[[gnu::hot]] bool MonotonicTime::passed() const {
    const timespec rest = left();
    return rest.tv_sec == 0 && rest.tv_nsec == 0;
}

void WaitSet::add(int fd, short events, Handler handler) {
    if (in_round_) {
        // A running handler may be the one replaced: keep it alive until the
        // round ends, and let the new registration join then.
        remove(fd);
        added_.push_back(Entry{fd, std::move(handler), false, events});
        return;
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].fd == fd && !entries_[i].removed) {
            entries_[i].handler = std::move(handler);
            polled_[i].events = events;
            return;
        }
    }
    entries_.push_back(Entry{fd, std::move(handler), false});
    polled_.push_back(pollfd{.fd = fd, .events = events, .revents = 0});
}

void WaitSet::watch_while_busy(int fd) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].fd == fd && !entries_[i].removed) {
            entries_[i].while_busy = true;
            polled_[i].fd = polled_fd(entries_[i]);
        }
    }
    for (auto& entry : added_) {
        if (entry.fd == fd && !entry.removed) {
            entry.while_busy = true;
        }
    }
}

[[gnu::hot]] void WaitSet::note_ready(int ready) {
    // A steady wait runs to its timeout every time: nothing changes.
    if (ready < 0 || (ready > 0) == busy_) {
        return;
    }
    busy_ = ready > 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].while_busy && !entries_[i].removed) {
            polled_[i].fd = polled_fd(entries_[i]);
        }
    }
}

void WaitSet::set_events(int fd, short events) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].fd == fd && !entries_[i].removed) {
            polled_[i].events = events;
        }
    }
    for (auto& entry : added_) {
        if (entry.fd == fd && !entry.removed) {
            entry.events = events;
        }
    }
}

void WaitSet::remove(int fd) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].fd == fd && !entries_[i].removed) {
            entries_[i].removed = true;
            // A negative descriptor is skipped by ppoll until compact() runs.
            polled_[i].fd = -1;
        }
    }
    for (auto& entry : added_) {
        if (entry.fd == fd) {
            entry.removed = true;
        }
    }
    if (!in_round_) {
        compact();
    }
}

bool WaitSet::contains(int fd) const {
    const auto live = [fd](const Entry& entry) { return entry.fd == fd && !entry.removed; };
    return std::any_of(entries_.begin(), entries_.end(), live) || std::any_of(added_.begin(), added_.end(), live);
}

std::size_t WaitSet::size() const {
    const auto live = [](const Entry& entry) { return !entry.removed; };
    return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), live) +
                                    std::count_if(added_.begin(), added_.end(), live));
}

void WaitSet::compact() {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].removed) {
            continue;
        }
        if (kept != i) {
            entries_[kept] = std::move(entries_[i]);
            polled_[kept] = polled_[i];
        }
        ++kept;
    }
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(kept), entries_.end());
    polled_.resize(kept);
    for (auto& entry : added_) {
        if (!entry.removed) {
            polled_.push_back(pollfd{.fd = polled_fd(entry), .events = entry.events, .revents = 0});
            entries_.push_back(std::move(entry));
        }
    }
    added_.clear();
}

std::uint64_t WaitSet::add_timer(const MonotonicTime& when, std::function<void()> fire) {
    const std::uint64_t id = next_timer_++;
    timers_.push_back(Timer{id, when, std::move(fire)});
    return id;
}

void WaitSet::cancel_timer(std::uint64_t id) {
    std::erase_if(timers_, [id](const Timer& timer) { return timer.id == id; });
}

void WaitSet::watch_step(std::span<pollfd> fds, std::function<void()> ready) {
    step_fds_ = fds;
    step_ready_ = std::move(ready);
}

void WaitSet::end_step() {
    step_fds_ = {};
    step_ready_ = nullptr;
}

/// The handlers' round; registrations made meanwhile join at its end.
class WaitSet::Round {
public:
    explicit Round(WaitSet& set) : set_(set) { set_.in_round_ = true; }
    ~Round() {
        set_.in_round_ = false;
        set_.compact();
    }
    Round(const Round&) = delete;
    Round& operator=(const Round&) = delete;

private:
    WaitSet& set_;
};

[[gnu::hot]] bool WaitSet::wait(const std::optional<MonotonicTime>& deadline, const sigset_t* signal_mask) {
    timed_out_ = false;
    // Between steps the pause is the one ppoll on the registrations alone.
    if (step_ready_ || !timers_.empty()) {
        return wait_with_steps(deadline, signal_mask);
    }
    const int ready = poll_once(polled_, deadline, signal_mask);
    note_ready(ready);
    if (ready < 0) {
        return false;
    }
    if (ready == 0) {
        timed_out_ = deadline.has_value();
        return true;
    }
    serve_ready();
    return true;
}

[[gnu::hot]] bool WaitSet::wait_for(std::uint64_t millis, std::optional<MonotonicTime>& deadline,
                                    const sigset_t* signal_mask) {
    timed_out_ = false;
    if (step_ready_ || !timers_.empty()) {
        deadline = MonotonicTime::after_millis(millis);
        return wait_with_steps(deadline, signal_mask);
    }
    timespec left = span_of_millis(millis);
    const int ready = poll_once(polled_, &left, signal_mask);
    note_ready(ready);
    if (ready == 0) {
        timed_out_ = true;
        return true;
    }
    deadline = MonotonicTime::after(left);
    if (ready < 0) {
        return false;
    }
    serve_ready();
    return true;
}

[[gnu::hot]] void WaitSet::serve_ready() {
    // Handlers may register or remove descriptors: walk by index over the
    // entries that existed when ppoll returned, and compact afterwards.
    const Round round(*this);
    const std::size_t count = entries_.size();
    for (std::size_t i = 0; i < count; ++i) {
        const short revents = polled_[i].revents;
        polled_[i].revents = 0;
        if (revents == 0 || entries_[i].removed) {
            continue;
        }
        // Registrations made meanwhile wait in added_, so this entry stays put.
        entries_[i].handler(revents);
    }
}

bool WaitSet::wait_with_steps(const std::optional<MonotonicTime>& deadline, const sigset_t* signal_mask) {
    std::optional<MonotonicTime> until = deadline;
    for (const auto& timer : timers_) {
        if (!until || timer.when.before(*until)) {
            until = timer.when;
        }
    }
    const bool deadline_first = deadline && !until->before(*deadline);
    // The step's own descriptors last; a registration of one of them (the
    // compositor's connection mid-exchange) is left to the step meanwhile.
    with_steps_.assign(polled_.begin(), polled_.end());
    for (auto& entry : with_steps_) {
        if (std::any_of(step_fds_.begin(), step_fds_.end(), [&](const pollfd& own) { return own.fd == entry.fd; })) {
            entry.fd = -1;
        }
    }
    with_steps_.insert(with_steps_.end(), step_fds_.begin(), step_fds_.end());
    const int ready = poll_once(with_steps_, until, signal_mask);
    note_ready(ready);
    if (ready < 0) {
        return false;
    }
    if (ready == 0 && deadline_first) {
        timed_out_ = true;
    }
    bool step_ready = false;
    for (std::size_t i = 0; i < step_fds_.size(); ++i) {
        step_fds_[i].revents = with_steps_[polled_.size() + i].revents;
        step_ready = step_ready || step_fds_[i].revents != 0;
    }
    if (ready > 0) {
        for (std::size_t i = 0; i < polled_.size(); ++i) {
            polled_[i].revents = with_steps_[i].revents;
        }
        serve_ready();
    }
    // The step and the timers after the handlers, outside any of them: what
    // they resume returns here at its next wait.
    if (step_ready && step_ready_) {
        const std::function<void()> resume = std::move(step_ready_);
        end_step();
        resume();
    }
    fire_timers();
    return true;
}

void WaitSet::fire_timers() {
    if (timers_.empty()) {
        return;
    }
    const MonotonicTime now = MonotonicTime::now();
    for (;;) {
        const auto due =
            std::find_if(timers_.begin(), timers_.end(), [&](const Timer& timer) { return !now.before(timer.when); });
        if (due == timers_.end()) {
            return;
        }
        const std::function<void()> fire = std::move(due->fire);
        timers_.erase(due);
        fire();
    }
}

} // namespace tavo
