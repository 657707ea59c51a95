// SPDX-License-Identifier: MIT
#include "base/unix_socket.hpp"

#include <cstring>

namespace tavo {

// Builds Unix socket addresses and asks the kernel who is at the other end of a connection; the
// pid and uid helpers each pick one field from the same credentials.
std::optional<sockaddr_un> socket_address(const std::string& path) {
    sockaddr_un address{};
    // The terminating zero needs a byte too, hence >=: a 108-byte sun_path holds at most 107.
    if (path.size() >= sizeof address.sun_path) {
        return std::nullopt;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

std::optional<ucred> peer_credentials(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        return std::nullopt;
    }
    return credentials;
}

pid_t peer_pid(int fd) {
    const auto credentials = peer_credentials(fd);
    return credentials ? credentials->pid : -1;
}

uid_t peer_uid(int fd) {
    const auto credentials = peer_credentials(fd);
    return credentials ? credentials->uid : static_cast<uid_t>(-1);
}

} // namespace tavo
