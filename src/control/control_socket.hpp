// SPDX-License-Identifier: MIT
// The daemon's listening control socket: bound at start-up in place of a
// stale one, refused while another daemon for the same display lives, and
// removed when the daemon ends.
#pragma once

#include "base/descriptor.hpp"
#include "base/tavo.hpp"
#include "base/unix_socket.hpp"

#include <optional>
#include <string>
#include <sys/types.h>
#include <sys/un.h>
#include <variant>

namespace tavo {

/// Another daemon answers on the socket: a start-up error, unlike the other
/// reasons for running without control.
struct LiveDaemon {
    std::string text; ///< "tavo is already running for display <name> (pid N)"
};

class ControlSocket;
/// The socket, a live daemon in the way, or why there is no socket.
using OpenedSocket = std::variant<ControlSocket, LiveDaemon, ErrorText>;

/// A bound, listening, non-blocking, close-on-exec Unix stream socket and its
/// file. Destroying it removes the file if it is still the one bound.
class ControlSocket {
public:
    /// Binds and listens at `path`. A socket file that refuses connections
    /// (its daemon died) is replaced; one that accepts is a LiveDaemon.
    /// Starts for one path are serialised by an flock on "<path>.start"
    /// from the probe to the listen; one that holds it for 5 s is a
    /// LiveDaemon too. Other failures are an error text naming the path and
    /// the cause.
    static OpenedSocket open(const std::string& path, const std::string& display);

    ControlSocket(ControlSocket&& other) noexcept;
    ControlSocket& operator=(ControlSocket&&) = delete;
    ControlSocket(const ControlSocket&) = delete;
    ControlSocket& operator=(const ControlSocket&) = delete;
    ~ControlSocket();

    [[nodiscard]] int fd() const { return socket_.get(); }
    [[nodiscard]] const std::string& path() const { return path_; }

private:
    ControlSocket(Descriptor socket, std::string path, ino_t inode);
    Descriptor socket_;
    std::string path_;
    ino_t inode_ = 0;
};

} // namespace tavo
