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
    if (depth_ > 0) {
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
    if (depth_ == 0) {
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
            polled_.push_back(pollfd{.fd = entry.fd, .events = entry.events, .revents = 0});
            entries_.push_back(std::move(entry));
        }
    }
    added_.clear();
}

/// One round of handlers on the stack; the last one to end compacts.
class WaitSet::Round {
public:
    explicit Round(WaitSet& set) : set_(set) { ++set_.depth_; }
    ~Round() {
        if (--set_.depth_ == 0) {
            set_.compact();
        }
    }
    Round(const Round&) = delete;
    Round& operator=(const Round&) = delete;

private:
    WaitSet& set_;
};

void WaitSet::run_handler(Entry& entry, short revents) {
    struct Running {
        Entry& entry;
        ~Running() { entry.running = false; }
    } running{entry};
    entry.running = true;
    entry.handler(revents);
}

[[gnu::hot]] bool WaitSet::wait(const std::optional<MonotonicTime>& deadline, const sigset_t* signal_mask) {
    timed_out_ = false;
    if (depth_ > 0) {
        // Inside a handler, the entries on the stack must be left out.
        return wait_with({}, deadline, signal_mask);
    }
    const int ready = poll_once(polled_, deadline, signal_mask);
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
    if (depth_ > 0) {
        deadline = MonotonicTime::after_millis(millis);
        return wait_with({}, deadline, signal_mask);
    }
    timespec left = span_of_millis(millis);
    const int ready = poll_once(polled_, &left, signal_mask);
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
        if (revents == 0 || entries_[i].removed || entries_[i].running) {
            continue;
        }
        // Registrations made meanwhile wait in added_, so this entry stays put.
        run_handler(entries_[i], revents);
    }
}

bool WaitSet::wait_with(std::span<pollfd> extra, const std::optional<MonotonicTime>& deadline,
                        const sigset_t* signal_mask) {
    // One array of everything that may be served now: registered entries
    // whose handler is not on the stack, registrations made meanwhile, and
    // the caller's own descriptors last.
    std::vector<pollfd> polled;
    std::vector<Entry*> owners;
    std::vector<std::size_t> positions; // in entries_, or npos for added_
    // A descriptor the caller watches itself (a compositor's connection in
    // the middle of an exchange) is not served by its handler meanwhile.
    const auto watched_by_caller = [&extra](int fd) {
        return std::any_of(extra.begin(), extra.end(), [fd](const pollfd& own) { return own.fd == fd; });
    };
    const auto take = [&](Entry& entry, short events, std::size_t position) {
        if (!entry.removed && !entry.running && !watched_by_caller(entry.fd)) {
            polled.push_back(pollfd{.fd = entry.fd, .events = events, .revents = 0});
            owners.push_back(&entry);
            positions.push_back(position);
        }
    };
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        take(entries_[i], polled_[i].events, i);
    }
    for (auto& entry : added_) {
        take(entry, entry.events, std::string::npos);
    }
    const std::size_t served = polled.size();
    polled.insert(polled.end(), extra.begin(), extra.end());

    if (poll_once(polled, deadline, signal_mask) < 0) {
        return false;
    }
    for (std::size_t i = 0; i < extra.size(); ++i) {
        extra[i].revents = polled[served + i].revents;
    }
    const Round round(*this);
    for (std::size_t i = 0; i < served; ++i) {
        if (polled[i].revents == 0 || owners[i]->removed || owners[i]->running) {
            continue;
        }
        // An outer round that has yet to reach this entry must not serve
        // the same readiness again.
        if (positions[i] != std::string::npos) {
            polled_[positions[i]].revents = 0;
        }
        run_handler(*owners[i], polled[i].revents);
    }
    return true;
}

} // namespace tavo
