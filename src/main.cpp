// SPDX-License-Identifier: MIT
// Start-up order and the one place that turns failures into exit statuses.
#include "backends/backend_selection.hpp"
#include "base/exit.hpp"
#include "base/orientation.hpp"
#include "base/process.hpp"
#include "base/settings.hpp"
#include "base/standard_streams.hpp"
#include "check/check.hpp"
#include "control/daemon_control.hpp"
#include "loop/rotation_loop.hpp"
#include "loop/sensor_watch.hpp"
#include "sensors/accelerometer.hpp"
#include "sensors/calibration_session.hpp"
#include "sensors/mount_matrix.hpp"
#include "sensors/sensor_listing.hpp"
#include "sensors/touch_devices.hpp"
#include "sensors/udev_properties.hpp"
#include "tablet/tablet_mode.hpp"
#include "wait/step_runner.hpp"
#include "wait/stop_signals.hpp"
#include "wait/wait_set.hpp"

#include <csignal>
#include <exception>
#include <optional>
#include <string>
#include <variant>

namespace {

/// Lets the backend switch back on what it switched off. A failure here must
/// not hide why the run ended: it is one more line on standard error.
void give_back_input(tavo::DisplayBackend& backend, tavo::SystemProcessRunner& runner) {
    // Past a second stop the served wait would end each helper at once,
    // leaving the keyboards off: the way out gives them their limit.
    runner.wait_through(nullptr);
    backend.wait_through(nullptr);
    try {
        backend.restore_input_on_stop();
    } catch (const std::exception& error) {
        tavo::report_note(std::string("the keyboards could not be switched back on: ") + error.what());
    }
}

/// Whether the tablet mode may take a hinge, whose angle files are then
/// listed with the axes.
bool hinge_wanted(const tavo::Settings& settings) {
    return settings.tablet_mode_only && (settings.tablet_mode_source == tavo::TabletModeSource::automatic ||
                                         settings.tablet_mode_source == tavo::TabletModeSource::hinge);
}

/// What the one search of the --device folders found: the screen's sensor,
/// and the sorted folders and the angle files the tablet mode takes.
struct FoundSensor {
    tavo::AxisSearch angles;
    tavo::FolderSelection sorted;
    tavo::AccelerometerPaths paths;
};

/// The screen's sensor (through its mount matrix with --mount-matrix), or
/// the start-up error that says why there is none.
tavo::Expected<FoundSensor> find_sensor(const tavo::Settings& settings, bool with_angles) {
    FoundSensor found;
    const auto search = with_angles ? tavo::list_axis_files(settings.device, tavo::angle_suffix, found.angles)
                                    : tavo::list_axis_files(settings.device);
    if (!search) {
        return search.error_text();
    }
    found.sorted = tavo::select_sensor_folders(search.value().matches, settings.device);
    auto paths = tavo::accelerometer_from(search.value(), found.sorted, settings.device);
    if (!paths) {
        return paths.error_text();
    }
    if (settings.mount_matrix) {
        const auto matrix = tavo::mount_matrix_for(paths.value(), settings.axis_map);
        if (!matrix) {
            return tavo::ErrorText{matrix.error()};
        }
        paths.value().mount_matrix = matrix.value();
    }
    found.paths = std::move(paths.value());
    return found;
}

/// The --oneshot run: one pass, and its exit status.
int run_once(tavo::TabletMode* tablet_mode, tavo::RotationLoop& loop, tavo::WaitSet& waits) {
    // As a laptop the one run turns the screen to normal and reads nothing.
    if (tablet_mode != nullptr) {
        tablet_mode->start(nullptr);
    }
    loop.run(waits);
    // The single pass wanted a turn the display refused: not a success.
    return loop.last_turn_failed() ? tavo::exit_fatal : tavo::exit_success;
}

/// What a continuous run serves, from start-up to its end.
struct Daemon {
    const tavo::Settings& settings;
    tavo::DisplayBackend& backend;
    tavo::Accelerometer& accelerometer;
    tavo::RotationLoop& loop;
    tavo::WaitSet& waits;
    tavo::StepRunner& steps;
    tavo::TabletMode* tablet_mode;
};

/// The continuous run's body: the control socket, the screen's power, the
/// tablet mode and the sensor's watch started, then the passes until a stop.
/// A control socket that cannot be had is a start-up error; `control` is
/// the caller's, so that it outlives the input given back.
std::optional<tavo::ErrorText> serve(const Daemon& daemon, std::unique_ptr<tavo::DaemonControl>& control) {
    daemon.backend.listen(daemon.waits);
    // The remembered lock first: the laptop posture leaves a lock alone.
    auto started = tavo::start_control(daemon.settings, daemon.loop, daemon.backend, daemon.waits, daemon.tablet_mode);
    if (!started) {
        return started.error_text();
    }
    control = std::move(started.value());
    if (daemon.settings.follow_screen_power) {
        // While the compositor has the screen off, nothing is read until
        // it is on again; the status reports it.
        if (const auto not_followed = daemon.backend.follow_screen_power()) {
            tavo::report_note("the screen's power is not followed: " + *not_followed);
        }
    }
    if (daemon.tablet_mode != nullptr) {
        daemon.tablet_mode->start(&daemon.waits);
    }
    // A sensor that goes (suspend, unplugged) is waited for, not fatal.
    tavo::SensorWatch sensor_watch(daemon.settings, daemon.accelerometer, daemon.loop, daemon.backend, daemon.waits);
    sensor_watch.set_observer([&control] {
        if (control) {
            control->tell_watchers();
        }
    });
    // The compositor's answer to a turn is waited for in the one wait
    // too, from the first pass on: start-up's own exchanges (the lock
    // restored, the screen's power) are done and serve nothing.
    daemon.backend.wait_through(&daemon.steps);
    daemon.loop.run(daemon.waits, &tavo::stop_requested(), tavo::stop_signal_wait_mask());
    return std::nullopt;
}

/// The continuous run: stop signals caught, children waited for through
/// the steps, then `serve`.
tavo::Expected<int> run_continuously(const tavo::Settings& settings, tavo::DisplayBackend& backend,
                                     tavo::SystemProcessRunner& runner, tavo::Accelerometer& accelerometer,
                                     tavo::RotationLoop& loop, tavo::WaitSet& waits, tavo::TabletMode* tablet_mode) {
    // A continuous run ends by a signal, after the pass in progress, or by a
    // fatal failure; either way the keyboards a tablet posture switched off
    // are given back before the process says why it ends.
    tavo::catch_stop_signals();
    tavo::serve_stop_signals(waits);
    // Children are waited for through the steps from now on: each is a step
    // of the one wait, and the control socket, the compositor and the
    // switches are served while they run. A turn from start-up (the lock
    // restored, the laptop's turn home) is carried on once the loop waits.
    tavo::StepRunner steps(waits, tavo::stop_signal_wait_mask());
    // Every way out below goes through give_back_input, which waits plainly
    // again before steps goes.
    runner.wait_through(&steps);
    loop.run_steps_on(&steps);
    std::unique_ptr<tavo::DaemonControl> control;
    try {
        if (auto refused = serve({settings, backend, accelerometer, loop, waits, steps, tablet_mode}, control)) {
            give_back_input(backend, runner);
            return std::move(*refused);
        }
    } catch (const tavo::StopRequested&) {
        // A stop signal ended an exchange with a frozen peer: the turn in
        // progress is abandoned, and the run ends as between two passes.
    } catch (...) {
        give_back_input(backend, runner);
        throw;
    }
    give_back_input(backend, runner);
    return tavo::exit_success;
}

/// Runs the daemon on a chosen backend: its exit status, or a start-up error.
tavo::Expected<int> run_with_backend(const tavo::Settings& settings, tavo::DisplayBackend& backend,
                                     tavo::SystemProcessRunner& runner) {
    // One search and one sort of the --device folders (their locations,
    // which may ask udev), for the screen's sensor, the hinge and the pair
    // alike; udev is asked about each device once until the tablet mode is
    // open. The hinge's files are listed with the axes' only when a hinge
    // may be the source.
    std::optional<tavo::UdevLookups> udev_lookups(std::in_place);
    const bool with_hinge = hinge_wanted(settings);
    const auto found = find_sensor(settings, with_hinge);
    if (!found) {
        return found.error_text();
    }
    // Replaced when the sensor goes and comes back (SensorWatch).
    tavo::Accelerometer accelerometer(found.value().paths);
    const auto current = backend.read_orientation();
    if (!current) {
        return current.error_text();
    }
    tavo::RotationLoop loop(settings, accelerometer, backend, runner, current.value());
    // Before the switches, which take their descriptors out of it as they go.
    tavo::WaitSet waits;
    // Null without --tablet-mode-only: then no input device is looked at.
    auto tablet_mode = tavo::TabletMode::open(settings, loop, {},
                                              {&found.value().sorted, with_hinge ? &found.value().angles : nullptr});
    // A sensor that goes and comes back later is asked about anew.
    udev_lookups.reset();
    if (!tablet_mode) {
        return tablet_mode.error_text();
    }
    if (settings.oneshot) {
        return run_once(tablet_mode.value().get(), loop, waits);
    }
    return run_continuously(settings, backend, runner, accelerometer, loop, waits, tablet_mode.value().get());
}

int run(const tavo::Settings& settings, const tavo::StandardStreams& streams) {
    tavo::SystemProcessRunner runner;
    std::optional<tavo::ErrorText> startup_error;
    int status = tavo::exit_success;
    // The two sensor tools stand alone: no display is needed. The check
    // looks at everything and changes nothing.
    if (settings.list_sensors) {
        startup_error = tavo::list_sensors(settings, streams);
    } else if (settings.check) {
        auto checked = tavo::run_check(settings, streams, runner);
        if (!checked) {
            startup_error = checked.error_text();
        } else {
            status = checked.value();
        }
    } else if (settings.list_touch) {
        tavo::SystemWacomLookup wacom;
        const auto devices = tavo::find_touch_devices(wacom);
        if (auto failure = tavo::write_standard_output(streams, tavo::touch_listing(devices, wacom.problem()))) {
            startup_error = std::move(*failure);
        }
    } else if (settings.calibrate) {
        if (auto error = tavo::run_calibration(settings)) {
            startup_error = tavo::ErrorText{std::move(*error)};
        }
    } else {
        auto backend = tavo::select_backend(settings, runner, nullptr, settings.tablet_mode_only);
        if (!backend) {
            startup_error = backend.error_text();
        } else if (auto outcome = run_with_backend(settings, *backend.value(), runner); !outcome) {
            startup_error = outcome.error_text();
        } else {
            status = outcome.value();
        }
    } // the backend is released before any start-up error is printed
    if (startup_error) {
        return tavo::report_startup_error(*startup_error);
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    const auto streams = tavo::open_closed_standard_streams();
    if (!streams) {
        return tavo::report_startup_error(streams.error_text());
    }
    std::signal(SIGPIPE, SIG_IGN);
    // Every child is waited for; an ignored SIGCHLD inherited from whoever
    // started us would make the kernel reap them first and every wait fail.
    std::signal(SIGCHLD, SIG_DFL);
    const tavo::ParseResult parsed = tavo::parse_command_line(argc, argv);
    if (const auto* exit_now = std::get_if<tavo::ExitNow>(&parsed)) {
        // --help and --version succeed only if their text arrived.
        if (exit_now->status == tavo::exit_success) {
            if (const auto failure = tavo::write_standard_output(streams.value(), exit_now->output)) {
                return tavo::report_startup_error(*failure);
            }
        }
        return exit_now->status;
    }
    if (const auto* error = std::get_if<tavo::ErrorText>(&parsed)) {
        return tavo::report_startup_error(*error);
    }
    try {
        const int status = run(std::get<tavo::Settings>(parsed), streams.value());
        if (const int signal_number = tavo::caught_stop_signal(); signal_number != 0) {
            return tavo::end_by_signal(signal_number);
        }
        return status;
    } catch (const tavo::FatalError& error) {
        return tavo::report_fatal_error(error);
    } catch (const std::exception& error) {
        // An allocation refused under ulimit -v, or a library's own error:
        // a message and the fatal status, never an abort.
        return tavo::report_fatal_error(tavo::FatalError("Unexpected failure", error.what()));
    }
}
