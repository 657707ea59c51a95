// SPDX-License-Identifier: MIT
// Stopping a continuous run cleanly: SIGTERM, SIGINT and SIGHUP (systemctl
// stop, Ctrl-C, the end of a session) ask the loop to stop between passes, so
// the backend can hand back what it switched off before the process ends as
// that signal would have ended it.
#pragma once

#include <atomic>
#include <csignal>
#include <exception>

namespace tavo {

class WaitSet;

/// From now on SIGTERM, SIGINT and SIGHUP only record a stop request; the
/// first of them is kept. They are blocked except inside the daemon's waits
/// (which pass stop_signal_wait_mask() to ppoll), so hooks, children and
/// reads in progress carry on and the wait then ends at once. A signal that
/// was ignored when this is called (nohup) stays ignored. Throws FatalError
/// when a disposition or the mask cannot be read or set.
void catch_stop_signals();

/// Serves the caught stop signals from `waits` too: ppoll lets a pending
/// signal in only when nothing else is ready, so without this a descriptor
/// that is always ready (a compositor's flood) would hold off a stop for as
/// long as it lasts. Polled only in the waits after one that found a
/// descriptor ready, so a steady pause polls nothing for it. Nothing before
/// catch_stop_signals.
void serve_stop_signals(WaitSet& waits);

/// The signal mask every blocking wait of a continuous run uses (the stop
/// signals deliverable), or null before catch_stop_signals (--oneshot: the
/// signals keep their default action).
const sigset_t* stop_signal_wait_mask();

/// True once a caught stop signal arrived; the rotation loop watches it.
const std::atomic<bool>& stop_requested();

/// The first stop signal caught, or 0 when none arrived.
int caught_stop_signal();

/// How many stop signals arrived: a second one ends a turn in progress at
/// once.
int stop_signal_count();

/// Thrown when a stop signal ends a wait in the middle of an exchange with a
/// peer (a frozen compositor): the exchange is abandoned and main ends the run
/// as the signal would, after the backend gives back what it switched off.
class StopRequested : public std::exception {
public:
    [[nodiscard]] const char* what() const noexcept override { return "stopped by a signal"; }
};

/// Ends the process by `signal_number` with its default action, after
/// flushing standard output, so the parent sees the status it would have
/// seen had we not caught it. Returns 128 + signal_number only if the
/// signal's default action does not end the process.
int end_by_signal(int signal_number);

} // namespace tavo
