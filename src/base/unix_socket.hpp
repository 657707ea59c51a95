// SPDX-License-Identifier: MIT
// Unix socket addresses and peers: what the control socket, tavoctl and the
// Wayland connection share.
#pragma once

#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

namespace tavo {

/// The address of the Unix socket file at `path`; nothing when the path
/// does not fit in a socket address.
std::optional<sockaddr_un> socket_address(const std::string& path);

/// The credentials (pid, uid, gid) of the peer of a connected Unix socket;
/// nothing when the kernel does not give them.
std::optional<ucred> peer_credentials(int fd);

/// The process id of the peer of a connected Unix socket, or -1.
pid_t peer_pid(int fd);

/// The user id of the peer of a connected Unix socket, or -1 cast to uid_t.
uid_t peer_uid(int fd);

} // namespace tavo
