// SPDX-License-Identifier: MIT
#include "backends/backend_selection.hpp"

#include "backends/sway.hpp"
#include "backends/wlroots.hpp"
#include "backends/xorg.hpp"
#include "base/exit.hpp"
#include "sensors/touch_devices.hpp"

#include <string>
#include <utility>

namespace tavo {

namespace {

// Serves as both child messages in run_pidof, as the prefix of probe_process's error text and as
// the title of is_process_running's FatalError, so pidof trouble reads alike on each path.
constexpr std::string_view pidof_failed = "Pidof command failed to start";

/// What pidof left; the cause when it ran past its limit or a signal ended
/// it: either way its silence says nothing about the process.
CapturedRun run_pidof(ProcessRunner& runner, std::string_view name, std::string& timeout_cause) {
    CapturedRun probe = runner.capture_run({"pidof", std::string(name)}, ChildMessages{pidof_failed, pidof_failed});
    // The exit status is left out of this test because pidof exits with 1 when it simply finds no
    // process, which is a valid answer. timeout_cause is written only here, so callers pass in an
    // empty string and take a non-empty one as failure.
    if (probe.status.timed_out() || probe.status.signal != 0) {
        timeout_cause = "pidof " + std::string(name) + " " + describe_child_status(probe.status);
    }
    return probe;
}

/// Whether a process of that name runs; an error text when pidof ran past
/// its limit or was killed (a start-up error: nothing has been done yet).
Expected<bool> probe_process(ProcessRunner& runner, std::string_view name) {
    std::string timeout_cause;
    const CapturedRun probe = run_pidof(runner, name, timeout_cause);
    if (!timeout_cause.empty()) {
        // Only a timeout or a killing signal becomes an error value; a pidof that cannot be
        // started still leaves capture_run as a FatalError and passes through here.
        return ErrorText{std::string(pidof_failed) + ": " + timeout_cause};
    }
    return !probe.output.empty();
}

} // namespace

std::vector<std::string> built_in_touch(const DisplaySettings& settings) {
    if (!settings.touchscreens.empty()) {
        return {};
    }
    SystemWacomLookup wacom;
    std::vector<std::string> names;
    for (const TouchDevice& device : find_touch_devices(wacom)) {
        if (device.built_in) {
            names.push_back(device.name);
        }
    }
    if (names.empty()) {
        report_note("no built-in touchscreen or pen found, so none follows the screen; tavo --list-touch shows what "
                    "the kernel reports, --touchscreen names X input devices to turn");
    }
    return names;
}

bool is_process_running(ProcessRunner& runner, std::string_view name) {
    std::string timeout_cause;
    const CapturedRun probe = run_pidof(runner, name, timeout_cause);
    if (!timeout_cause.empty()) {
        throw FatalError(pidof_failed, timeout_cause);
    }
    return !probe.output.empty();
}

bool is_sway_compositor(const std::optional<std::string>& compositor_name, ProcessRunner& runner) {
    if (compositor_name) {
        // A known name settles the matter without running pidof, even when it is not sway. The
        // match is exact and case-sensitive.
        return *compositor_name == "sway";
    }
    try {
        // is_process_running throws for a timeout or signal as well as for a failed start, so the
        // one handler below covers them all.
        return is_process_running(runner, "sway");
    } catch (const FatalError&) {
        // The one probe with a safe answer: a working compositor is used
        // without sway's extras rather than not at all.
        return false;
    }
}

Expected<std::unique_ptr<DisplayBackend>> select_backend(const DisplaySettings& settings, ProcessRunner& runner,
                                                         std::string* reason, bool keyboards_by_mode) {
    const auto tell = [reason](std::string why) {
        if (reason != nullptr) {
            *reason = std::move(why);
        }
    };
    // Kept for the whole function: when the connection fails, its error text goes into the X
    // reason or the final error.
    auto wayland = WlrootsBackend::connect(settings.display);
    if (wayland) {
        // The name has to be read before the connection is moved into either backend below.
        if (is_sway_compositor(wayland.value().compositor_name(), runner)) {
            tell("the Wayland compositor offers wlr-output-management and is sway");
            return std::unique_ptr<DisplayBackend>(std::make_unique<SwayBackend>(
                std::move(wayland.value()), settings.disable_keyboard, runner, keyboards_by_mode));
        }
        tell("the Wayland compositor offers wlr-output-management");
        return std::unique_ptr<DisplayBackend>(std::make_unique<WlrootsBackend>(std::move(wayland.value())));
    }
    std::string_view server = "Xorg";
    auto x_server = probe_process(runner, server);
    // Three outcomes are possible: an error, true or false. Only a clean false for "Xorg" leads to
    // the probe for "X"; an error skips it and is returned below.
    if (x_server && !x_server.value()) {
        server = "X";
        x_server = probe_process(runner, server);
    }
    if (!x_server) {
        return x_server.error_text();
    }
    if (x_server.value()) {
        tell("no Wayland compositor with output management (" + wayland.error() + ") and an " + std::string(server) +
             " process runs");
        // built_in_touch runs only on this path, so its note about missing touch devices is not
        // printed when a Wayland backend is chosen.
        return std::unique_ptr<DisplayBackend>(
            std::make_unique<XorgBackend>(runner, settings.touchscreens, settings.display, built_in_touch(settings)));
    }
    // The connection's hint travels separately from the message, so the caller still gets it.
    return ErrorText{"Unable to find supported Xorg process or wayland compositor: " + wayland.error() + ".",
                     wayland.error_text().hint};
}

} // namespace tavo
