// SPDX-License-Identifier: MIT
#include "sensors/accelerometer.hpp"

#include "base/exit.hpp"
#include "base/number_rules.hpp"
#include "base/system_call.hpp"
#include "base/text_rules.hpp"
#include "sensors/mount_matrix.hpp"
#include "sensors/sensor_selection.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <linux/magic.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tavo {

namespace {

constexpr std::string_view unknown_device = "Unknown Accelerometer Device";
constexpr std::string_view axis_suffix = "/in_accel_*_raw";

/// fnmatch takes an unclosed "[" literally; the daemon refuses such a pattern
/// instead, since it is almost certainly a typing error.
std::optional<std::string> bracket_error(std::string_view pattern) {
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '\\') {
            ++i;
            continue;
        }
        if (pattern[i] != '[') {
            continue;
        }
        std::size_t j = i + 1;
        if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) {
            ++j;
        }
        if (j < pattern.size() && pattern[j] == ']') {
            ++j; // a "]" first in the class is literal
        }
        while (j < pattern.size() && pattern[j] != ']' && pattern[j] != '/') {
            ++j;
        }
        if (j >= pattern.size() || pattern[j] != ']') {
            return "unclosed '[' at position " + std::to_string(i);
        }
        i = j;
    }
    return std::nullopt;
}

bool exists(const std::string& path) {
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0;
}

bool is_directory(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string join(const std::string& directory, std::string_view name) {
    if (directory.empty()) {
        return std::string(name);
    }
    std::string path = directory;
    if (path.back() != '/') {
        path.push_back('/');
    }
    path.append(name);
    return path;
}

/// Walks the pattern one component at a time, depth first, visiting the
/// entries of each directory in ascending byte order of their names. This
/// gives per-level order, which glob(3)'s whole-path sort does not. With
/// `finals`, the last component is any of them, each a pattern: a folder is
/// listed once for all, and each match is told with the index of its final.
class PatternWalk {
public:
    PatternWalk(std::vector<std::string> components, bool report, std::vector<std::string> finals = {})
        : components_(std::move(components)), finals_(std::move(finals)), report_(report) {
        if (!finals_.empty()) {
            components_.emplace_back("*");
        }
    }

    template <class OnMatch> void expand(const std::string& base, std::size_t level, const OnMatch& on_match) {
        if (level == components_.size()) {
            on_match(base, 0);
            return;
        }
        if (!has_wildcard(components_[level])) {
            // A run of literal components needs no listing; it is followed
            // only if it exists, which the listing that follows tells by
            // opening it: only a run that ends the pattern is looked up.
            std::string next = base;
            std::size_t after = level;
            while (after < components_.size() && !has_wildcard(components_[after])) {
                next = join(next, components_[after++]);
            }
            if (after < components_.size() || exists(next)) {
                expand(next, after, on_match);
            }
            return;
        }
        const std::string& component = components_[level];
        const std::string directory = base.empty() ? "." : base;
        const std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(directory.c_str()), closedir);
        if (!listing) {
            // What is not there, or no folder, has nothing to list.
            const int error = errno;
            if (error != ENOENT && error != ENOTDIR && is_directory(directory)) {
                report_unlistable(directory, error);
            }
            return;
        }
        const bool finals = !finals_.empty() && level + 1 == components_.size();
        std::vector<std::vector<std::string>> names(finals ? finals_.size() : 1);
        errno = 0;
        while (const dirent* entry = readdir(listing.get())) {
            const std::string_view name = entry->d_name;
            for (std::size_t i = 0; i < names.size() && name != "." && name != ".."; ++i) {
                if (fnmatch(finals ? finals_[i].c_str() : component.c_str(), entry->d_name, 0) == 0) {
                    names[i].emplace_back(name);
                }
            }
            errno = 0;
        }
        if (errno != 0) {
            report_unlistable(directory, errno);
        }
        for (std::size_t i = 0; i < names.size(); ++i) {
            std::sort(names[i].begin(), names[i].end());
            for (const auto& name : names[i]) {
                if (finals) {
                    on_match(join(base, name), i);
                } else {
                    expand(join(base, name), level + 1, on_match);
                }
            }
        }
    }

    /// The first folder that could not be listed, as it was said.
    [[nodiscard]] const std::string& first_unlistable() const { return first_unlistable_; }

private:
    void report_unlistable(const std::string& directory, int error) {
        if (!report_) {
            return;
        }
        // A folder name is outside text: it may hold a terminal's controls.
        const std::string line = os_error("Unable to read directory " + escape_control_text(directory), error);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        if (first_unlistable_.empty()) {
            first_unlistable_ = line;
        }
    }

    std::vector<std::string> components_;
    std::vector<std::string> finals_;
    std::string first_unlistable_;
    bool report_;
};

std::vector<std::string> split_components(std::string_view pattern) {
    std::vector<std::string> components;
    std::size_t start = 0;
    while (start <= pattern.size()) {
        const std::size_t slash = std::min(pattern.find('/', start), pattern.size());
        if (slash > start) {
            components.emplace_back(pattern.substr(start, slash - start));
        }
        start = slash + 1;
    }
    return components;
}

// One byte more than an axis file may hold, so that a longer file shows
// itself in the read. Larger than any page, so that a sysfs attribute reads
// whole in one call.
constexpr std::size_t read_capacity = max_axis_file_bytes + 1;
// The kernel renders a sysfs attribute into one page: a held descriptor is
// read into a page and a byte, which a pass touches as a few lines of its
// stack rather than 17 pages. A longer (binary) attribute takes the long way.
constexpr std::size_t page_read_capacity = 4096 + 1;

[[noreturn]] void fail_read(const char* kind, const std::string& path, int error) {
    throw SensorReadError(std::string("Failed to read ") + kind + " file " + path, path, error);
}

/// Reads from `held` with one pread at offset 0, or else opens `path`, reads
/// it to its end and closes it. Returns at most `capacity` bytes.
[[gnu::hot]] std::size_t read_into(const char* kind, const std::string& path, int held, char* buffer,
                                   std::size_t capacity) {
    if (held >= 0) {
        for (;;) {
            const long got = pread_call(held, buffer, capacity, 0);
            if (got >= 0) {
                return static_cast<std::size_t>(got);
            }
            if (got != -EINTR) {
                fail_read(kind, path, static_cast<int>(-got));
            }
        }
    }
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        fail_read(kind, path, errno);
    }
    std::size_t used = 0;
    while (used < capacity) {
        const ssize_t got = ::read(fd.get(), buffer + used, capacity - used);
        if (got == 0) {
            break;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail_read(kind, path, errno);
        }
        used += static_cast<std::size_t>(got);
    }
    return used;
}

[[gnu::hot]] float value_of(const char* kind, const std::string& path, std::string_view text) {
    if (text.size() > max_axis_file_bytes) {
        throw FatalError(std::string("Failed to read ") + kind + " file " + path,
                         "the file is longer than " + std::to_string(max_axis_file_bytes) + " bytes");
    }
    if (!is_valid_utf8(text)) {
        throw FatalError(std::string("Failed to read ") + kind + " file " + path, "stream did not contain valid UTF-8");
    }
    while (!text.empty() && text.back() == '\n') {
        text.remove_suffix(1);
    }
    return parse_axis_text(text);
}

/// A file opened anew, or a held one longer than a page, read whole.
[[gnu::noinline]] float read_whole_value(const char* kind, const std::string& path, int held) {
    // On the stack: a pass allocates nothing.
    char buffer[read_capacity];
    const std::size_t used = read_into(kind, path, held, buffer, read_capacity);
    return value_of(kind, path, std::string_view(buffer, used));
}

[[gnu::hot]] float read_value(const char* kind, const std::string& path, int held) {
    if (held >= 0) {
        char page[page_read_capacity];
        const std::size_t used = read_into(kind, path, held, page, sizeof page);
        if (used < sizeof page) {
            return value_of(kind, path, std::string_view(page, used));
        }
    }
    return read_whole_value(kind, path, held);
}

/// The descriptor of `path` when it is on sysfs, else none. No fstat asks
/// whether it is a regular file: a folder read through a held descriptor
/// fails as one opened anew does (EISDIR), and sysfs has nothing else.
Descriptor open_if_sysfs(const std::string& path) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct statfs filesystem {};
    if (fd.get() < 0 || ::fstatfs(fd.get(), &filesystem) != 0 || filesystem.f_type != SYSFS_MAGIC) {
        return Descriptor();
    }
    return fd;
}

/// The start-up error for a device with one or two of the three axis files.
std::string incomplete_device(const AccelerometerPaths& paths, const std::string& pattern) {
    std::string axes;
    std::string names;
    for (const auto& [path, axis] : {std::pair{&paths.x_path, 'x'}, {&paths.y_path, 'y'}, {&paths.z_path, 'z'}}) {
        if (!path->empty()) {
            continue;
        }
        if (!axes.empty()) {
            axes += " and ";
            names += " or ";
        }
        axes += axis;
        names += std::string("in_accel_") + axis + "_raw";
    }
    const char* noun = axes.size() == 1 ? " axis: " : " axes: ";
    return "Accelerometer device has no " + axes + noun + pattern + " matches no " + names;
}

} // namespace

bool has_wildcard(std::string_view pattern) {
    return pattern.find_first_of("*?[") != std::string_view::npos;
}

long monotonic_millis() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

SensorReadError::SensorReadError(const std::string& step, std::string path, int error_number)
    : FatalError(step, std::strerror(error_number)), path_(std::move(path)), error_number_(error_number) {}

bool SensorReadError::device_gone() const {
    return error_number_ == ENODEV || error_number_ == ENOENT || error_number_ == ENXIO || error_number_ == EIO;
}

Expected<AxisSearch> list_axis_files(std::string_view device) {
    return list_device_files(device, axis_suffix);
}

Expected<AxisSearch> list_axis_files(std::string_view device, std::string_view also, AxisSearch& also_found) {
    // One file name with a wildcard, like the axes': both matched in one
    // listing of each folder. Anything else is a walk of its own.
    if (!also.starts_with('/') || also.find('/', 1) != std::string_view::npos || !has_wildcard(also)) {
        auto found = list_device_files(device, also, false);
        also_found = found ? std::move(found.value()) : AxisSearch{};
        return list_axis_files(device);
    }
    const std::string pattern = std::string(device).append(axis_suffix);
    const std::string also_pattern = std::string(device).append(also);
    for (const std::string* checked : {&pattern, &also_pattern}) {
        if (auto error = bracket_error(*checked)) {
            return ErrorText{"Invalid accelerometer device pattern " + *checked + ": " + *error};
        }
    }
    std::vector<std::string> components = split_components(pattern);
    components.pop_back();
    PatternWalk walk(std::move(components), true, {std::string(axis_suffix.substr(1)), std::string(also.substr(1))});
    AxisSearch search;
    walk.expand(pattern.front() == '/' ? "/" : "", 0, [&](const std::string& match, std::size_t final) {
        if (!is_valid_utf8(match)) {
            throw FatalError("Invalid accelerometer path", "the path is not valid UTF-8");
        }
        (final == 0 ? search : also_found).matches.push_back(match);
    });
    search.unlistable = walk.first_unlistable();
    return search;
}

Expected<AxisSearch> list_device_files(std::string_view device, std::string_view suffix, bool report_unlistable) {
    std::string pattern(device);
    pattern.append(suffix);
    if (auto error = bracket_error(pattern)) {
        return ErrorText{"Invalid accelerometer device pattern " + pattern + ": " + *error};
    }
    AxisSearch search;
    PatternWalk walk(split_components(pattern), report_unlistable);
    walk.expand(pattern.front() == '/' ? "/" : "", 0, [&search](const std::string& match, std::size_t /*final*/) {
        if (!is_valid_utf8(match)) {
            throw FatalError("Invalid accelerometer path", "the path is not valid UTF-8");
        }
        search.matches.push_back(match);
    });
    search.unlistable = walk.first_unlistable();
    return search;
}

Expected<AccelerometerPaths> find_accelerometer(std::string_view device) {
    const auto search = list_axis_files(device);
    if (!search) {
        return search.error_text();
    }
    return accelerometer_from(search.value(), device);
}

Expected<AccelerometerPaths> accelerometer_from(const AxisSearch& search, std::string_view device) {
    return accelerometer_from(search, select_sensor_folders(search.matches, device), device);
}

Expected<AccelerometerPaths> accelerometer_from(const AxisSearch& search, const FolderSelection& selection,
                                                std::string_view device) {
    if (!selection.error.empty()) {
        return ErrorText{selection.error};
    }
    AccelerometerPaths paths;
    for (const std::string& match : selection.offered) {
        const char axis = axis_of_match(match);
        (axis == 'x' ? paths.x_path : axis == 'y' ? paths.y_path : paths.z_path) = match;
    }

    // A match that vanished since counts as missing; one that is there and
    // cannot be used (a loop of links) is said as such, not as missing.
    for (std::string* path : {&paths.x_path, &paths.y_path, &paths.z_path}) {
        struct stat info {};
        if (path->empty() || ::stat(path->c_str(), &info) == 0) {
            continue;
        }
        if (errno != ENOENT) {
            return ErrorText{os_error("Cannot use the accelerometer file " + *path, errno)};
        }
        path->clear();
    }
    // Whatever a folder that could not be listed hid may be why.
    if (paths.x_path.empty() && paths.y_path.empty() && paths.z_path.empty()) {
        return ErrorText{std::string(unknown_device), search.unlistable};
    }
    if (paths.x_path.empty() || paths.y_path.empty() || paths.z_path.empty()) {
        return ErrorText{incomplete_device(paths, std::string(device).append(axis_suffix)), search.unlistable};
    }
    return paths;
}

float parse_axis_text(std::string_view text) {
    return parse_float(text).value_or(0.0F);
}

float read_axis(const std::string& path) {
    return read_value("accelerometer", path, -1);
}

AxisFile::AxisFile(std::string path, const char* kind)
    : path_(std::move(path)), kind_(kind), held_(open_if_sysfs(path_)) {}

[[gnu::hot]] float AxisFile::read() const {
    return read_value(kind_, path_, held_.get());
}

Accelerometer::Accelerometer(const AccelerometerPaths& paths)
    : x_(paths.x_path), y_(paths.y_path), z_(paths.z_path), mount_matrix_(paths.mount_matrix) {}

[[gnu::hot]] AccelSample Accelerometer::read_sample(std::optional<float> normalization_factor) const {
    // A slow sensor is slow at every read, so timing one sample in
    // slow_check_interval finds it, and the other samples touch no page of
    // the clock (libc's, the loader's, the vDSO's) after the pause's sleep.
    const bool timed = !slow_said_ && samples_++ % slow_check_interval == 0;
    const long start = timed ? monotonic_millis() : 0;
    const float x = x_.read();
    const float y = y_.read();
    const float z = z_.read();
    if (timed) {
        const long millis = monotonic_millis() - start;
        if (millis > slow_read_millis) {
            slow_said_ = true;
            report_note(slow_read_text(folder(), millis));
        }
    }
    return mount_and_normalise(AccelSample{x, y, z}, mount_matrix_ ? &*mount_matrix_ : nullptr, normalization_factor);
}

std::string Accelerometer::folder() const {
    return folder_of(x_.path());
}

std::string slow_read_text(const std::string& folder, long millis) {
    return "reading the accelerometer " + folder + " took " + std::to_string(millis) +
           " ms; its sampling frequency is low: a udev rule that raises in_accel_sampling_frequency makes each "
           "read quick (see SLOW SENSORS in tavo(1))";
}

[[gnu::hot]] AccelSample normalise(float x, float y, float z, std::optional<float> normalization_factor) {
    const float factor = normalization_factor ? *normalization_factor : std::sqrt((x * x + y * y) + z * z);
    return AccelSample{x / factor, y / factor, z / factor};
}

[[gnu::hot]] AccelSample mount_and_normalise(const AccelSample& raw, const MountMatrix* matrix,
                                             std::optional<float> normalization_factor) {
    const AccelSample mounted = matrix != nullptr ? apply_mount_matrix(*matrix, raw.x, raw.y, raw.z) : raw;
    return normalise(mounted.x, mounted.y, mounted.z, normalization_factor);
}

} // namespace tavo
