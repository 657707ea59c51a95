// SPDX-License-Identifier: MIT
#include "control/control_socket.hpp"

#include "base/exit.hpp"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tavo {

namespace {

// Clients connect, ask and go; a short queue is plenty.
constexpr int backlog = 16;

enum class Holder { none, live };

/// Whether a daemon answers at `path`: a refused connection means its
/// daemon died and left the file; the pid comes from the accepted one.
Holder probe(const sockaddr_un& address, pid_t& pid) {
    const Descriptor probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (probe.get() < 0) {
        return Holder::live;
    }
    if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        pid = peer_pid(probe.get());
        return Holder::live;
    }
    // A full queue (EAGAIN) is a busy daemon, not a dead one; when in doubt
    // the file is left alone.
    return errno == ECONNREFUSED || errno == ENOENT ? Holder::none : Holder::live;
}

// A start holds the lock only from its probe to its listen.
constexpr int start_lock_tries = 500;
constexpr timespec start_lock_pause{.tv_sec = 0, .tv_nsec = 10'000'000};

/// The lock that serialises the starts of daemons for one display, held
/// while it is open: without it a second daemon takes the first one's
/// socket, bound and not yet listening, for a dead one's and replaces it.
std::variant<Descriptor, LiveDaemon, ErrorText> lock_start(const std::string& path, const std::string& display) {
    const std::string lock_path = path + ".start";
    Descriptor lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0) {
        return ErrorText{os_error("cannot open " + lock_path, errno)};
    }
    // Bounded: a daemon stopped (SIGSTOP) in its start must not hold ours
    // for ever.
    for (int attempt = 0; ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0; ++attempt) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return ErrorText{os_error("cannot lock " + lock_path, errno)};
        }
        if (attempt == start_lock_tries) {
            return LiveDaemon{"another tavo for display " + display + " has been starting for 5 s (" + lock_path +
                              " stays locked)"};
        }
        ::nanosleep(&start_lock_pause, nullptr);
    }
    return lock;
}

} // namespace

OpenedSocket ControlSocket::open(const std::string& path, const std::string& display) {
    const auto fitting = socket_address(path);
    if (!fitting) {
        return ErrorText{"the socket path " + path + " is too long"};
    }
    const sockaddr_un& address = *fitting;
    Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() < 0) {
        return ErrorText{os_error("cannot create a control socket", errno)};
    }
    const auto start_lock = lock_start(path, display);
    if (const auto* live = std::get_if<LiveDaemon>(&start_lock)) {
        return *live;
    }
    if (const auto* error = std::get_if<ErrorText>(&start_lock)) {
        return *error;
    }
    const auto* raw = reinterpret_cast<const sockaddr*>(&address);
    // Two tries: a stale file is removed once, and a daemon that raced us to
    // the new file wins.
    for (int attempt = 0;; ++attempt) {
        if (::bind(socket.get(), raw, sizeof address) == 0) {
            break;
        }
        if (errno != EADDRINUSE || attempt == 1) {
            return ErrorText{os_error("cannot bind the control socket " + path, errno)};
        }
        pid_t pid = -1;
        if (probe(address, pid) == Holder::live) {
            return LiveDaemon{"tavo is already running for display " + display +
                              (pid > 0 ? " (pid " + std::to_string(pid) + ")" : "")};
        }
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            return ErrorText{os_error("cannot remove the stale control socket " + path, errno)};
        }
    }
    struct stat info {};
    if (::listen(socket.get(), backlog) != 0 || ::stat(path.c_str(), &info) != 0) {
        const int saved = errno;
        ::unlink(path.c_str());
        return ErrorText{os_error("cannot listen on the control socket " + path, saved)};
    }
    return OpenedSocket{std::in_place_type<ControlSocket>, ControlSocket(std::move(socket), path, info.st_ino)};
}

ControlSocket::ControlSocket(Descriptor socket, std::string path, ino_t inode)
    : socket_(std::move(socket)), path_(std::move(path)), inode_(inode) {}

ControlSocket::ControlSocket(ControlSocket&& other) noexcept
    : socket_(std::move(other.socket_)), path_(std::move(other.path_)), inode_(std::exchange(other.inode_, 0)) {}

ControlSocket::~ControlSocket() {
    if (socket_.get() < 0) {
        return;
    }
    // Only our own file: never one a later daemon bound in its place.
    struct stat info {};
    if (::lstat(path_.c_str(), &info) == 0 && info.st_ino == inode_) {
        ::unlink(path_.c_str());
    }
}

} // namespace tavo
