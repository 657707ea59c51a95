// SPDX-License-Identifier: MIT
#include "wait/child_wait.hpp"

#include "wait/stop_signals.hpp"

namespace tavo {

// A relative limit becomes a fixed monotonic deadline here; none leaves it empty, while 0 gives
// one already due.
bool ServedChildWait::wait(std::span<pollfd> fds, std::optional<std::uint64_t> timeout_millis) {
    std::optional<MonotonicTime> deadline;
    if (timeout_millis) {
        deadline = MonotonicTime::after_millis(*timeout_millis);
    }
    return waits_.wait_with(fds, deadline, signal_mask_);
}

// The count only grows, so once true this stays true.
bool ServedChildWait::stopping() const {
    return stop_signal_count() >= 2;
}

void ServedChildWait::abandon() {
    throw StopRequested();
}

} // namespace tavo
