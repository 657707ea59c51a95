/*
 * Turns a device pattern into the paths of axis files, and the text of those files into a scaled
 * three-axis sample. find_accelerometer checks the pattern's brackets, splits it at slashes and
 * lets PatternWalk recurse through the file system, handing complete paths to a callback that
 * sorts them by axis. read_sample later takes those paths, reads them through read_axis and
 * divides the values in normalise. No state is kept between calls: the caller holds the
 * AccelerometerPaths, so the search has to come before the first sample.
 */
#include "accelerometer.hpp"

#include "exit.hpp"
#include "number_rules.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tavo {

namespace {

constexpr std::string_view unknown_device = "Unknown Accelerometer Device";
constexpr std::string_view axis_suffix = "/in_accel_*_raw";

bool has_wildcard(std::string_view component) {
    return component.find_first_of("*?[") != std::string_view::npos;
}

/// fnmatch takes an unclosed "[" literally; the daemon refuses such a pattern
/// instead, since it is almost certainly a typing error.
std::optional<std::string> bracket_error(std::string_view pattern) {
    // Positions count from 0. For "a[]b]" the class opens at 1, takes the "]" at 2 as a member,
    // closes at 4, and the scan goes on from 5.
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
        // A slash ends the scan because the pattern is later split there, so a class cannot span
        // components: "[a/b]" is rejected at position 0.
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

// Decodes each sequence by hand: C3 A9 gives 3 from the lead byte, then 3 * 64 + 0x29 = 0xE9.
// Leads C0 and C1 could only start overlong forms, and F5 upwards would exceed U+10FFFF, so they
// are turned away before decoding.
bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        unsigned code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if (lead >= 0xc2 && lead <= 0xdf) {
            length = 2;
            code = lead & 0x1fU;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
            code = lead & 0x0fU;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            code = lead & 0x07U;
        } else {
            return false;
        }
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0U) != 0x80U) {
                return false;
            }
            code = (code << 6U) | (next & 0x3fU);
        }
        // Well-formed bits can still be illegal: E0 80 80 decodes to 0, which fits one byte, and
        // ED A0 80 to 0xD800, a surrogate.
        const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
        if (overlong || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
            return false;
        }
        i += length;
    }
    return true;
}

// stat follows links, so a dangling link counts as missing, and so does an axis path the walk left
// empty.
bool exists(const std::string& path) {
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0;
}

bool is_directory(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// An empty directory keeps the result relative to the working directory, and a base of "/" gains
// no second slash.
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
/// gives per-level order, which glob(3)'s whole-path sort does not.
class PatternWalk {
public:
    explicit PatternWalk(std::vector<std::string> components) : components_(std::move(components)) {}

    // `base` is the path matched so far and `level` the index of the component to match next. An
    // exception from on_match ends the whole walk, and the open directory handles close on the way
    // out.
    template <class OnMatch> void expand(const std::string& base, std::size_t level, const OnMatch& on_match) {
        if (level == components_.size()) {
            on_match(base);
            return;
        }
        const std::string& component = components_[level];
        if (!has_wildcard(component)) {
            // A literal component needs no listing; follow it only if it exists.
            const std::string next = join(base, component);
            if (exists(next)) {
                expand(next, level + 1, on_match);
            }
            return;
        }
        // "." serves just for the listing; matches are still joined to the empty base, so they
        // carry no "./" prefix.
        const std::string directory = base.empty() ? "." : base;
        // A wildcard above the last level can match plain files; they are passed over without a
        // message.
        if (!is_directory(directory)) {
            return;
        }
        const std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(directory.c_str()), closedir);
        if (!listing) {
            report_unlistable(directory, errno);
            return;
        }
        std::vector<std::string> names;
        // readdir returns null both at the end and on failure, so errno must be zero before each
        // call to tell the two apart.
        errno = 0;
        while (const dirent* entry = readdir(listing.get())) {
            const std::string_view name = entry->d_name;
            // Without flags "*" also matches a leading dot, so the entries for the directory
            // itself and its parent have to be excluded by hand.
            if (name != "." && name != ".." && fnmatch(component.c_str(), entry->d_name, 0) == 0) {
                names.emplace_back(name);
            }
            errno = 0;
        }
        // Names gathered before a failed read are still followed.
        if (errno != 0) {
            report_unlistable(directory, errno);
        }
        // Byte order puts "iio:device10" before "iio:device2". The order matters because
        // find_accelerometer lets later matches replace earlier ones.
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            expand(join(base, name), level + 1, on_match);
        }
    }

private:
    static void report_unlistable(const std::string& directory, int error) {
        std::printf("Unable to read directory %s: %s\n", directory.c_str(), std::strerror(error));
        std::fflush(stdout);
    }

    std::vector<std::string> components_;
};

// Empty pieces are dropped, so "/sys//bus" gives "sys" and "bus". The leading slash is lost here;
// find_accelerometer restores it through the starting base.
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

/// Reads a whole file through `buffer`, or through `overflow` when it does
/// not fit. Returns the content or throws FatalError naming the path.
std::string_view read_whole_file(const std::string& path, char* buffer, std::size_t capacity, std::string& overflow) {
    const auto fail = [&path](int error) { fail_with_os_error("Failed to read accelerometer file " + path, error); };
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail(errno);
    }
    std::size_t used = 0;
    bool overflowed = false;
    while (true) {
        // A read with no room left would return 0 and look like the end of the file, so a full
        // buffer is copied to `overflow` and reading goes on there.
        if (!overflowed && used == capacity) {
            overflowed = true;
            overflow.assign(buffer, used);
        }
        ssize_t got = 0;
        if (!overflowed) {
            got = read(fd, buffer + used, capacity - used);
        } else {
            char chunk[4096];
            got = read(fd, chunk, sizeof chunk);
            if (got > 0) {
                overflow.append(chunk, static_cast<std::size_t>(got));
            }
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            // close may change errno, so the cause is saved first.
            const int error = errno;
            close(fd);
            fail(error);
        }
        if (got == 0) {
            break;
        }
        if (!overflowed) {
            used += static_cast<std::size_t>(got);
        }
    }
    close(fd);
    // The view borrows from `buffer` or `overflow`, so both must outlive it.
    return overflowed ? std::string_view(overflow) : std::string_view(buffer, used);
}

} // namespace

Expected<AccelerometerPaths> find_accelerometer(std::string_view device) {
    std::string pattern(device);
    pattern.append(axis_suffix);
    // Checked before the walk, so a malformed pattern fails without touching the file system.
    if (auto error = bracket_error(pattern)) {
        throw FatalError("Invalid accelerometer device pattern " + pattern, *error);
    }

    AccelerometerPaths paths;
    PatternWalk walk(split_components(pattern));
    walk.expand(pattern.front() == '/' ? "/" : "", 0, [&paths](const std::string& match) {
        // This comes before the axis tests, so even a match that names no axis can end the search.
        if (!is_valid_utf8(match)) {
            throw FatalError("Invalid accelerometer path", "the path is not valid UTF-8");
        }
        if (match.find("x_raw") != std::string::npos) {
            paths.x_path = match;
        } else if (match.find("y_raw") != std::string::npos) {
            paths.y_path = match;
        } else if (match.find("z_raw") != std::string::npos) {
            paths.z_path = match;
        }
    });

    // One existing axis file is enough. An axis without a match keeps an empty path, which makes
    // read_axis throw when it is sampled.
    if (!exists(paths.x_path) && !exists(paths.y_path) && !exists(paths.z_path)) {
        return ErrorText{std::string(unknown_device)};
    }
    return paths;
}

float parse_axis_text(std::string_view text) {
    return parse_float(text).value_or(0.0F);
}

float read_axis(const std::string& path) {
    // sysfs attributes are at most a page; the buffer keeps the pass free of
    // heap allocation, and a longer file takes the slower path.
    char buffer[4096];
    std::string overflow;
    std::string_view text = read_whole_file(path, buffer, sizeof buffer, overflow);
    if (!is_valid_utf8(text)) {
        throw FatalError("Failed to read accelerometer file " + path, "stream did not contain valid UTF-8");
    }
    // Only line feeds go: "-512\n" becomes "-512", while other trailing characters reach the
    // number parser.
    while (!text.empty() && text.back() == '\n') {
        text.remove_suffix(1);
    }
    return parse_axis_text(text);
}

// Without a factor, (3, 4, 0) has length 5 and becomes (0.6, 0.8, 0); with a factor of 10 it
// becomes (0.3, 0.4, 0).
AccelSample normalise(float x, float y, float z, std::optional<float> normalization_factor) {
    const float factor = normalization_factor ? *normalization_factor : std::sqrt((x * x + y * y) + z * z);
    return AccelSample{x / factor, y / factor, z / factor};
}

// The axes are read one after another from separate files, and the first failure throws, so no
// partial sample is returned.
AccelSample read_sample(const AccelerometerPaths& paths, std::optional<float> normalization_factor) {
    const float x = read_axis(paths.x_path);
    const float y = read_axis(paths.y_path);
    const float z = read_axis(paths.z_path);
    return normalise(x, y, z, normalization_factor);
}

} // namespace tavo
