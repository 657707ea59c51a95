// SPDX-License-Identifier: MIT
// The accelerometer of a continuous run going and coming back (suspend,
// resume, hotplug) and being busy: a sensor that goes is waited for with the
// loop held, found again by the rules of start-up, and read at once.
#pragma once

#include "backends/display_backend.hpp"
#include "base/descriptor.hpp"
#include "base/tavo.hpp"
#include "loop/rotation_loop.hpp"
#include "sensors/accelerometer.hpp"
#include "sensors/udev_monitor.hpp"
#include "wait/wait_set.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tavo {

/// Follows `accelerometer`, which the loop samples, for one continuous run.
/// Everything given must outlive it.
///
/// A read failing with ENODEV, ENOENT, ENXIO or EIO, or udev's `remove` of
/// its device: the sensor is gone. Its files are closed, the loop held
/// (Hold::sensor_missing: no pass, no timer), the backend gives back the
/// keyboards it switched off, and "tavo: the accelerometer <folder> is gone;
/// waiting for it" is said. udev's `add` of an iio device (or, without udev,
/// a look at the --device pattern every 2 s, only while it is missing) looks
/// for it by the rules of start-up, the location asked even of a single
/// folder under a pattern so that a base sensor is never read (a folder
/// named alone is read wherever it sits, as at start-up); what those rules refuse is
/// said once and waited out; one whose files still fail as gone is not
/// back, and nothing is said. Found: its mount matrix read again with
/// --mount-matrix, a pass at once (the keyboards switched off again when the
/// screen stays turned), and "tavo: the accelerometer <folder> is back" once
/// a read of it works: one that fails again at once says nothing more.
///
/// A read failing with EBUSY skips the pass, said once until a read works
/// again. Every other read failure still ends the run.
class SensorWatch {
public:
    SensorWatch(const Settings& settings, Accelerometer& accelerometer, RotationLoop& loop, DisplayBackend& backend,
                WaitSet& waits);
    ~SensorWatch();
    SensorWatch(const SensorWatch&) = delete;
    SensorWatch& operator=(const SensorWatch&) = delete;

    [[nodiscard]] bool missing() const { return missing_; }
    /// Called when the sensor goes and when it is back. Empty: none.
    void set_observer(std::function<void()> observer) { observer_ = std::move(observer); }

private:
    bool on_fault(const SensorReadError* error);
    void gone();
    /// The sensor by the rules of start-up, or none (what they refuse said).
    std::optional<AccelerometerPaths> find();
    /// While missing: one look, and the sensor is back when it is found.
    void look_again();
    /// Reads `paths` from now on; "is back" waits for say_back.
    void adopt(const AccelerometerPaths& paths);
    /// "is gone", unless said since the last "is back".
    void say_gone();
    /// "is back" once a read of the return works or is busy (or, the loop
    /// held, once found): a return whose first pass fails as gone again
    /// says nothing, so a sensor that keeps failing is one line, not two
    /// every 2 s.
    void say_back();
    void back(const AccelerometerPaths& paths);
    /// The pass the return brings, once no turn is in progress.
    void resume();
    void serve_monitor();
    void start_looking();
    void stop_looking();
    /// Says `text` unless it was the last thing said while waiting.
    void say_refusal(const std::string& text);

    const Settings& settings_;
    Accelerometer& accelerometer_;
    RotationLoop& loop_;
    DisplayBackend& backend_;
    WaitSet& waits_;
    std::unique_ptr<UdevMonitor> monitor_;
    Descriptor timer_;
    std::string folder_;
    std::string last_refusal_;
    bool missing_ = false;
    bool busy_said_ = false;
    bool input_given_back_ = false;
    /// Found again at once after a failed read; cleared by a good read.
    bool refound_at_once_ = false;
    bool gone_said_ = false;
    bool back_unsaid_ = false;
    std::function<void()> observer_;
};

} // namespace tavo
