// SPDX-License-Identifier: MIT
// The client side of the control socket: finding the daemons of this user
// and talking to one of them a line at a time.
#pragma once

#include "base/descriptor.hpp"
#include "base/tavo.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tavo {

/// A socket file in the control folder and the display it is named after.
struct DaemonSocket {
    std::string display;
    std::string path;
};

/// The sockets in `folder`, sorted by display name (byte order); files whose
/// names escape_display_name could not have made are skipped. An unreadable
/// or missing folder gives none.
std::vector<DaemonSocket> list_daemon_sockets(const std::string& folder);

/// The longest answer line a client keeps.
inline constexpr std::size_t longest_answer = 64 * 1024;

class ControlConnection;

/// Why the process listening at the other end of `connection` is not to be
/// told anything: nullopt when it runs as `owner` (the owner of the control
/// folder) or as root; else "<path> is served by a process of user N, not by
/// tavo of user M". Asked before anything is sent, since another user who
/// could put a socket in the folder would receive the requests.
std::optional<std::string> untrusted_peer(const ControlConnection& connection, uid_t owner, const std::string& path);

/// One connection to a daemon. Close-on-exec; blocking with time limits.
class ControlConnection {
public:
    /// Connects to `path`; nullopt when no daemon listens there (no file, or
    /// a file its dead daemon left), an error text for anything else. With
    /// `timeout`, a daemon whose queue stays full that long (it is stuck) is
    /// the error "no answer from <path> within N s"; without, it is waited for.
    static Expected<std::optional<ControlConnection>>
    connect(const std::string& path, std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    /// Sends `request` and a line feed. False when the daemon is gone.
    bool send_line(const std::string& request);

    /// The next line without its line feed; nullopt when the daemon closed
    /// the connection. With `timeout`, an error "no answer within N s" once
    /// it passes; without one, waits as long as it takes. A line longer than
    /// longest_answer is the error "the daemon sent more than 64 KiB without
    /// a line feed" (the daemon's lines are far shorter).
    Expected<std::optional<std::string>> read_line(std::optional<std::chrono::milliseconds> timeout);

    /// After a failed send: the line the daemon sent before it closed (its
    /// refusal, such as "too many clients"), waiting at most `timeout`;
    /// nullopt when it said nothing.
    std::optional<std::string> last_words(std::chrono::milliseconds timeout);

    /// Whether a whole line has been read already: read_line returns it
    /// without waiting, and polling the socket would not show it.
    [[nodiscard]] bool has_buffered_line() const { return buffered_.find('\n') != std::string::npos; }

    [[nodiscard]] int fd() const { return socket_.get(); }

private:
    explicit ControlConnection(Descriptor socket) : socket_(std::move(socket)) {}
    Descriptor socket_;
    std::string buffered_;
    /// How much of buffered_ is known to hold no line feed.
    std::size_t searched_ = 0;
};

} // namespace tavo
