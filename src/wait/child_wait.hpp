// SPDX-License-Identifier: MIT
// Children waited for in the daemon's one wait: while a hook or a helper
// runs, the control socket, the compositor and the switches are still
// served, and a stop signal ends a helper's wait at once.
#pragma once

#include "base/process.hpp"
#include "wait/wait_set.hpp"

#include <atomic>
#include <csignal>

namespace tavo {

/// The ChildWait of a continuous run. Keeps references; everything given
/// must outlive it, and the runner must stop using it before it goes.
class ServedChildWait final : public ChildWait {
public:
    /// `stop` is the stop request flag, `signal_mask` what each wait runs
    /// with (stop_signal_wait_mask()).
    ServedChildWait(WaitSet& waits, const std::atomic<bool>& stop, const sigset_t* signal_mask)
        : waits_(waits), stop_(stop), signal_mask_(signal_mask) {}

    bool wait(std::span<pollfd> fds, std::optional<std::uint64_t> timeout_millis) override;
    [[nodiscard]] bool stopping() const override { return stop_.load(); }
    /// Throws StopRequested.
    [[noreturn]] void abandon() override;

private:
    WaitSet& waits_;
    const std::atomic<bool>& stop_;
    const sigset_t* signal_mask_;
};

} // namespace tavo
