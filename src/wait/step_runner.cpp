// SPDX-License-Identifier: MIT
#include "wait/step_runner.hpp"

#include "base/exit.hpp"
#include "wait/stop_signals.hpp"

#include <cerrno>
#include <cstdint>
#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace tavo {

namespace {

// Reserved, not committed: only the pages a turn touches cost memory. The
// helpers' output parsers (JSON, regular expressions) may recurse deeply.
constexpr std::size_t stack_size = std::size_t{8} << 20U;

void start_switch([[maybe_unused]] void** fake_stack, [[maybe_unused]] const void* bottom,
                  [[maybe_unused]] std::size_t size) {
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_start_switch_fiber(fake_stack, bottom, size);
#endif
}

void finish_switch([[maybe_unused]] void* fake_stack, [[maybe_unused]] const void** bottom,
                   [[maybe_unused]] std::size_t* size) {
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_finish_switch_fiber(fake_stack, bottom, size);
#endif
}

/// Saves where this runs in `save` and goes on at `to`; returns when someone
/// goes on at `save`. Not swapcontext, whose interception by the address
/// sanitizer says a warning on standard error at its first call, where the
/// tests read what the daemon says.
[[gnu::noinline]] void switch_context(ucontext_t& save, const ucontext_t& to) {
    // On this frame's stack, which stays while the other one runs.
    volatile bool back = false;
    ::getcontext(&save);
    if (!back) {
        back = true;
        ::setcontext(&to);
    }
}

extern "C" void tavo_stack_entry(unsigned high, unsigned low) {
    reinterpret_cast<StepRunner*>((static_cast<std::uintptr_t>(high) << 32U) | low)->run_work();
}

} // namespace

StepRunner::~StepRunner() {
    if (in_progress() && !on_stack_) {
        cancelling_ = true;
        try {
            resume();
        } catch (...) { // NOLINT(bugprone-empty-catch): the work was being ended
        }
    }
    if (stack_ != nullptr) {
        ::munmap(stack_, stack_size);
    }
}

void StepRunner::start(std::function<void()> work) {
    if (stack_ == nullptr) {
        void* stack = ::mmap(nullptr, stack_size, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
        if (stack == MAP_FAILED) {
            fail_with_os_error("Cannot make room for a turn", errno);
        }
        // The lowest page stays unmapped for good: an overflow faults.
        ::mprotect(stack, 4096, PROT_NONE);
        stack_ = stack;
    }
    work_ = std::move(work);
#if defined(__SANITIZE_ADDRESS__)
    // The last work left its frames' redzones poisoned where it ended,
    // without returning through them.
    ASAN_UNPOISON_MEMORY_REGION(stack_, stack_size);
#endif
    prepare_stack();
    resume();
}

void StepRunner::prepare_stack() {
    ::getcontext(&context_);
    context_.uc_stack.ss_sp = stack_;
    context_.uc_stack.ss_size = stack_size;
    context_.uc_link = nullptr;
    const auto self = reinterpret_cast<std::uintptr_t>(this);
    // makecontext passes ints: the pointer goes in two halves.
    ::makecontext(&context_, reinterpret_cast<void (*)()>(&tavo_stack_entry), 2, static_cast<unsigned>(self >> 32U),
                  static_cast<unsigned>(self & 0xffffffffU));
}

void StepRunner::to_work() {
    switch_context(caller_, context_);
}

void StepRunner::to_caller() {
    switch_context(context_, caller_);
}

void StepRunner::leave() {
    ::setcontext(&caller_);
    __builtin_unreachable();
}

void StepRunner::run_work() {
    finish_switch(nullptr, &caller_bottom_, &caller_size_);
    try {
        work_();
    } catch (...) {
        failure_ = std::current_exception();
    }
    // Out of every handler before the switch: the runtime's record of the
    // exceptions being handled is the thread's, not this stack's.
    work_ = nullptr;
    on_stack_ = false;
    // The work's fake stack goes with it.
    start_switch(nullptr, caller_bottom_, caller_size_);
    leave();
}

void StepRunner::resume() {
    on_stack_ = true;
    start_switch(&fake_stack_, stack_, stack_size);
    to_work();
    finish_switch(fake_stack_, nullptr, nullptr);
    if (failure_) {
        std::exception_ptr failure = std::move(failure_);
        failure_ = nullptr;
        std::rethrow_exception(failure);
    }
}

void StepRunner::suspend() {
    on_stack_ = false;
    void* fake_stack = nullptr;
    start_switch(&fake_stack, caller_bottom_, caller_size_);
    to_caller();
    finish_switch(fake_stack, &caller_bottom_, &caller_size_);
    on_stack_ = true;
}

bool StepRunner::wait(std::span<pollfd> fds, std::optional<std::uint64_t> timeout_millis) {
    if (!on_stack_) {
        return plain_wait(fds, timeout_millis, "Waiting for events failed");
    }
    for (auto& fd : fds) {
        fd.revents = 0;
    }
    std::uint64_t timer = 0;
    if (timeout_millis) {
        timer = waits_.add_timer(MonotonicTime::after_millis(*timeout_millis), [this] { resume(); });
    }
    waits_.watch_step(fds, [this] { resume(); });
    waiting_ = true;
    suspend();
    waiting_ = false;
    // Whichever came first, the other goes.
    waits_.end_step();
    if (timer != 0) {
        waits_.cancel_timer(timer);
    }
    if (cancelling_) {
        throw StopRequested();
    }
    return true;
}

void StepRunner::serve_stop() {
    if (waiting_ && stopping()) {
        resume();
    }
}

bool StepRunner::stopping() const {
    return cancelling_ || stop_signal_count() >= 2;
}

void StepRunner::abandon() {
    throw StopRequested();
}

} // namespace tavo
