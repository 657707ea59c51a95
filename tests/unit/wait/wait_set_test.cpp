// SPDX-License-Identifier: MIT
#include "wait/wait_set.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <sys/timerfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tavo {
namespace {

// Holds one byte from construction on, so the read end polls as ready in each round until a test
// reads that byte. A test that never drains it can count on the descriptor being ready again in
// the next wait.
struct Pipe {
    Pipe() {
        // Non-blocking mode lets a loop that empties the pipe end on a failed read. With a
        // blocking pipe that read would hang, because the write end stays open.
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
        EXPECT_EQ(::write(fds[1], "x", 1), 1);
    }
    ~Pipe() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    [[nodiscard]] int readable() const { return fds[0]; }
    int fds[2]{-1, -1};
};

// All three pipes are ready throughout, so which handlers run depends only on what is registered
// and when. The first handler changes the set in the middle of a round: its removal counts at
// once, its additions only from the next wait.
TEST(WaitSet, HandlersMayRemoveAndRegisterDuringARound) {
    Pipe first;
    Pipe second;
    Pipe third;
    WaitSet waits;
    std::vector<int> order;
    waits.add(first.readable(), POLLIN, [&](short revents) {
        EXPECT_TRUE(revents & POLLIN);
        order.push_back(1);
        waits.remove(second.readable()); // ready too, but gone before its turn
        // This replaces the handler that is now running. The next line still reaches its locals
        // through this lambda's captures, so the running handler has to outlive its replacement.
        waits.add(first.readable(), POLLIN, [&](short) { order.push_back(10); });
        waits.add(third.readable(), POLLIN, [&](short) { order.push_back(3); });
    });
    waits.add(second.readable(), POLLIN, [&](short) { order.push_back(2); });
    EXPECT_TRUE(waits.wait(MonotonicTime::after_millis(0), nullptr));
    EXPECT_EQ(order, (std::vector<int>{1}));
    // First and third are left: second was removed, and adding first again replaced its entry
    // instead of making another.
    EXPECT_EQ(waits.size(), 2U);
    EXPECT_FALSE(waits.contains(second.readable()));

    EXPECT_TRUE(waits.wait(MonotonicTime::after_millis(0), nullptr));
    EXPECT_EQ(order, (std::vector<int>{1, 10, 3}));
}

TEST(WaitSet, ADeadlineThatPassedReturnsAtOnceAndAHugeOneSaturates) {
    WaitSet waits;
    EXPECT_TRUE(waits.wait(MonotonicTime::after_millis(0), nullptr));
    // Timed out: the pause ends there without reading the clock again.
    EXPECT_TRUE(waits.timed_out());
    Pipe ready;
    // The deadline below has passed as well, so only the ready descriptor can make timed_out()
    // false.
    waits.add(ready.readable(), POLLIN, [](short) {});
    EXPECT_TRUE(waits.wait(MonotonicTime::after_millis(0), nullptr));
    EXPECT_FALSE(waits.timed_out()) << "a descriptor was ready: the deadline may be ahead";
    // A conversion that wrapped round could land in the past, and passed() would then be true.
    const MonotonicTime far = MonotonicTime::after_millis(std::numeric_limits<std::uint64_t>::max());
    EXPECT_FALSE(far.passed());
    EXPECT_GT(far.left().tv_sec, MonotonicTime::now().value.tv_sec);
}

TEST(WaitSet, ADescriptorWatchedWhileBusyIsLeftOutAfterAWaitThatRanToItsEnd) {
    // The stop signals' descriptor: a wait in which nothing is ready lets a
    // signal in itself, so the waits after it leave the descriptor out until
    // another one keeps the wait busy.
    Pipe signals;
    Pipe other;
    const auto drain = [](int fd) {
        char byte = 0;
        while (::read(fd, &byte, 1) == 1) {
        }
    };
    // Each pipe starts with a byte, so this one is emptied to leave signals as the only ready
    // descriptor in the first wait.
    drain(other.readable());
    WaitSet waits;
    int served = 0;
    waits.add(signals.readable(), POLLIN, [&](short) {
        ++served;
        drain(signals.readable());
    });
    waits.add(other.readable(), POLLIN, [&](short) { drain(other.readable()); });
    waits.watch_while_busy(signals.readable());
    EXPECT_TRUE(waits.wait(MonotonicTime::after_millis(0), nullptr));
    EXPECT_EQ(served, 1) << "polled until a wait runs to its end";
    std::optional<MonotonicTime> deadline;
    // The handler emptied signals in the wait before, so this one finds nothing and runs to its
    // end. That is what leaves the descriptor out of the next wait.
    EXPECT_TRUE(waits.wait_for(0, deadline, nullptr));
    ASSERT_TRUE(waits.timed_out());

    ASSERT_EQ(::write(signals.fds[1], "x", 1), 1);
    EXPECT_TRUE(waits.wait(MonotonicTime::after_millis(0), nullptr));
    EXPECT_TRUE(waits.timed_out()) << "ready, but left out after a quiet wait";
    EXPECT_EQ(served, 1);

    // The wait that finds this byte still leaves signals out, so served stays at 1. It only brings
    // the descriptor back for the wait after it, which then finds the byte written earlier still
    // in the pipe.
    ASSERT_EQ(::write(other.fds[1], "x", 1), 1);
    EXPECT_TRUE(waits.wait(MonotonicTime::after_millis(0), nullptr));
    EXPECT_EQ(served, 1);
    EXPECT_TRUE(waits.wait(MonotonicTime::after_millis(0), nullptr));
    EXPECT_EQ(served, 2) << "polled again after a wait that found another ready";
}

} // namespace
} // namespace tavo

namespace tavo {
namespace {

TEST(WaitSet, AWaitForATimeLeavesTheDeadlineOnlyWhenItEndsSooner) {
    WaitSet waits;
    std::optional<MonotonicTime> deadline;
    EXPECT_TRUE(waits.wait_for(1, deadline, nullptr));
    EXPECT_TRUE(waits.timed_out());
    EXPECT_FALSE(deadline) << "a wait that ran to its end leaves nothing to go on to";

    // Ready after 100 ms of a minute, and 100 ms to serve: both are taken
    // from the minute (the time left is the kernel's, read before handlers).
    const int timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    ASSERT_GE(timer, 0);
    // The zero interval makes the timer fire once, 100 ms after it is set.
    const itimerspec in_100ms{{0, 0}, {0, 100'000'000}};
    ASSERT_EQ(::timerfd_settime(timer, 0, &in_100ms, nullptr), 0);
    bool served = false;
    waits.add(timer, POLLIN, [&](short) {
        served = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    // The deadline goes in empty and is filled because the timer ends the wait long before the
    // minute is over.
    EXPECT_TRUE(waits.wait_for(60'000, deadline, nullptr));
    EXPECT_TRUE(served);
    EXPECT_FALSE(waits.timed_out());
    ASSERT_TRUE(deadline);
    const timespec left = deadline->left();
    // 60,000 ms less 100 ms of waiting and 100 ms in the handler leaves at most 59,800. The lower
    // bound below is loose, so a slow machine doesn't fail the test.
    EXPECT_LE(left.tv_sec * 1000 + left.tv_nsec / 1'000'000, 59'800);
    EXPECT_GE(left.tv_sec, 1);
    // Taken out before the close, so the set doesn't keep a descriptor number that the system may
    // hand out again.
    waits.remove(timer);
    ::close(timer);
}

TEST(WaitSet, TimersFireAfterTheRoundAndOnlyThePausesOwnDeadlineIsItsTimeout) {
    Pipe ready;
    WaitSet waits;
    std::vector<std::string> seen;
    waits.add(ready.readable(), POLLIN, [&](short) { seen.emplace_back("handler"); });
    // Already due when it is cancelled, so only the cancelling can keep it out of seen.
    const auto cancelled = waits.add_timer(MonotonicTime::after_millis(0), [&] { seen.emplace_back("cancelled"); });
    waits.cancel_timer(cancelled);
    (void)waits.add_timer(MonotonicTime::after_millis(0), [&] { seen.emplace_back("timer"); });
    // The second timer is due from the start too, yet it comes after the handler. The wait's own
    // deadline is a minute ahead, so timed_out() stays false although a timer fired.
    EXPECT_TRUE(waits.wait(MonotonicTime::after_millis(60'000), nullptr));
    EXPECT_EQ(seen, (std::vector<std::string>{"handler", "timer"}));
    EXPECT_FALSE(waits.timed_out());

    // A timer before the pause's end wakes the wait, but the pause goes on.
    waits.remove(ready.readable());
    seen.clear();
    std::optional<MonotonicTime> deadline;
    (void)waits.add_timer(MonotonicTime::after_millis(10), [&] { seen.emplace_back("limit"); });
    // No descriptor is registered now, so only the 10 ms timer can end this wait early. Nearly the
    // whole minute is left in the deadline for the caller to go on with.
    EXPECT_TRUE(waits.wait_for(60'000, deadline, nullptr));
    EXPECT_EQ(seen, (std::vector<std::string>{"limit"}));
    EXPECT_FALSE(waits.timed_out()) << "the step's limit is not the pause's";
    ASSERT_TRUE(deadline);
    EXPECT_GE(deadline->left().tv_sec, 50);
    // A timer later than the pause's end leaves the pause its timeout.
    const auto later = waits.add_timer(MonotonicTime::after_millis(60'000), [&] { seen.emplace_back("later"); });
    // The nearer of the two times ends the wait: 1 ms for the pause against a minute for the
    // timer, which therefore doesn't run.
    EXPECT_TRUE(waits.wait(MonotonicTime::after_millis(1), nullptr));
    EXPECT_TRUE(waits.timed_out());
    EXPECT_EQ(seen.size(), 1U);
    waits.cancel_timer(later);
}

TEST(WaitSet, AStepTakesItsDescriptorsFromTheirHandlersAndRunsAfterTheRound) {
    Pipe compositor; // registered with a handler, and watched by the step
    Pipe other;
    WaitSet waits;
    std::vector<std::string> seen;
    waits.add(compositor.readable(), POLLIN, [&](short) { seen.emplace_back("compositor's handler"); });
    waits.add(other.readable(), POLLIN, [&](short) { seen.emplace_back("other"); });
    // The wait writes its result into this entry through the span, so it has to stay alive until
    // the step has run.
    pollfd own{compositor.readable(), POLLIN, 0};
    waits.watch_step(std::span(&own, 1), [&] { seen.emplace_back("step"); });
    EXPECT_TRUE(waits.step_pending());
    // Without a deadline this would block for good if nothing were ready; the bytes in both pipes
    // prevent that.
    EXPECT_TRUE(waits.wait(std::nullopt, nullptr));
    EXPECT_EQ(seen, (std::vector<std::string>{"other", "step"}));
    EXPECT_TRUE(own.revents & POLLIN);
    EXPECT_FALSE(waits.step_pending()) << "a step runs once";
    seen.clear();
    // Nobody read the compositor pipe's byte, so it is still ready and its own handler gets it, in
    // the order of registration.
    EXPECT_TRUE(waits.wait(std::nullopt, nullptr));
    EXPECT_EQ(seen, (std::vector<std::string>{"compositor's handler", "other"})) << "its handler back after the step";
}

} // namespace
} // namespace tavo
