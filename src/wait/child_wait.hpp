// SPDX-License-Identifier: MIT
// Children waited for in the daemon's one wait: while a hook or a helper
// runs, the control socket, the compositor and the switches are still
// served; a first stop signal lets the child finish, a second ends it.
#pragma once

#include "base/process.hpp"
#include "wait/wait_set.hpp"

#include <csignal>

namespace tavo {

/// The ChildWait of a continuous run. Keeps references; everything given
/// must outlive it, and the runner must stop using it before it goes.
class ServedChildWait final : public ChildWait {
public:
    /// `signal_mask` is what each wait runs with (stop_signal_wait_mask()).
    ServedChildWait(WaitSet& waits, const sigset_t* signal_mask) : waits_(waits), signal_mask_(signal_mask) {}

    bool wait(std::span<pollfd> fds, std::optional<std::uint64_t> timeout_millis) override;
    /// A second stop signal came: the turn in progress ends at once.
    [[nodiscard]] bool stopping() const override;
    /// Throws StopRequested.
    [[noreturn]] void abandon() override;

private:
    WaitSet& waits_;
    const sigset_t* signal_mask_;
};

} // namespace tavo
