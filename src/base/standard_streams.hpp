// SPDX-License-Identifier: MIT
// Standard input, output and error as the daemon needs them: always open, so
// that no descriptor it opens later (the compositor's socket) takes the place
// of one and receives the daemon's messages.
#pragma once

#include "base/tavo.hpp"

#include <optional>
#include <string_view>

namespace tavo {

/// What the process started with.
struct StandardStreams {
    bool output_was_closed = false; ///< descriptor 1 was not open
};

/// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, in that
/// order (inherited by children like the real ones). Call before anything
/// else opens a descriptor. A /dev/null that cannot be opened is an error
/// text.
Expected<StandardStreams> open_closed_standard_streams();

/// Writes `text` (--help, --version) on standard output and flushes it: an
/// error text when it did not arrive (standard output was closed at start,
/// or the write failed, as on a full disk), else nothing.
std::optional<ErrorText> write_standard_output(const StandardStreams& streams, std::string_view text);

} // namespace tavo
