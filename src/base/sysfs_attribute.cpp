// SPDX-License-Identifier: MIT
#include "base/sysfs_attribute.hpp"

#include "base/descriptor.hpp"
#include "base/exit.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tavo {

// Reads the start of a small file into a string, keeping a missing file apart from one that cannot
// be read.
Expected<std::optional<std::string>> read_attribute(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // ENOTDIR means a parent in the path is no directory, so the file cannot exist either.
        if (errno == ENOENT || errno == ENOTDIR) {
            return std::optional<std::string>();
        }
        return ErrorText{os_error(path, errno)};
    }
    const Descriptor owned(fd);
    char buffer[4096];
    std::size_t used = 0;
    // One read may return only part of the text, so reading goes on until end of file or a full
    // buffer.
    while (used < sizeof buffer) {
        const ssize_t got = read(fd, buffer + used, sizeof buffer - used);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return ErrorText{os_error(path, errno)};
        }
        if (got == 0) {
            break;
        }
        used += static_cast<std::size_t>(got);
    }
    std::string text(buffer, used);
    // A file of line feeds alone gives an empty text, which still counts as present.
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return std::optional<std::string>(std::move(text));
}

} // namespace tavo
