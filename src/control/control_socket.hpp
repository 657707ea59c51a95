// SPDX-License-Identifier: MIT
// The daemon's listening control socket: bound at start-up in place of a
// stale one, refused while another daemon for the same display lives, and
// removed when the daemon ends.
#pragma once

#include "base/descriptor.hpp"
#include "base/tavo.hpp"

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
    /// Other failures are an error text naming the path and the cause.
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

/// The address of the Unix socket file at `path`; nothing when the path
/// does not fit in a socket address.
std::optional<sockaddr_un> socket_address(const std::string& path);

/// The process id of the peer of a connected Unix socket, or -1.
pid_t peer_pid(int fd);

/// The user id of the peer of a connected Unix socket, or -1 cast to uid_t.
uid_t peer_uid(int fd);

} // namespace tavo
