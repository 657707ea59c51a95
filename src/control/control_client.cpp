// SPDX-License-Identifier: MIT
#include "control/control_client.hpp"

#include "base/exit.hpp"
#include "base/unix_socket.hpp"
#include "control/control_paths.hpp"
#include "control/control_socket.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

namespace tavo {

namespace {

// Finds daemons by the socket files whose names decode to a display name, and talks to one over a
// stream socket. connect gives a connection, untrusted_peer judges it by the peer's uid and is
// meant to run before the first send_line, and read_line then takes the answers. Bytes received
// past a line feed stay in buffered_, so one recv can serve several read_line calls. connect and
// read_line have three outcomes: a value, an empty optional for a daemon that is absent or gone,
// and an error text for other failures.
constexpr std::string_view socket_suffix = ".socket";

} // namespace

std::vector<DaemonSocket> list_daemon_sockets(const std::string& folder) {
    std::vector<DaemonSocket> sockets;
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr) {
        return sockets;
    }
    while (const dirent* entry = ::readdir(directory)) {
        const std::string_view name(entry->d_name);
        // The <= demands at least one byte before the suffix, so a file named just ".socket" is
        // skipped and no empty display name is listed.
        if (name.size() <= socket_suffix.size() || !name.ends_with(socket_suffix)) {
            continue;
        }
        const auto display = unescape_display_name(name.substr(0, name.size() - socket_suffix.size()));
        if (display) {
            sockets.push_back(DaemonSocket{*display, folder + "/" + std::string(name)});
        }
    }
    ::closedir(directory);
    std::sort(sockets.begin(), sockets.end(),
              [](const DaemonSocket& a, const DaemonSocket& b) { return a.display < b.display; });
    return sockets;
}

std::optional<std::string> untrusted_peer(const ControlConnection& connection, uid_t owner, const std::string& path) {
    const auto peer = peer_credentials(connection.fd());
    if (!peer) {
        // errno is the one getsockopt left: peer_credentials makes no other call after it fails.
        return os_error("cannot tell who serves " + path, errno);
    }
    if (peer->uid == owner || peer->uid == 0) {
        return std::nullopt;
    }
    return path + " is served by a process of user " + std::to_string(peer->uid) + ", not by tavo of user " +
           std::to_string(owner);
}

Expected<std::optional<ControlConnection>>
ControlConnection::connect(const std::string& path, std::optional<std::chrono::milliseconds> timeout) {
    const auto address = socket_address(path);
    if (!address) {
        return ErrorText{"the socket path " + path + " is too long"};
    }
    Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) {
        return ErrorText{os_error("cannot create a socket", errno)};
    }
    // A daemon that accepts no more (stuck in a hook) keeps its queue full,
    // and a blocking connect would wait for it for ever: the send timeout
    // bounds the wait for a place in the queue, and is lifted once in.
    const auto send_timeout = [&socket](std::chrono::milliseconds millis) {
        // 1500 ms become 1 s and 500000 us. The remainder is taken before multiplying, which keeps
        // tv_usec below one million as the kernel demands.
        const timeval limit{.tv_sec = static_cast<time_t>(millis.count() / 1000),
                            .tv_usec = static_cast<suseconds_t>(millis.count() % 1000 * 1000)};
        (void)::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    };
    if (timeout) {
        send_timeout(*timeout);
    }
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        if (errno == ECONNREFUSED || errno == ENOENT) {
            return std::optional<ControlConnection>{};
        }
        // A blocking connect on a Unix socket reports an expired send timeout as EAGAIN.
        if (timeout && errno == EAGAIN) {
            return ErrorText{"no answer from " + path + " within " + std::to_string(timeout->count() / 1000) + " s"};
        }
        return ErrorText{os_error("cannot connect to " + path, errno)};
    }
    if (timeout) {
        // Zero means no limit for SO_SNDTIMEO, so the sends in send_line block until the daemon
        // takes the bytes.
        send_timeout(std::chrono::milliseconds(0));
    }
    return std::optional<ControlConnection>{ControlConnection(std::move(socket))};
}

bool ControlConnection::send_line(const std::string& request) {
    const std::string line = request + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
        // send may take only part of the line; done moves on by that much and the loop sends the
        // rest. MSG_NOSIGNAL makes a vanished daemon an ordinary error, and so a false result,
        // where a SIGPIPE would by default end the process.
        const ssize_t sent = ::send(socket_.get(), line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0) {
            return false;
        }
        done += static_cast<std::size_t>(sent);
    }
    return true;
}

Expected<std::optional<std::string>> ControlConnection::read_line(std::optional<std::chrono::milliseconds> timeout) {
    // Set once for the whole call, so bytes that trickle in without a line feed do not extend the
    // wait. Without a timeout it is not looked at.
    const auto deadline = std::chrono::steady_clock::now() + timeout.value_or(std::chrono::milliseconds(0));
    for (;;) {
        // Only the bytes not looked at yet: a daemon that sends no line feed
        // must not make every read search all it sent before.
        if (const std::size_t end = buffered_.find('\n', searched_); end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            // The rest moves to the front and has not been searched, so the mark must go back to
            // 0. With "a\nb\n" buffered, this call gives "a" and the next one gives "b" without
            // reading the socket.
            buffered_.erase(0, end + 1);
            searched_ = 0;
            return std::optional<std::string>{std::move(line)};
        }
        searched_ = buffered_.size();
        // A read follows only when this test passes and adds at most 4096 bytes, so buffered_
        // never grows beyond 65536 + 4096 bytes.
        if (buffered_.size() > longest_answer) {
            return ErrorText{"the daemon sent more than " + std::to_string(longest_answer / 1024) +
                             " KiB without a line feed"};
        }
        int wait_millis = -1;
        if (timeout) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // The cast drops fractions, so less than a whole millisecond left counts as expired. A
            // line already buffered is still returned after the deadline, as the search comes
            // first.
            if (left.count() <= 0) {
                return ErrorText{"no answer within " + std::to_string(timeout->count() / 1000) + " s"};
            }
            wait_millis = static_cast<int>(left.count());
        }
        pollfd ready{.fd = socket_.get(), .events = POLLIN, .revents = 0};
        const int polled = ::poll(&ready, 1, wait_millis);
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled < 0) {
            return ErrorText{os_error("waiting for the daemon failed", errno)};
        }
        // Time is up: the next round meets the deadline test above, which words the error.
        if (polled == 0) {
            continue;
        }
        std::array<char, 4096> buffer{};
        const ssize_t got = ::recv(socket_.get(), buffer.data(), buffer.size(), 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            // A connection reset is a daemon that went away, as an orderly end is.
            return std::optional<std::string>{};
        }
        buffered_.append(buffer.data(), static_cast<std::size_t>(got));
    }
}

// A server that refuses a client sends its reason before it closes, so that line may still be
// waiting after send_line has failed. A timeout or read error is folded into nullopt, since the
// caller already knows that the connection failed.
std::optional<std::string> ControlConnection::last_words(std::chrono::milliseconds timeout) {
    auto line = read_line(timeout);
    if (!line || !line.value()) {
        return std::nullopt;
    }
    return std::move(*line.value());
}

} // namespace tavo
