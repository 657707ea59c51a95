// SPDX-License-Identifier: MIT
#include "loop/sensor_watch.hpp"

#include "base/exit.hpp"
#include "sensors/mount_matrix.hpp"
#include "sensors/sensor_selection.hpp"

#include <cerrno>
#include <cstdint>
#include <sys/timerfd.h>

namespace tavo {

namespace {

constexpr std::string_view axis_suffix = "/in_accel_*_raw";
/// How often the pattern is looked at without udev, while the sensor is missing.
constexpr long look_seconds = 2;
/// Events taken per wake-up, so that a storm of them cannot keep the wait
/// (and the stop signals) away.
constexpr int events_per_wake = 64;

std::string_view last_component(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    return path.substr(path.rfind('/') + 1);
}

std::string gone_text(const std::string& folder) {
    return "the accelerometer " + folder + " is gone; waiting for it";
}

} // namespace

SensorWatch::SensorWatch(const Settings& settings, Accelerometer& accelerometer, RotationLoop& loop,
                         DisplayBackend& backend, WaitSet& waits)
    : settings_(settings), accelerometer_(accelerometer), loop_(loop), backend_(backend), waits_(waits),
      folder_(accelerometer.folder()) {
    if (sensor_following(settings_.device).udev) {
        auto opened = UdevMonitor::open();
        if (opened) {
            monitor_ = std::move(opened.value());
            waits_.add(monitor_->fd(), POLLIN, [this](short /*revents*/) { serve_monitor(); });
        } else {
            report_note("udev's events are not followed (" + opened.error() +
                        "); a sensor that goes is looked for every 2 s");
        }
    }
    loop_.set_sample_fault([this](const SensorReadError* error) { return on_fault(error); });
}

SensorWatch::~SensorWatch() {
    loop_.set_sample_fault({});
    stop_looking();
    if (monitor_) {
        waits_.remove(monitor_->fd());
    }
}

bool SensorWatch::on_fault(const SensorReadError* error) {
    if (error == nullptr) {
        busy_said_ = false;
        refound_at_once_ = false;
        say_back();
        return true;
    }
    if (error->error_number() == EBUSY) {
        // Busy is an answer: the device is there.
        say_back();
        if (!busy_said_) {
            busy_said_ = true;
            report_note("the accelerometer " + folder_ + " is busy: another program holds its buffer (" +
                        error->what() + "); passes skip it until it can be read");
        }
        return true;
    }
    if (!error->device_gone()) {
        return false;
    }
    // It may be back already (removed and added again while nothing was
    // read, a lock holding the loop): then the next pass reads it, with no
    // gap. Only once in a row, so that a device that fails every read is
    // waited for instead.
    if (!refound_at_once_) {
        if (auto paths = find()) {
            refound_at_once_ = true;
            say_gone();
            adopt(*paths);
            loop_.request_pass();
            return true;
        }
    }
    gone();
    return true;
}

void SensorWatch::gone() {
    if (missing_) {
        return;
    }
    missing_ = true;
    busy_said_ = false;
    last_refusal_.clear();
    // Whatever was held belongs to a device that is no more.
    accelerometer_ = Accelerometer(AccelerometerPaths{});
    loop_.set_hold(Hold::sensor_missing, true);
    say_gone();
    // With the sensor gone no posture is known: a keyboard must not stay off.
    // A swaymsg that fails here is said; the sensor is waited for all the same.
    // Part of the loop's work: the swaymsg is a step of the wait.
    loop_.as_work([this] {
        try {
            backend_.restore_input_on_stop();
        } catch (const FatalError& error) {
            report_note(std::string("the keyboards could not be switched back on: ") + error.what());
        }
    });
    input_given_back_ = true;
    if (!monitor_) {
        start_looking();
    }
    if (observer_) {
        observer_();
    }
}

std::optional<AccelerometerPaths> SensorWatch::find() {
    const auto search = list_device_files(settings_.device, axis_suffix, false);
    if (!search) {
        say_refusal(search.error());
        return std::nullopt;
    }
    // A folder named alone is read wherever it sits, as at start-up; under
    // a pattern, a base sensor back before the display's is not.
    const FolderSelection selection =
        select_sensor_folders(search.value().matches, settings_.device, has_wildcard(settings_.device));
    if (!selection.error.empty()) {
        say_refusal(selection.error);
        return std::nullopt;
    }
    auto paths = accelerometer_from(search.value(), selection, settings_.device);
    if (!paths) {
        // Not there yet, or not whole yet: nothing to say.
        return std::nullopt;
    }
    if (settings_.mount_matrix) {
        const auto matrix = mount_matrix_for(paths.value(), settings_.axis_map);
        if (!matrix) {
            say_refusal(matrix.error());
            return std::nullopt;
        }
        paths.value().mount_matrix = matrix.value();
    }
    // A folder that is there but still fails (a driver not yet up after
    // resume) is not back: nothing is said, and it is looked for again. A
    // busy one is back, and the pass that reads it says so.
    try {
        for (const std::string* axis : {&paths.value().x_path, &paths.value().y_path, &paths.value().z_path}) {
            (void)read_axis(*axis);
        }
    } catch (const SensorReadError& error) {
        if (error.device_gone()) {
            return std::nullopt;
        }
    }
    return paths.value();
}

void SensorWatch::look_again() {
    if (!missing_) {
        return;
    }
    if (auto paths = find()) {
        back(*paths);
    }
}

void SensorWatch::adopt(const AccelerometerPaths& paths) {
    accelerometer_ = Accelerometer(paths);
    folder_ = accelerometer_.folder();
    last_refusal_.clear();
    back_unsaid_ = true;
}

void SensorWatch::say_gone() {
    back_unsaid_ = false;
    if (gone_said_) {
        return;
    }
    gone_said_ = true;
    report_note(gone_text(folder_));
}

void SensorWatch::say_back() {
    if (!back_unsaid_) {
        return;
    }
    back_unsaid_ = false;
    gone_said_ = false;
    report_note("the accelerometer " + folder_ + " is back");
}

void SensorWatch::back(const AccelerometerPaths& paths) {
    adopt(paths);
    missing_ = false;
    stop_looking();
    loop_.carry_out([this] { resume(); });
}

void SensorWatch::resume() {
    // Gone again while a turn held the return back: still waited for.
    if (missing_) {
        return;
    }
    loop_.set_hold(Hold::sensor_missing, false);
    if (observer_) {
        observer_();
    }
    const Transform before = loop_.current_transform();
    if (!loop_.held()) {
        loop_.run_pass();
        if (missing_) {
            return;
        }
    }
    // Held, the look's read is all there is; a pass whose read came after
    // no failure (udev's remove) has not said it either.
    say_back();
    if (input_given_back_ && loop_.current_transform() == before) {
        backend_.resume_input(before);
    }
    input_given_back_ = false;
}

void SensorWatch::serve_monitor() {
    for (int taken = 0; taken < events_per_wake; ++taken) {
        const auto event = monitor_->receive();
        if (!event) {
            return;
        }
        if (event->subsystem != "iio") {
            continue;
        }
        if (event->action == "remove" && !missing_ && last_component(event->syspath) == last_component(folder_)) {
            // Said now, not at the next read: a held loop reads nothing.
            gone();
        } else if (event->action == "add" && missing_) {
            look_again();
        }
    }
}

void SensorWatch::start_looking() {
    timer_ = Descriptor(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (timer_.get() < 0) {
        fail_with_os_error("Cannot look for the accelerometer again", errno);
    }
    const itimerspec every{{look_seconds, 0}, {look_seconds, 0}};
    if (::timerfd_settime(timer_.get(), 0, &every, nullptr) != 0) {
        fail_with_os_error("Cannot look for the accelerometer again", errno);
    }
    waits_.add(timer_.get(), POLLIN, [this](short /*revents*/) {
        std::uint64_t expirations = 0;
        (void)!::read(timer_.get(), &expirations, sizeof expirations);
        look_again();
    });
}

void SensorWatch::stop_looking() {
    if (timer_.get() >= 0) {
        waits_.remove(timer_.get());
        timer_.reset();
    }
}

void SensorWatch::say_refusal(const std::string& text) {
    if (text == last_refusal_) {
        return;
    }
    last_refusal_ = text;
    report_note("the accelerometer found again is not read: " + text);
}

} // namespace tavo
