// SPDX-License-Identifier: MIT
#include "control/daemon_control.hpp"

#include "base/exit.hpp"
#include "control/control_paths.hpp"
#include "control/lock_file.hpp"

#include <cmath>
#include <cstdlib>
#include <unistd.h>

namespace tavo {

DaemonControl::DaemonControl(const Settings& settings, RotationLoop& loop, std::string backend,
                             const Expected<std::string>& state_folder)
    : settings_(settings), loop_(loop), backend_(std::move(backend)) {
    if (state_folder) {
        lock_path_ = lock_file_path(state_folder.value(), settings.display);
        tablet_path_ = tablet_file_path(state_folder.value(), settings.display);
    } else {
        no_state_folder_ = state_folder.error();
    }
}

DaemonControl::~DaemonControl() {
    loop_.set_turn_observer({});
    loop_.set_report_observer({});
    if (followed_ != nullptr) {
        followed_->set_observer({});
    }
}

void DaemonControl::follow(TabletMode& tablet_mode) {
    followed_ = &tablet_mode;
    tablet_mode.set_observer([this] { tell_watchers(); });
}

void DaemonControl::restore_forced_tablet() {
    if (followed_ == nullptr || !tablet_path_) {
        return;
    }
    const auto remembered = read_tablet_file(*tablet_path_);
    if (!remembered) {
        report_note("ignoring the tablet mode file " + *tablet_path_ + ": " + remembered.error());
        return;
    }
    if (remembered.value()) {
        followed_->force(remembered.value());
    }
}

void DaemonControl::listen(ControlSocket socket, WaitSet& waits) {
    server_ = std::make_unique<ControlServer>(
        std::move(socket), waits,
        [this](const ControlRequest& request, const ControlServer::Reply& reply) { answer(request, reply); });
    loop_.set_turn_observer([this] { tell_watchers(); });
    // The status says screen_off; a disabled output it does not say.
    loop_.set_report_observer([this](Hold hold) {
        if (hold == Hold::power_off) {
            tell_watchers();
        }
    });
}

void DaemonControl::restore_lock() {
    if (!lock_path_) {
        return;
    }
    const auto remembered = read_lock_file(*lock_path_);
    if (!remembered) {
        report_note("ignoring the lock file " + *lock_path_ + ": " + remembered.error());
        return;
    }
    if (!remembered.value()) {
        return;
    }
    const Orientation orientation = *orientation_named(*remembered.value());
    // Locked before the turn, so that a status asked during it tells the truth.
    loop_.set_hold(Hold::lock, true);
    // The display may have been turned meanwhile (by hand, by a restart of
    // the compositor): bring it back to where it was locked. A refusal is
    // said by the loop; the lock holds anyway, as the user asked for no turns.
    (void)loop_.turn_to(orientation);
}

bool DaemonControl::locked() const {
    return loop_.holding(Hold::lock);
}

DaemonStatus DaemonControl::status() const {
    const Orientation current = shown_orientation(loop_.current_transform());
    DaemonStatus status;
    status.display = settings_.display;
    status.pid = ::getpid();
    status.backend = backend_;
    status.orientation = xrandr_word(current);
    status.label = hook_label(current);
    status.locked = locked();
    status.screen_off = loop_.holding(Hold::power_off);
    status.sensor_missing = loop_.holding(Hold::sensor_missing);
    if (const std::optional<Orientation> target = loop_.turning()) {
        status.turning = std::string(xrandr_word(*target));
    }
    if (followed_ != nullptr) {
        status.tablet_mode = followed_->tablet();
        status.tablet_source = followed_->source();
        if (const auto degrees = followed_->degrees()) {
            status.hinge_degrees = static_cast<int>(std::lround(*degrees));
        }
    }
    return status;
}

void DaemonControl::answer(const ControlRequest& request, const ControlServer::Reply& reply) {
    if (request.kind == ControlRequest::Kind::tablet && followed_ == nullptr) {
        reply(answer_json(not_following_tablet_mode()));
        return;
    }
    if (!changes_the_loop(request.kind)) {
        reply(answer_json(apply(request)));
        return;
    }
    // During a turn or a change of mode (a hook may be the one asking, and
    // the work waits for that hook) it waits for the work's end, and is
    // answered at once.
    if (loop_.busy()) {
        loop_.carry_out([this, request] {
            // Its client has had its answer ("queued"): a failure met now is
            // said here, or nobody would hear of it.
            const ControlAnswer answer = apply(request);
            if (const auto* failure = std::get_if<ErrorText>(&answer)) {
                report_note("a request queued behind a turn failed: " + failure->text);
            }
        });
        DaemonStatus queued = status();
        queued.queued = true;
        reply(answer_json(queued));
        return;
    }
    // Answered once done, so that the answer says where the screen is.
    loop_.carry_out([this, request, reply] { reply(answer_json(apply(request))); });
}

bool DaemonControl::changes_the_loop(ControlRequest::Kind kind) {
    switch (kind) {
    case ControlRequest::Kind::lock:
    case ControlRequest::Kind::unlock:
    case ControlRequest::Kind::toggle:
    case ControlRequest::Kind::tablet: return true;
    case ControlRequest::Kind::status:
    case ControlRequest::Kind::watch: break;
    }
    return false;
}

ControlAnswer DaemonControl::apply(const ControlRequest& request) {
    switch (request.kind) {
    case ControlRequest::Kind::lock: return lock(request.orientation);
    case ControlRequest::Kind::unlock: return unlock();
    case ControlRequest::Kind::toggle: return locked() ? unlock() : lock(std::nullopt);
    case ControlRequest::Kind::tablet: return force_tablet(request.tablet);
    case ControlRequest::Kind::status:
    case ControlRequest::Kind::watch: break;
    }
    return status();
}

ControlAnswer DaemonControl::lock(std::optional<Orientation> orientation) {
    if (orientation) {
        if (TurnFailure failure = loop_.turn_to(*orientation)) {
            // The lock stays as it was: a lock at the wrong place is no lock.
            return ErrorText{"cannot turn the display to " + std::string(xrandr_word(*orientation)) + ": " + *failure};
        }
    }
    const bool changed = !locked();
    loop_.set_hold(Hold::lock, true);
    std::optional<std::string> problem;
    if (!lock_path_) {
        problem = no_state_folder_;
    } else {
        problem = write_lock_file(*lock_path_, xrandr_word(shown_orientation(loop_.current_transform())));
    }
    if (changed) {
        tell_watchers();
    }
    if (problem) {
        // Locked all the same; only the next start will not know it.
        report_note("the lock is not remembered across restarts: " + *problem);
        return ErrorText{"locked, but not remembered across restarts: " + *problem};
    }
    return status();
}

ControlAnswer DaemonControl::unlock() {
    const bool changed = locked();
    loop_.set_hold(Hold::lock, false);
    if (followed_ != nullptr) {
        // As a laptop the screen the lock held goes back to normal.
        followed_->lock_released();
    }
    std::optional<std::string> problem;
    if (lock_path_) {
        problem = remove_lock_file(*lock_path_);
    }
    if (changed) {
        tell_watchers();
    }
    // The pass the unlock brings runs now, so that the answer tells where
    // the screen is after it.
    if (!loop_.held()) {
        loop_.run_pass();
    }
    // Only a file the next start would read makes it start locked.
    if (problem) {
        const auto remains = read_lock_file(*lock_path_);
        if (remains && remains.value()) {
            report_note("the lock file stays: " + *problem);
            return ErrorText{"unlocked, but the next start will be locked: " + *problem};
        }
    }
    return status();
}

ErrorText DaemonControl::not_following_tablet_mode() {
    return ErrorText{"tablet mode is not followed: tavo runs without --tablet-mode-only"};
}

ControlAnswer DaemonControl::force_tablet(std::optional<bool> tablet) {
    if (followed_ == nullptr) {
        return not_following_tablet_mode();
    }
    // Watchers hear of it through the mode's observer.
    followed_->force(tablet);
    // As for an unlock: the pass it asks for runs now, so that the answer
    // tells where the screen is after it.
    if (!loop_.held()) {
        loop_.run_pass();
    }
    std::optional<std::string> problem;
    if (!tablet_path_) {
        problem = no_state_folder_;
    } else {
        problem = write_tablet_file(*tablet_path_, tablet);
    }
    if (problem) {
        report_note("the tablet mode is not remembered across restarts: " + *problem);
        return ErrorText{"done, but not remembered across restarts: " + *problem};
    }
    return status();
}

void DaemonControl::tell_watchers() {
    if (server_) {
        server_->broadcast(status_json(status()));
    }
}

namespace {

Expected<std::string> state_folder() {
    return lock_folder(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
}

/// Running without control: said once, and a remembered lock or tablet
/// mode is not applied, since nothing could undo it.
std::unique_ptr<DaemonControl> without_control(const Settings& settings, const std::string& why) {
    report_note("no control socket: " + why);
    const auto folder = state_folder();
    if (!folder) {
        return {};
    }
    if (const auto path = lock_file_path(folder.value(), settings.display); ::access(path.c_str(), F_OK) == 0) {
        report_note("the lock in " + path + " is not applied: without a control socket nothing could unlock it");
    }
    if (const auto path = tablet_file_path(folder.value(), settings.display);
        settings.tablet_mode_only && ::access(path.c_str(), F_OK) == 0) {
        report_note("the tablet mode in " + path +
                    " is not applied: without a control socket nothing could give it back to the source");
    }
    return {};
}

} // namespace

Expected<std::unique_ptr<DaemonControl>> start_control(const Settings& settings, RotationLoop& loop,
                                                       const DisplayBackend& backend, WaitSet& waits,
                                                       TabletMode* tablet_mode) {
    const auto folder = control_folder(std::getenv("XDG_RUNTIME_DIR"), true);
    if (!folder) {
        return without_control(settings, folder.error());
    }
    const auto path = control_socket_path(folder.value().path, settings.display);
    if (!path) {
        return without_control(settings, path.error());
    }
    OpenedSocket opened = ControlSocket::open(path.value(), settings.display);
    if (const auto* live = std::get_if<LiveDaemon>(&opened)) {
        return ErrorText{live->text};
    }
    if (const auto* error = std::get_if<ErrorText>(&opened)) {
        return without_control(settings, error->text);
    }
    auto control = std::make_unique<DaemonControl>(settings, loop, std::string(backend.kind()), state_folder());
    control->listen(std::move(std::get<ControlSocket>(opened)), waits);
    if (tablet_mode != nullptr) {
        control->follow(*tablet_mode);
        control->restore_forced_tablet();
    }
    control->restore_lock();
    return control;
}

} // namespace tavo
