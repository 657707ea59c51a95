// SPDX-License-Identifier: MIT
// Stop signals: caught ones only raise the request, ignored ones stay
// ignored, and the re-raise ends the process as the signal would. Each case
// runs in a child (death tests), since dispositions are process-wide.
#include "wait/stop_signals.hpp"
#include "wait/wait_set.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tavo {
namespace {

using ::testing::ExitedWithCode;
using ::testing::KilledBySignal;

TEST(StopSignalsDeathTest, TheFirstCaughtSignalIsHeldUntilAWaitKeptAndTheProcessGoesOn) {
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        EXPECT_EXIT(
            {
                catch_stop_signals();
                std::raise(signal_number);
                const bool held = !stop_requested().load(); // blocked outside waits
                WaitSet waits;
                const bool cut_short = !waits.wait(MonotonicTime::after_millis(60'000), stop_signal_wait_mask());
                std::raise(signal_number == SIGTERM ? SIGINT : SIGTERM);
                (void)waits.wait(MonotonicTime::after_millis(60'000), stop_signal_wait_mask());
                std::_Exit(held && cut_short && stop_requested().load() && caught_stop_signal() == signal_number ? 0
                                                                                                                 : 1);
            },
            ExitedWithCode(0), "")
            << signal_number;
    }
}

// ppoll lets a pending signal in only when nothing is ready: a descriptor
// that always is (a compositor's flood) must not hold off the stop, nor
// hide a second one.
TEST(StopSignalsDeathTest, ADescriptorAlwaysReadyDoesNotHoldOffTheStop) {
    EXPECT_EXIT(
        {
            catch_stop_signals();
            WaitSet waits;
            serve_stop_signals(waits);
            const int flood = ::eventfd(1, EFD_CLOEXEC);
            int served = 0;
            waits.add(flood, POLLIN, [&served](short /*revents*/) { ++served; }); // never read: ready for ever
            std::raise(SIGTERM);
            std::raise(SIGINT);
            for (int round = 0; round < 3; ++round) {
                (void)waits.wait(MonotonicTime::after_millis(60'000), stop_signal_wait_mask());
            }
            // Both pending at once: taken in the kernel's order, lowest first.
            std::_Exit(served > 0 && stop_requested().load() && caught_stop_signal() == SIGINT &&
                               stop_signal_count() == 2
                           ? 0
                           : 1);
        },
        ExitedWithCode(0), "");
}

// A parent whose event loop takes signals through signalfd keeps them
// blocked, and a child it starts inherits that mask.
TEST(StopSignalsDeathTest, ASignalBlockedAtStartStillEndsAWait) {
    EXPECT_EXIT(
        {
            sigset_t inherited;
            sigemptyset(&inherited);
            sigaddset(&inherited, SIGTERM);
            sigprocmask(SIG_BLOCK, &inherited, nullptr);
            catch_stop_signals();
            std::raise(SIGTERM);
            WaitSet waits;
            const bool cut_short = !waits.wait(MonotonicTime::after_millis(5'000), stop_signal_wait_mask());
            std::_Exit(cut_short && caught_stop_signal() == SIGTERM ? 0 : 1);
        },
        ExitedWithCode(0), "");
}

TEST(StopSignalsDeathTest, ASignalIgnoredAtStartStaysIgnored) {
    EXPECT_EXIT(
        {
            std::signal(SIGHUP, SIG_IGN);
            catch_stop_signals();
            // Nor is it left blocked: it is none of tavo's to hold.
            sigset_t now;
            sigprocmask(SIG_SETMASK, nullptr, &now);
            std::raise(SIGHUP);
            std::_Exit(!stop_requested().load() && caught_stop_signal() == 0 && sigismember(&now, SIGHUP) == 0 &&
                               sigismember(&now, SIGTERM) == 1
                           ? 0
                           : 1);
        },
        ExitedWithCode(0), "");
}

TEST(StopSignalsDeathTest, EndBySignalDiesOfThatSignalEvenWhenCaughtAndBlocked) {
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        EXPECT_EXIT(
            {
                catch_stop_signals();
                sigset_t blocked;
                sigemptyset(&blocked);
                sigaddset(&blocked, signal_number);
                sigprocmask(SIG_BLOCK, &blocked, nullptr);
                end_by_signal(signal_number);
                std::_Exit(3);
            },
            KilledBySignal(signal_number), "")
            << signal_number;
    }
}

} // namespace
} // namespace tavo
