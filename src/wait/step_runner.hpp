// SPDX-License-Identifier: MIT
// Work that waits in the daemon's one wait: a turn, a change of mode, the
// keyboards given back. It runs on a stack of its own, and each blocking step
// (a child's end, the compositor's answer, a time limit) is a step of the
// wait set: the work returns to the wait there, and the wait resumes it when
// the step is ready. Meanwhile the control socket, the compositor, the
// switches and the stop signals are served, and no handler waits.
#pragma once

#include "base/process.hpp"
#include "wait/wait_set.hpp"

#include <csignal>
#include <cstddef>
#include <exception>
#include <functional>
#include <ucontext.h>

namespace tavo {

/// The ChildWait of a continuous run, and the stack its work runs on. One
/// piece of work at a time. Keeps references; everything given must outlive
/// it.
class StepRunner final : public ChildWait {
public:
    /// `signal_mask` is what a wait off the work's stack runs with.
    StepRunner(WaitSet& waits, const sigset_t* signal_mask) : waits_(waits), signal_mask_(signal_mask) {}
    /// A work still waiting is ended as a second stop would end it: its
    /// stack unwound, its helpers ended.
    ~StepRunner();
    StepRunner(const StepRunner&) = delete;
    StepRunner& operator=(const StepRunner&) = delete;

    /// Runs `work` on the work's stack until it ends or waits for its first
    /// step, then returns; the wait set resumes it. Not while another is in
    /// progress. What the work throws comes out of whichever call resumed
    /// it (this one, or the wait).
    void start(std::function<void()> work);
    /// Started and not yet ended.
    [[nodiscard]] bool in_progress() const { return work_ != nullptr; }
    /// Whether the caller runs on the work's stack (inside the work).
    [[nodiscard]] bool on_stack() const { return on_stack_; }
    /// After each wait of the loop: a second stop resumes a waiting work at
    /// once, which then ends (StopRequested, thrown from here).
    void serve_stop();

    /// On the work's stack: `fds` and the time limit become the wait set's
    /// step and timer, and the work returns to the wait until one is ready.
    /// Off it: plain_wait.
    bool wait(std::span<pollfd> fds, std::optional<std::uint64_t> timeout_millis) override;
    /// A second stop signal came: the work in progress ends at once.
    [[nodiscard]] bool stopping() const override;
    /// Throws StopRequested.
    [[noreturn]] void abandon() override;

private:
    /// Switches to the work until it waits or ends; rethrows its failure.
    void resume();
    /// From the work back to whoever resumed it.
    void suspend();
    /// The work's stack made ready to run run_work() from its start.
    void prepare_stack();
    /// Where the caller is saved and the work goes on, and back.
    void to_work();
    void to_caller();
    /// The work's end: back to the caller for good.
    [[noreturn]] void leave();

public:
    /// The first frame of the work's stack; not for callers.
    void run_work();

private:
    WaitSet& waits_;
    const sigset_t* signal_mask_;
    std::function<void()> work_;
    bool on_stack_ = false;
    bool waiting_ = false;
    bool cancelling_ = false;
    std::exception_ptr failure_;
    ucontext_t caller_{};
    ucontext_t context_{};
    void* stack_ = nullptr;
    // Address sanitizer's view of the two stacks, when it is built in.
    void* fake_stack_ = nullptr;
    const void* caller_bottom_ = nullptr;
    std::size_t caller_size_ = 0;
};

} // namespace tavo
