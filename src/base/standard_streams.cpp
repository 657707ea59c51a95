// SPDX-License-Identifier: MIT
#include "base/standard_streams.hpp"

#include "base/exit.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace tavo {

namespace {

// Fills closed standard descriptors with /dev/null at start-up and later writes text to standard
// output. The first step records that descriptor 1 was closed and the second reads that record,
// because a write to /dev/null would succeed and hide the loss.
bool is_open(int fd) {
    // Only EBADF means closed; errno is read just when fcntl has failed.
    return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

ErrorText output_failure(int errno_value) {
    return ErrorText{os_error("Unable to write to standard output", errno_value)};
}

} // namespace

Expected<StandardStreams> open_closed_standard_streams() {
    StandardStreams streams;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (is_open(fd)) {
            continue;
        }
        // The || keeps the record when descriptor 2 is handled afterwards.
        streams.output_was_closed = streams.output_was_closed || fd == STDOUT_FILENO;
        // The lowest free descriptor is this one, since all below it are open.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened < 0) {
            return ErrorText{os_error("Unable to open /dev/null in place of a closed standard descriptor", errno)};
        }
        if (opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
    return streams;
}

std::optional<ErrorText> write_standard_output(const StandardStreams& streams, std::string_view text) {
    if (streams.output_was_closed) {
        return output_failure(EBADF);
    }
    // Through stdio, like everything else written on standard output.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
        // errno still holds the reason from whichever of the two stdio calls failed.
        return output_failure(errno);
    }
    return std::nullopt;
}

} // namespace tavo
