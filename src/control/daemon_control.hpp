// SPDX-License-Identifier: MIT
// What the control socket can do to a running daemon: report its status,
// lock and unlock rotation (remembered in the lock file across restarts),
// force tablet or laptop mode (remembered beside it), and tell watchers of
// every change.
#pragma once

#include "base/orientation.hpp"
#include "base/tavo.hpp"
#include "control/control_protocol.hpp"
#include "control/control_server.hpp"
#include "loop/rotation_loop.hpp"
#include "tablet/tablet_mode.hpp"

#include <memory>
#include <optional>
#include <string>

namespace tavo {

/// Serves the requests of the control socket on the daemon's loop. Keeps
/// references to the loop and the table; both must outlive it.
class DaemonControl {
public:
    /// `state_folder` is where the lock and the forced tablet mode are
    /// remembered (an error: not remembered, and why).
    DaemonControl(const Settings& settings, RotationLoop& loop, std::string backend,
                  const Expected<std::string>& state_folder);
    DaemonControl(const DaemonControl&) = delete;
    DaemonControl& operator=(const DaemonControl&) = delete;
    ~DaemonControl();

    /// Starts serving `socket` from `waits`, and tells watchers of every turn.
    void listen(ControlSocket socket, WaitSet& waits);

    /// Applies a remembered lock: locks, turning the screen to the lock's
    /// orientation first when it is elsewhere. A lock file that cannot be
    /// read or parsed is ignored with one line on standard error.
    void restore_lock();

    /// Gives `reply` the answer line for one request (see the protocol);
    /// runs turns and writes the lock file as the request asks. A request
    /// that changes what the loop does is the loop's work (carry_out): its
    /// answer comes once its steps are done. During a turn such requests
    /// are queued until it ends and answered at once with the status and
    /// "queued".
    void answer(const ControlRequest& request, const ControlServer::Reply& reply);

    /// Whether requests of `kind` wait for a turn in progress.
    static bool changes_the_loop(ControlRequest::Kind kind);

    [[nodiscard]] DaemonStatus status() const;

    /// Sends the status to every watcher: for changes made elsewhere, such
    /// as the loop's screen_off hold (which the status reports).
    void tell_watchers();

    /// Reports `tablet_mode`'s mode from now on, and lets `tablet on|off|auto`
    /// force it, until destroyed.
    void follow(TabletMode& tablet_mode);

    /// Applies a remembered forced tablet mode to the followed mode; a file
    /// that cannot be read or parsed is ignored with one line on standard
    /// error. Nothing without a followed mode.
    void restore_forced_tablet();

private:
    /// Serves `request` now.
    ControlAnswer apply(const ControlRequest& request);
    ControlAnswer lock(std::optional<Orientation> orientation);
    ControlAnswer unlock();
    ControlAnswer force_tablet(std::optional<bool> tablet);
    /// The answer to `tablet` without --tablet-mode-only, during a turn too.
    static ErrorText not_following_tablet_mode();
    /// The lock is the loop's hold; nothing else keeps it.
    [[nodiscard]] bool locked() const;

    const Settings& settings_;
    RotationLoop& loop_;
    std::string backend_;
    std::optional<std::string> lock_path_;
    std::optional<std::string> tablet_path_;
    std::string no_state_folder_; ///< why there is no lock path, when there is none
    TabletMode* followed_ = nullptr;
    std::unique_ptr<ControlServer> server_;
};

/// Start-up of control for a continuous run: opens the socket for
/// `settings.display` in $XDG_RUNTIME_DIR/tavo and restores a remembered
/// lock. Without a usable runtime folder the daemon runs without control,
/// said once on standard error ("tavo: no control socket: <why>"); null is
/// returned then. A live daemon for the same display is a start-up error.
/// With `tablet_mode` (--tablet-mode-only) the status reports its mode,
/// watchers hear of each change, and a remembered forced mode is applied; it
/// must outlive the control.
Expected<std::unique_ptr<DaemonControl>> start_control(const Settings& settings, RotationLoop& loop,
                                                       const DisplayBackend& backend, WaitSet& waits,
                                                       TabletMode* tablet_mode = nullptr);

} // namespace tavo
