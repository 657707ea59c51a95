// Stopping a continuous run cleanly: SIGTERM, SIGINT and SIGHUP (systemctl
// stop, Ctrl-C, the end of a session) ask the loop to stop between passes, so
// the backend can hand back what it switched off before the process ends as
// that signal would have ended it.
#pragma once

#include <atomic>

namespace tavo {

/// From now on SIGTERM, SIGINT and SIGHUP only record a stop request (with
/// SA_RESTART, so waits and reads in progress carry on); the first of them
/// is kept. A signal that was ignored when this is called (nohup) stays
/// ignored. Throws FatalError when a disposition cannot be read or set.
void catch_stop_signals();

/// True once a caught stop signal arrived; the rotation loop watches it.
const std::atomic<bool>& stop_requested();

/// The first stop signal caught, or 0 when none arrived.
int caught_stop_signal();

/// Ends the process by `signal_number` with its default action, after
/// flushing standard output, so the parent sees the status it would have
/// seen had we not caught it. Returns 128 + signal_number only if the
/// signal's default action does not end the process.
int end_by_signal(int signal_number);

} // namespace tavo
