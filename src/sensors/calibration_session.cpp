// SPDX-License-Identifier: MIT
#include "sensors/calibration_session.hpp"

#include "base/exit.hpp"
#include "sensors/accelerometer.hpp"
#include "sensors/calibration.hpp"
#include "sensors/mount_matrix.hpp"
#include "sensors/sensor_description.hpp"

#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>
#include <poll.h>
#include <string_view>
#include <unistd.h>

namespace tavo {

namespace {

// Leads a user at a terminal through calibration and prints the options and, where needed, an hwdb
// entry. run_calibration checks the terminal and finds the sensor, then Session::run takes two
// postures, has calibrate solve them, lets the user check the opposite postures and prints the
// results. An error text from any step ends the run, so the final command line appears only once
// the steps before it are through. The steps share the settings, the axis paths and the sensor's
// description held by Session.
constexpr int refresh_millis = 200;
constexpr const char* hwdb_file = "/etc/udev/hwdb.d/61-sensor-local.hwdb";

// end_of_input also covers a read that fails for good, so callers stop instead of asking again.
enum class Answer { enter, skip, end_of_input };

/// What the assistant says tavo chooses.
std::string_view chosen_word(std::optional<Orientation> chosen) {
    return chosen ? xrandr_word(*chosen) : "nothing";
}

/// Redraws `live_line()` in place every refresh until a line arrives on
/// standard input. A line that starts with "s" is a skip.
Answer wait_for_line(const std::function<std::string()>& live_line) {
    // Input is gathered across reads, as a line may arrive in parts. It is local, so text after
    // the newline in the same read is dropped, not kept for the next question.
    std::string typed;
    for (;;) {
        // The carriage return and the erase sequence overwrite the previous reading in place. With
        // no newline printed, the flush is what makes the line appear.
        std::printf("\r\033[K   %s", live_line().c_str());
        std::fflush(stdout);
        pollfd input{STDIN_FILENO, POLLIN, 0};
        // The timeout also paces the display: with no input, the sensor is read and shown again
        // after about 200 ms.
        const int ready = poll(&input, 1, refresh_millis);
        if (ready <= 0) {
            continue; // the refresh, or a signal we survive
        }
        char buffer[256];
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        // Zero is the end of input, and a negative count here is an error not worth retrying.
        // Looping on either would never end, as no newline could arrive.
        if (got <= 0) {
            std::printf("\n");
            return Answer::end_of_input;
        }
        typed.append(buffer, static_cast<std::size_t>(got));
        if (typed.find('\n') != std::string::npos) {
            // The newline is not skipped as a blank, so an empty line counts as Enter. "  Skip" is
            // a skip, while "no" is an Enter.
            const std::size_t start = typed.find_first_not_of(" \t");
            return start != std::string::npos && (typed[start] == 's' || typed[start] == 'S') ? Answer::skip
                                                                                              : Answer::enter;
        }
    }
}

// Single quotes keep spaces and dollar signs literal in a shell. A quote inside must close the
// string, add an escaped quote and reopen it: it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& word) {
    std::string quoted = "'";
    for (const char c : word) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// Half a turn reverses gravity as the sensor sees it, so the negated upright reading stands for
// upside down, and the negated left-side reading for the right side.
AccelSample negated(const AccelSample& sample) {
    return AccelSample{-sample.x, -sample.y, -sample.z};
}

/// The state of one run of the assistant.
class Session {
public:
    Session(const Settings& settings, AccelerometerPaths paths) : settings_(settings), paths_(std::move(paths)) {
        const std::string folder = folder_of(paths_.x_path);
        // One description fits the sensor only if all three axes come from one folder. Otherwise
        // sensor_ stays at its defaults and no kernel matrix is used.
        one_folder_ = folder == folder_of(paths_.y_path) && folder == folder_of(paths_.z_path);
        if (one_folder_) {
            sensor_ = describe_sensor(folder);
            if (sensor_.matrix && sensor_.matrix.value().from_kernel_or_udev) {
                // Points into sensor_, so the session must stay where it was built: a copy would
                // still point at the original's matrix. A matrix from another source leaves the
                // pointer null and counts as none.
                kernel_matrix_ = &sensor_.matrix.value().matrix;
            }
        }
    }

    std::optional<std::string> run() {
        print_header();
        AccelSample upright;
        AccelSample on_left_side;
        if (auto error = take_posture("1. Hold the device upright, the screen facing you, and press Enter.", upright)) {
            return error;
        }
        if (auto error = take_posture("2. Turn it onto its left side, so that the top of the screen points left, and "
                                      "press Enter.",
                                      on_left_side)) {
            return error;
        }
        // Both readings have passed posture_problem in take_posture by now, which calibrate does
        // not check itself.
        const auto found = calibrate(upright, on_left_side, kernel_matrix_, settings_);
        if (!found) {
            return found.error();
        }
        const Calibration& calibration = found.value();
        const Settings chosen = with_options(settings_, calibration.options);
        print_options(calibration);
        if (auto error = predict_and_check(upright, on_left_side, chosen, calibration.options)) {
            return error;
        }
        print_command_line(calibration.options);
        print_hwdb_entry(calibration);
        return std::nullopt;
    }

private:
    /// What the reading is now, and what `settings` makes of it.
    std::string live_line(const Settings& settings, const MountMatrix* matrix) const {
        // A failed read becomes the text of the line, so a passing failure does not end the wait.
        // Only the read made after Enter ends the calibration.
        const auto raw = read_raw_reading(paths_);
        if (!raw) {
            return "cannot read the sensor: " + raw.error();
        }
        const std::optional<Orientation> chosen = orientation_for(raw.value(), matrix, settings);
        return "now " + format_reading(raw.value()) + "  ->  tavo chooses " + std::string(chosen_word(chosen));
    }

    void print_header() const {
        // The path and the name come from outside: escaped as in messages.
        std::printf("Calibrating the accelerometer that tavo reads (%s).\n",
                    escape_control_text(paths_.x_path).c_str());
        if (one_folder_) {
            // The temporary strings built in the arguments live until the whole call ends, so
            // their c_str() pointers stay valid while printf uses them.
            std::printf(
                "   name %s, location %s, mount matrix %s\n",
                sensor_.name.empty() ? "(none)" : escape_control_text(sensor_.name).c_str(),
                sensor_.location.location == SensorLocation::unstated ? "not said"
                                                                      : location_name(sensor_.location.location),
                sensor_.matrix
                    ? (format_mount_matrix(sensor_.matrix.value().matrix) + " (" + sensor_.matrix.value().source + ")")
                          .c_str()
                    : ("unusable: " + sensor_.matrix.error()).c_str());
        }
        if (settings_.invert_x || settings_.invert_y || settings_.invert_z || settings_.mount_matrix ||
            settings_.axis_map != std::array<char, 2>{'x', 'y'}) {
            std::printf("The axis options given are set aside: the calibration finds them afresh.\n");
        }
        std::printf("The line below each step shows the live reading. Ctrl-C stops.\n\n");
    }

    // Repeats the wait until the posture is clear. `reading` is written only on success, and
    // typing s is taken as Enter here, since only the end of input is told apart.
    std::optional<std::string> take_posture(const char* prompt, AccelSample& reading) {
        std::printf("%s\n", prompt);
        // Until a result exists, the live line shows what tavo chooses with default axes and no
        // matrix, whatever axis options were given.
        const Settings bare = with_options(settings_, AxisOptions{});
        for (;;) {
            if (wait_for_line([&] { return live_line(bare, nullptr); }) == Answer::end_of_input) {
                return std::string("The calibration ended: standard input was closed");
            }
            // Read afresh after Enter, because the value on the display may be a refresh old.
            const auto raw = read_raw_reading(paths_);
            if (!raw) {
                return "Cannot read the accelerometer: " + raw.error();
            }
            if (const auto problem = posture_problem(raw.value())) {
                std::printf("   That is no clear posture (%s): hold it straight and press Enter again.\n",
                            problem->c_str());
                continue;
            }
            reading = raw.value();
            std::printf("\n");
            return std::nullopt;
        }
    }

    void print_options(const Calibration& calibration) const {
        // Tested in the same order as in calibrate: both flags can be true, and then the default
        // wins and no option is chosen.
        if (calibration.default_is_right) {
            std::printf("tavo's default reads this sensor right: it needs no option.\n");
        } else if (calibration.matrix_is_right) {
            std::printf("The kernel's mount matrix gets it right: --mount-matrix alone is enough.\n");
        } else {
            std::printf("These options read it right: %s\n", option_words(calibration.options).c_str());
        }
    }

    std::optional<std::string> predict_and_check(const AccelSample& upright, const AccelSample& on_left_side,
                                                 const Settings& chosen, const AxisOptions& options) {
        // The matrix applies only if the chosen options ask for it, so predictions and live checks
        // use what the printed command would.
        const MountMatrix* matrix = options.mount_matrix ? kernel_matrix_ : nullptr;
        struct Check {
            const char* posture;
            const char* prompt;
            AccelSample predicted;
            Orientation expected;
        };
        // The expected answers are the opposites of the two calibrated postures: inverted for
        // normal, and left for right.
        const std::array<Check, 2> checks{{
            {"upside down", "3. To check, hold it upside down", negated(upright), Orientation::inverted},
            {"on its right side", "4. Now hold it on its right side (the top of the screen points right)",
             negated(on_left_side), Orientation::left},
        }};
        for (const Check& check : checks) {
            const std::optional<Orientation> predicted = orientation_for(check.predicted, matrix, chosen);
            std::printf("Predicted %s: tavo chooses %s.\n", check.posture, std::string(chosen_word(predicted)).c_str());
        }
        std::printf("\n");
        for (const Check& check : checks) {
            std::printf("%s and press Enter, or type s and Enter to skip the checks.\n", check.prompt);
            const Answer answer = wait_for_line([&] { return live_line(chosen, matrix); });
            if (answer == Answer::end_of_input) {
                return std::string("The calibration ended: standard input was closed");
            }
            // One skip leaves out all remaining checks but is no error, so the command line and
            // any hwdb entry are still printed.
            if (answer == Answer::skip) {
                std::printf("\n");
                break;
            }
            const auto raw = read_raw_reading(paths_);
            if (!raw) {
                return "Cannot read the accelerometer: " + raw.error();
            }
            const std::optional<Orientation> found = orientation_for(raw.value(), matrix, chosen);
            const std::string name(chosen_word(found));
            // A mismatch is only reported. The run goes on, as the device may simply have been
            // held differently.
            if (found == check.expected) {
                std::printf("   %s: tavo chooses %s, as predicted.\n\n", check.posture, name.c_str());
            } else {
                std::printf("   %s: tavo chooses %s, not what was predicted. Was it held as asked? If so, run "
                            "tavo --calibrate again.\n\n",
                            check.posture, name.c_str());
            }
        }
        return std::nullopt;
    }

    void print_command_line(const AxisOptions& options) const {
        std::string command = "tavo";
        // The device is named only when it differs from the default, which keeps the usual command
        // short. It is quoted because a path or pattern could hold characters the shell would
        // expand.
        if (settings_.device != Settings{}.device) {
            command += " --device " + shell_quoted(settings_.device);
        }
        if (const std::string words = option_words(options); !words.empty()) {
            command += " " + words;
        }
        std::printf("Run tavo so (with your other options):\n\n    %s\n\n", command.c_str());
    }

    void print_hwdb_entry(const Calibration& calibration) const {
        // A matrix that cannot be used leaves kernel_matrix_ null, so calibrate judges only the
        // default. This flag asks for an entry even when that default reads right.
        const bool unusable_matrix = one_folder_ && !sensor_.matrix;
        if (!calibration.hwdb_needed && !unusable_matrix) {
            return;
        }
        // Must come before the modalias test: with axes from several folders sensor_ was never
        // filled in, and its empty modalias would give the wrong reason.
        if (!one_folder_) {
            std::printf("No hwdb entry: tavo takes the axes from different folders (choose one with --device).\n");
            return;
        }
        if (sensor_.modalias.empty()) {
            std::printf("No hwdb entry: neither %s nor a folder above it has a modalias file.\n",
                        sensor_.folder.c_str());
            return;
        }
        std::string dmi = dmi_modalias();
        const bool dmi_known = !dmi.empty();
        if (!dmi_known) {
            // The wildcard stands in for this machine's own identity, which widens the match; the
            // note printed after the entry says so.
            dmi = "dmi:*";
        }
        // The space before ACCEL_MOUNT_MATRIX is part of the format: hwdb takes indented lines as
        // properties of the match line above them.
        std::printf("The kernel %s. To fix the sensor for every program on this machine, GNOME and KDE included, put\n"
                    "these two lines in %s:\n\n%s\n ACCEL_MOUNT_MATRIX=%s\n\n",
                    kernel_matrix_ != nullptr ? "describes this sensor wrongly" : "does not describe this sensor",
                    hwdb_file, hwdb_match(sensor_, dmi).c_str(), format_mount_matrix(calibration.hwdb_matrix).c_str());
        if (!dmi_known) {
            std::printf("(/sys/class/dmi/id/modalias cannot be read, so the entry matches this sensor on any "
                        "machine.)\n\n");
        }
        // The order matters: the first command compiles the hwdb files into the database, and the
        // second replays device events so that udev looks the sensor up again.
        std::printf("and load them (as root):\n\n    systemd-hwdb update\n    udevadm trigger -s iio\n\n"
                    "Then tavo --mount-matrix reads the sensor right with no other option.\n");
    }

    // A reference, so the caller's settings must outlive the session; run_calibration keeps them
    // for the whole run.
    const Settings& settings_;
    AccelerometerPaths paths_;
    bool one_folder_ = false;
    SensorDescription sensor_;
    const MountMatrix* kernel_matrix_ = nullptr;
};

} // namespace

std::optional<std::string> run_calibration(const Settings& settings) {
    // Checked before the sensor is searched for, so piped input gets this message rather than an
    // error about hardware.
    if (isatty(STDIN_FILENO) == 0) {
        return std::string("tavo --calibrate asks questions: run it on a terminal (standard input is not one)");
    }
    auto paths = find_accelerometer(settings.device);
    if (!paths) {
        return paths.error();
    }
    Session session(settings, std::move(paths.value()));
    return session.run();
}

} // namespace tavo
