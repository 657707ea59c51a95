// SPDX-License-Identifier: MIT
#include "wait/stop_signals.hpp"

#include "base/exit.hpp"
#include "wait/wait_set.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace tavo {

namespace {

// Lock-free, so the handler may set them.
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

std::atomic<bool> stop_flag{false};
std::atomic<int> first_signal{0};
std::atomic<int> signal_count{0};
// The caught signals as a descriptor: readable while one is pending, which
// ppoll never delivers while another descriptor is ready (a flood).
int signal_fd = -1;
// The mask to wait with: the one we started with, stop signals deliverable.
sigset_t wait_mask;
bool catching = false;

constexpr std::array<int, 3> stop_signal_numbers{SIGTERM, SIGINT, SIGHUP};

extern "C" void record_stop_signal(int signal_number) {
    int none = 0;
    first_signal.compare_exchange_strong(none, signal_number);
    signal_count.fetch_add(1);
    stop_flag.store(true);
}

void take_pending_signals() {
    signalfd_siginfo info{};
    while (::read(signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        record_stop_signal(static_cast<int>(info.ssi_signo));
    }
}

} // namespace

void catch_stop_signals() {
    struct sigaction action {};
    action.sa_handler = record_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigset_t all;
    sigemptyset(&all);
    for (const int signal_number : stop_signal_numbers) {
        sigaddset(&all, signal_number);
    }
    // Delivered only inside the daemon's waits (ppoll with wait_mask): a
    // signal that comes meanwhile is held until the wait, which then ends at
    // once, so no stop request can slip in between a check and a sleep.
    // Blocked first, so that one is held while its disposition is swapped.
    if (::sigprocmask(SIG_BLOCK, &all, &wait_mask) != 0) {
        fail_with_os_error("Unable to catch stop signals", errno);
    }
    sigset_t blocked;
    sigemptyset(&blocked);
    sigset_t ignored;
    sigemptyset(&ignored);
    for (const int signal_number : stop_signal_numbers) {
        // One call sets the handler and tells what was there; a signal that
        // whoever started us ignores stays ignored (which drops one held
        // meanwhile, as if it had been ignored all along).
        struct sigaction previous {};
        if (::sigaction(signal_number, &action, &previous) != 0) {
            fail_with_os_error("Unable to catch stop signals", errno);
        }
        if (previous.sa_handler != SIG_IGN) {
            sigaddset(&blocked, signal_number);
            continue;
        }
        if (::sigaction(signal_number, &previous, nullptr) != 0) {
            fail_with_os_error("Unable to catch stop signals", errno);
        }
        if (sigismember(&wait_mask, signal_number) == 0) {
            sigaddset(&ignored, signal_number);
        }
    }
    if (!sigisemptyset(&ignored) && ::sigprocmask(SIG_UNBLOCK, &ignored, nullptr) != 0) {
        fail_with_os_error("Unable to catch stop signals", errno);
    }
    // A parent that takes signals through signalfd may have left them
    // blocked for us; the waits must still let them in.
    for (const int signal_number : stop_signal_numbers) {
        if (sigismember(&blocked, signal_number) == 1) {
            sigdelset(&wait_mask, signal_number);
        }
    }
    signal_fd = ::signalfd(-1, &blocked, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signal_fd < 0) {
        fail_with_os_error("Unable to catch stop signals", errno);
    }
    catching = true;
}

void serve_stop_signals(WaitSet& waits) {
    if (signal_fd >= 0) {
        waits.add(signal_fd, POLLIN, [](short /*revents*/) { take_pending_signals(); });
        // A wait that runs to its timeout lets the signals in itself.
        waits.watch_while_busy(signal_fd);
    }
}

const sigset_t* stop_signal_wait_mask() {
    return catching ? &wait_mask : nullptr;
}

const std::atomic<bool>& stop_requested() {
    return stop_flag;
}

int caught_stop_signal() {
    return first_signal.load();
}

int stop_signal_count() {
    return signal_count.load();
}

int end_by_signal(int signal_number) {
    // The default action ends us without flushing stdio buffers.
    std::cout.flush();
    std::fflush(nullptr);
    std::signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(signal_number);
    return 128 + signal_number;
}

} // namespace tavo
