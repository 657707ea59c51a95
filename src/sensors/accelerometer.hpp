// SPDX-License-Identifier: MIT
// Finding the IIO accelerometer's axis files, and sampling them.
#pragma once

#include "base/descriptor.hpp"
#include "base/exit.hpp"
#include "base/tavo.hpp"
#include "sensors/sensor_selection.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavo {

/// A read of a sensor file that failed in the system call: the path, and the
/// errno, by which a continuous run tells a sensor that went away (ENODEV,
/// ENOENT, ENXIO, EIO) or is busy (EBUSY) from one that cannot be read.
/// what() is "Failed to read <kind> file <path>: <cause>", as before.
class SensorReadError : public FatalError {
public:
    SensorReadError(const std::string& step, std::string path, int error_number);
    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] int error_number() const { return error_number_; }
    /// The device is gone (unplugged, suspended away): ENODEV, ENOENT, ENXIO, EIO.
    [[nodiscard]] bool device_gone() const;

private:
    std::string path_;
    int error_number_;
};

/// The most an axis file may hold. sysfs gives at most one page; anything
/// longer is not a sensor reading.
inline constexpr std::size_t max_axis_file_bytes = 64 * 1024;

/// Whether a --device pattern (or one component of it) holds a wildcard
/// (*, ? or [), and so may name more than one folder.
bool has_wildcard(std::string_view pattern);

/// Expands `device` + "/in_accel_*_raw" level by level (ascending byte order
/// at each level, dot-files included, links to directories followed) and
/// keeps, for each axis, the last match whose file name is in_accel_<axis>_raw
/// among the folders select_sensor_folders offers (all of them, unless the
/// matches lie in several folders and some say where they sit).
/// A directory that cannot be listed gets one line on standard output and the
/// search goes on. Returns "Unknown Accelerometer Device" when no axis file
/// exists, and "Accelerometer device has no <axes> ..." naming the missing
/// axes when only some do, each with the first unlistable folder's line as
/// its hint; "Cannot use the accelerometer file <path>: <cause>" for an axis
/// file that is there and cannot be used (a loop of links, ELOOP); the
/// selection's error; and "Invalid accelerometer device pattern <pattern>:
/// <why>" for a pattern the matcher cannot expand. Throws FatalError for a
/// matched path that is not UTF-8.
Expected<AccelerometerPaths> find_accelerometer(std::string_view device);

/// Reads one axis file in full, opening and closing it (non-blocking, so a
/// FIFO cannot hold the daemon): trailing line feeds removed, the rest parsed
/// by the axis number rule, 0.0 when it is not a number. Throws FatalError
/// ("Failed to read accelerometer file <path>: <cause>") when the file cannot
/// be read (a SensorReadError), holds more than max_axis_file_bytes, or is
/// not UTF-8.
/// Allocates nothing unless it fails.
float read_axis(const std::string& path);

/// Parses axis-file text (line feeds already removed): an optional sign,
/// digits with optional fraction and exponent, or inf/infinity/nan. 0.0 for
/// anything else.
float parse_axis_text(std::string_view text);

/// One axis file. A regular file on sysfs is opened once, here, and kept open
/// (close-on-exec): the kernel renders an attribute anew at every read from
/// offset 0, so one pread gives the current value. Anything else (a regular
/// file that may be replaced between passes, a FIFO, a path that does not
/// open now) is opened anew by every read, as read_axis does.
class AxisFile {
public:
    /// `kind` names the sensor in the failure ("Failed to read <kind> file
    /// <path>"); a literal, kept by pointer.
    explicit AxisFile(std::string path, const char* kind = "accelerometer");

    /// The value now in the file, by the rules and failures of read_axis.
    [[nodiscard]] float read() const;
    [[nodiscard]] const std::string& path() const { return path_; }

private:
    std::string path_;
    const char* kind_;
    Descriptor held_;
};

/// The sensor as the loop samples it: made once at start-up from the paths
/// find_accelerometer returned, and kept until the process ends.
class Accelerometer {
public:
    explicit Accelerometer(const AccelerometerPaths& paths);

    /// Reads x, y, z (in that order), applies the paths' mount matrix when
    /// they had one, and divides each by the given factor, or by the sample's
    /// own length when none is given. All arithmetic in 32-bit floats. A
    /// failed read throws FatalError naming its path (a SensorReadError when
    /// the system call failed). A sample that takes longer than
    /// slow_read_millis is said once on standard error, with the remedy;
    /// the first sample and every slow_check_interval-th after are timed.
    [[nodiscard]] AccelSample read_sample(std::optional<float> normalization_factor) const;

    /// The folder of the x axis file, which names the sensor in messages.
    [[nodiscard]] std::string folder() const;

private:
    AxisFile x_;
    AxisFile y_;
    AxisFile z_;
    std::optional<MountMatrix> mount_matrix_;
    mutable bool slow_said_ = false;
    mutable unsigned samples_ = 0;
};

/// A sample that takes longer than this is slow enough to say so: the
/// sensor sleeps in every read at a low sampling frequency.
inline constexpr long slow_read_millis = 100;
/// One sample in this many is timed: a sensor at a low sampling frequency
/// sleeps in every read, so it is found within this many passes.
inline constexpr unsigned slow_check_interval = 8;

/// CLOCK_MONOTONIC in milliseconds, read through the vDSO (no system call).
long monotonic_millis();

/// "reading the accelerometer <folder> took <millis> ms; ..." with the remedy
/// (a udev rule raising in_accel_sampling_frequency, see tavo(1)).
std::string slow_read_text(const std::string& folder, long millis);

/// What one search of `device` + "/in_accel_*_raw" found.
struct AxisSearch {
    /// Every matching file, in the order of find_accelerometer's search.
    std::vector<std::string> matches;
    /// The line said on standard output for the first folder that could not
    /// be listed ("Unable to read directory <path>: <cause>"); empty if none.
    std::string unlistable;
};

/// The search of find_accelerometer, which reports unlistable folders the
/// same way; an error text for a pattern it cannot expand (an unclosed "["),
/// FatalError for a matched path that is not UTF-8.
Expected<AxisSearch> list_axis_files(std::string_view device);

/// The same, and the files of `device` + `also` ("/in_angl*_raw") into
/// `also_found`, found in the same walk: each folder is listed once for both.
Expected<AxisSearch> list_axis_files(std::string_view device, std::string_view also, AxisSearch& also_found);

/// What find_accelerometer(device) returns, from the `search` that
/// list_axis_files(device) made: the search and its reports are not repeated.
Expected<AccelerometerPaths> accelerometer_from(const AxisSearch& search, std::string_view device);

/// The same, with the selection select_sensor_folders made of its matches.
Expected<AccelerometerPaths> accelerometer_from(const AxisSearch& search, const FolderSelection& selection,
                                                std::string_view device);
/// The same search for `device` + `suffix` ("/in_angl*_raw"); unlistable
/// folders are said on standard output only with `report_unlistable`.
Expected<AxisSearch> list_device_files(std::string_view device, std::string_view suffix, bool report_unlistable = true);

/// The division step of read_sample, on values already read.
AccelSample normalise(float x, float y, float z, std::optional<float> normalization_factor);

/// The mount-matrix and division steps of read_sample, on a raw reading
/// already read: `matrix` applied when not null, then normalise.
AccelSample mount_and_normalise(const AccelSample& raw, const MountMatrix* matrix,
                                std::optional<float> normalization_factor);

} // namespace tavo
