// SPDX-License-Identifier: MIT
#include "backends/wlroots.hpp"

#include "backends/output_management.hpp"
#include "backends/output_power.hpp"
#include "backends/wayland_connection.hpp"
#include "base/exit.hpp"
#include "base/orientation.hpp"
#include "wait/wait_set.hpp"

#include <wayland-client.h>

#include <functional>
#include <optional>
#include <poll.h>
#include <string>
#include <utility>

namespace tavo {

namespace {

constexpr std::string_view communication_failed = "Failed to communicate with the wayland socket: ";
constexpr std::string_view no_output_manager = "Compositor does not support wlr_output_management_v1.";
constexpr std::string_view no_rotation = "Failed to get current display rotation";
constexpr std::string_view read_failed = "Failed to read display changes.";
constexpr std::string_view apply_failed = "Failed to apply display changes.";

} // namespace

/// The connection and the outputs on it. The outputs (every proxy) go before
/// the connection (the queue and the display).
struct WlrootsBackend::Session {
    WaylandConnection connection;
    OutputManagement outputs;
    DisplayReportObserver report_observer;
    bool said_switched_off = false;
    OutputPower power;

    Session(WaylandConnection joined, const std::string& display)
        : connection(std::move(joined)), outputs(display), power(display) {}

    /// What the handlers met, once the dispatch has returned: a fatal
    /// failure, or the screen switched off or on.
    void settle_handlers() {
        outputs.raise_handler_failures();
        if (power.take_change() && report_observer) {
            report_observer(DisplayReport::power_off, power.off());
        }
    }

    /// One roundtrip within the limits, then what the handlers met. Throws
    /// FatalError "Failed to read display changes.".
    void refresh_state() {
        const Exchange outcome = connection.roundtrip();
        settle_handlers();
        fail_unless_done(outcome, read_failed);
        notice_switched_off();
    }

    [[nodiscard]] bool target_switched_off() const { return outputs.head != nullptr && !outputs.head->enabled; }

    /// Tells the observer when the target head was switched off or on since
    /// it was last told.
    void notice_switched_off() {
        const bool off = target_switched_off();
        if (report_observer && off != said_switched_off) {
            said_switched_off = off;
            report_observer(DisplayReport::output_disabled, off);
        }
    }

    /// Why an exchange did not finish, or nothing when it did.
    [[nodiscard]] std::optional<std::string> failure_cause(Exchange outcome) const {
        switch (outcome) {
        case Exchange::done: return std::nullopt;
        case Exchange::failed: return connection.describe_failure();
        case Exchange::silent:
        case Exchange::unread:
        case Exchange::overlong: return std::string(time_out_cause(outcome));
        }
        return std::nullopt;
    }

    void fail_unless_done(Exchange outcome, std::string_view step) const {
        if (const auto cause = failure_cause(outcome)) {
            throw FatalError(step, *cause);
        }
    }

    /// The wait set's handler: whatever arrived, read and dispatched.
    void serve_events() {
        const Exchange outcome = connection.read_arrived();
        settle_handlers();
        fail_unless_done(outcome, read_failed);
        notice_switched_off();
    }
};

Expected<WlrootsBackend> WlrootsBackend::connect(const std::string& display) {
    auto joined = WaylandConnection::connect_from_environment();
    if (!joined) {
        return joined.error_text();
    }
    auto session = std::make_unique<Session>(std::move(joined.value()), display);
    session->outputs.watch(wl_display_get_registry(session->connection.wrapper()));

    // The first roundtrip brings the globals (and binds), the second what the
    // compositor sends in answer to the bind: the heads, then done.
    for (int round = 0; round < 2; ++round) {
        const Exchange outcome = session->connection.roundtrip();
        session->outputs.raise_handler_failures();
        if (const auto cause = session->failure_cause(outcome)) {
            return ErrorText{std::string(communication_failed) + *cause};
        }
    }
    if (session->outputs.output_manager == nullptr) {
        return ErrorText{std::string(no_output_manager)};
    }
    return WlrootsBackend(std::move(session));
}

WlrootsBackend::WlrootsBackend(std::unique_ptr<Session> session) : session_(std::move(session)) {}
WlrootsBackend::~WlrootsBackend() = default;
WlrootsBackend::WlrootsBackend(WlrootsBackend&&) noexcept = default;
WlrootsBackend& WlrootsBackend::operator=(WlrootsBackend&&) noexcept = default;

std::optional<std::string> WlrootsBackend::compositor_name() const {
    return session_->connection.peer_process_name();
}

std::vector<std::string> WlrootsBackend::output_names() {
    std::vector<std::string> names;
    for (const HeadRecord& head : session_->outputs.heads) {
        names.push_back(head.name);
    }
    return names;
}

void WlrootsBackend::listen(WaitSet& waits) {
    Session* session = session_.get();
    waits.add(session->connection.fd(), POLLIN, [session](short /*revents*/) { session->serve_events(); });
}

void WlrootsBackend::wait_through(ChildWait* wait) {
    session_->connection.wait_through(wait);
}

void WlrootsBackend::watch_reports(DisplayReportObserver observer) {
    session_->report_observer = std::move(observer);
    session_->said_switched_off = false;
    session_->notice_switched_off();
}

std::optional<std::string> WlrootsBackend::follow_screen_power() {
    Session& session = *session_;
    session.power.watch(wl_display_get_registry(session.connection.wrapper()));
    // The globals (and binds), then each wl_output's name (and the power
    // object asked for), then the power object's first mode.
    for (int round = 0; round < 3; ++round) {
        session.refresh_state();
    }
    return session.power.why_not_followed();
}

Expected<Transform> WlrootsBackend::read_orientation() {
    session_->refresh_state();
    if (const auto transform = session_->outputs.reported_transform()) {
        return *transform;
    }
    return ErrorText{std::string(no_rotation), session_->outputs.display_hint()};
}

TurnFailure WlrootsBackend::apply_orientation(Orientation orientation) {
    Session& session = *session_;
    session.refresh_state();
    OutputManagement& outputs = session.outputs;
    const std::string turn = outputs.display + " to " + std::string(hook_label(orientation));
    if (outputs.output_manager == nullptr || !outputs.serial) {
        return "the compositor no longer offers output management; " + outputs.display + " was not turned";
    }
    if (outputs.head == nullptr) {
        return "the compositor has no output " + outputs.display + " to turn";
    }
    // The user switched it off (a closed lid on a dock): enabling it with
    // the new transform would switch it back on.
    if (session.target_switched_off()) {
        return switched_off_text(outputs.display);
    }
    // Thousands of heads make thousands of requests: they are written as
    // they come, so that libwayland's buffer never meets a full socket.
    outputs.send_configuration(transform_of(orientation), [&session] {
        session.fail_unless_done(session.connection.write_queued(), apply_failed);
    });
    session.fail_unless_done(session.connection.flush(), apply_failed);
    // The sync tells a compositor that ignores this configuration from one
    // that answers nothing at all.
    bool synced = false;
    const Exchange outcome = session.connection.dispatch_with_sync(
        [&outputs] { return outputs.configuration->verdict.has_value(); }, synced);
    session.settle_handlers();
    if ((outcome == Exchange::silent || outcome == Exchange::overlong) && synced) {
        outputs.drop_configuration();
        session.fail_unless_done(session.connection.flush(), apply_failed);
        return "the compositor did not answer the turn of " + turn + " within " +
               (outcome == Exchange::silent ? "5 s" : "60 s");
    }
    session.fail_unless_done(outcome, outcome == Exchange::failed ? read_failed : apply_failed);
    const Verdict verdict = *outputs.configuration->verdict;
    outputs.drop_configuration();
    session.connection.send_queued();
    switch (verdict) {
    case Verdict::succeeded: return std::nullopt;
    case Verdict::failed: return "the compositor refused to turn " + turn;
    case Verdict::cancelled: return "the compositor cancelled the turn of " + turn + ": its outputs changed meanwhile";
    }
    return std::nullopt;
}

} // namespace tavo
