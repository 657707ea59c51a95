// SPDX-License-Identifier: MIT
// Reading an axis file: any content, short or longer than a page, must either
// give the number the float rule reads from it (0.0 when none) or, for text
// that is not UTF-8 or longer than the bound, end with the fatal read error.
// Nothing else may escape.
#include "base/exit.hpp"
#include "base/number_rules.hpp"
#include "fuzz_support.hpp"
#include "sensors/accelerometer.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

using tavo::fuzz::property_broken;

const std::string& axis_file() {
    // tmpfs keeps the write per input cheap.
    static const std::string path = "/dev/shm/tavo-fuzz-axis-" + std::to_string(::getpid());
    return path;
}

void write_axis_file(std::string_view content) {
    const int fd = ::open(axis_file().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
        std::abort();
    }
    ::close(fd);
}

bool same_float(float a, float b) {
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    write_axis_file(content);
    const bool readable = content.size() <= tavo::max_axis_file_bytes && tavo::fuzz::is_utf8_by_pcre2(content);
    float got = 0.0F;
    try {
        got = tavo::read_axis(axis_file());
        ::unlink(axis_file().c_str()); // libFuzzer ends with _Exit: leave nothing behind
    } catch (const tavo::FatalError& error) {
        ::unlink(axis_file().c_str());
        if (readable) {
            property_broken(std::string("read_axis failed on readable content: ") + error.what(), content);
        }
        if (std::strstr(error.what(), "Failed to read accelerometer file ") != error.what()) {
            property_broken(std::string("fatal message does not name the step: ") + error.what(), content);
        }
        return 0;
    }
    if (!readable) {
        property_broken("read_axis accepted content that is too long or not UTF-8", content);
    }
    std::string_view text = content;
    while (!text.empty() && text.back() == '\n') {
        text.remove_suffix(1);
    }
    const float want = tavo::parse_float(text).value_or(0.0F);
    if (!same_float(got, want)) {
        property_broken("read_axis differs from the float rule on the stripped text", content);
    }
    return 0;
}
