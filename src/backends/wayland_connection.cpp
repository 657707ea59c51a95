// SPDX-License-Identifier: MIT
#include "backends/wayland_connection.hpp"

#include "base/descriptor.hpp"
#include "base/exit.hpp"
#include "base/process.hpp"
#include "base/sysfs_attribute.hpp"
#include "base/unix_socket.hpp"
#include "wait/stop_signals.hpp"

#include <wayland-client.h>

#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace tavo {

namespace {

constexpr std::string_view connect_failed = "Could not connect to wayland socket.";

// libwayland reports through wl_log and nowhere else, the compositor's
// protocol-error text included. The handler keeps the last line for our error
// descriptions and prints nothing: the daemon's stderr belongs to its own
// messages. The library has one handler per process, hence the global.
std::string last_library_message;

void keep_library_message(const char* format, va_list args) {
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
    last_library_message = line;
    while (!last_library_message.empty() && last_library_message.back() == '\n') {
        last_library_message.pop_back();
    }
}

/// A socket descriptor, or the hint that says why there is none.
struct Opened {
    int fd = -1;
    std::string hint;
};

Opened refused(std::string hint) {
    return Opened{-1, std::move(hint)};
}

/// WAYLAND_SOCKET: an already-connected Unix socket, taken out of the
/// environment so that no child inherits it.
Opened take_socket_from_environment(const char* value) {
    const std::string text = value;
    ::unsetenv("WAYLAND_SOCKET");
    const std::string named = "WAYLAND_SOCKET=" + quote_error_text(text);
    std::int32_t fd = -1;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, fd, 10);
    if (text.empty() || error != std::errc() || stop != end || fd < 0) {
        return refused(named + " is not a descriptor number");
    }
    // A standard stream or a file would take our requests as its data.
    struct stat status {};
    if (::fstat(fd, &status) < 0) {
        return refused(os_error(named, errno));
    }
    int domain = 0;
    socklen_t length = sizeof domain;
    if (!S_ISSOCK(status.st_mode) || ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) < 0 ||
        domain != AF_UNIX) {
        return refused(named + " names a descriptor that is not a Unix socket");
    }
    // Under a service manager a standard stream can be a Unix socket (the
    // journal's); it is still not the compositor.
    if (fd <= STDERR_FILENO) {
        return refused(named + " names a standard stream, not the compositor's socket");
    }
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0) {
        return refused(os_error(named, errno));
    }
    return Opened{fd, {}};
}

/// WAYLAND_DISPLAY: the socket path itself when absolute, else relative to an
/// absolute XDG_RUNTIME_DIR. Unlike libwayland, no "wayland-0" default. A
/// compositor whose queue of connections is full gets the time limit to take
/// ours (SO_SNDTIMEO bounds a blocking connect on a Unix socket).
Opened open_display_socket() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (name == nullptr) {
        return refused("neither WAYLAND_DISPLAY nor WAYLAND_SOCKET is set");
    }
    std::string path;
    if (name[0] == '/') {
        path = name;
    } else {
        const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
        const std::string relative = "WAYLAND_DISPLAY=" + quote_error_text(name) + " is a relative name and ";
        if (runtime_dir == nullptr) {
            return refused(relative + "XDG_RUNTIME_DIR is not set");
        }
        if (runtime_dir[0] != '/') {
            return refused(relative + "XDG_RUNTIME_DIR=" + quote_error_text(runtime_dir) + " is not absolute");
        }
        path = runtime_dir;
        if (path.back() != '/') {
            path += '/';
        }
        path += name;
    }
    const std::string tried = "tried " + quote_error_text(path) + ": ";
    const auto address = socket_address(path);
    if (!address) {
        return refused(tried + "longer than a socket address holds (" +
                       std::to_string(sizeof(sockaddr_un::sun_path) - 1) + " bytes)");
    }
    Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) {
        return refused(tried + std::strerror(errno));
    }
    constexpr timeval limit{static_cast<time_t>(compositor_silence_millis / 1000), 0};
    constexpr timeval none{0, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) < 0) {
        if (errno == EAGAIN) {
            return refused(tried + "the compositor did not accept the connection within 5 s");
        }
        return refused(tried + std::strerror(errno));
    }
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
    return Opened{fd.release(), {}};
}

// libwayland-server looks at a client's hang-up before reading what it sent,
// so a daemon that quits right after a rotation (--oneshot) loses it about
// one time in ten with phoc. Closing only our sending side makes the
// compositor read everything up to the end and then close in answer; we
// wait for that, reading and dropping its events. No request is sent. The
// limit only keeps a wedged compositor from holding the daemon's exit.
void let_compositor_read_everything(int fd) {
    if (::shutdown(fd, SHUT_WR) < 0) {
        return;
    }
    const MonotonicTime deadline = MonotonicTime::after_millis(1000);
    char discarded[4096];
    while (!deadline.passed()) {
        pollfd readable{.fd = fd, .events = POLLIN, .revents = 0};
        const timespec left = deadline.left();
        const int ready = ::ppoll(&readable, 1, &left, nullptr);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return;
        }
        const ssize_t got = ::read(fd, discarded, sizeof discarded);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
            return;
        }
    }
}

void sync_handle_done(void* data, wl_callback* /*callback*/, std::uint32_t /*serial*/) {
    *static_cast<bool*>(data) = true;
}

const wl_callback_listener sync_listener = {.done = sync_handle_done};

/// The time until `point` in whole milliseconds, rounded up, so that a wait
/// for it never ends just before it.
std::uint64_t millis_until(const MonotonicTime& point) {
    const timespec left = point.left();
    return static_cast<std::uint64_t>(left.tv_sec) * 1000 +
           (static_cast<std::uint64_t>(left.tv_nsec) + 999'999) / 1'000'000;
}

/// Dispatches what is already on the queue until a read may begin; false
/// when dispatching failed.
bool prepare_read(wl_display* display, wl_event_queue* queue) {
    while (wl_display_prepare_read_queue(display, queue) != 0) {
        if (wl_display_dispatch_queue_pending(display, queue) < 0) {
            return false;
        }
    }
    return true;
}

/// Gives up the read that prepare_read began, when the exchange reads.
void cancel_read(wl_display* display, bool dispatch) {
    if (dispatch) {
        wl_display_cancel_read(display);
    }
}

} // namespace

std::string_view time_out_cause(Exchange outcome) {
    switch (outcome) {
    case Exchange::silent: return "the compositor did not answer within 5 s";
    case Exchange::unread: return "the compositor read none of our requests for 5 s";
    case Exchange::overlong: return "the compositor was still sending after 60 s";
    case Exchange::done:
    case Exchange::failed: break;
    }
    return {};
}

Expected<WaylandConnection> WaylandConnection::connect_from_environment() {
    wl_log_set_handler_client(keep_library_message);
    const char* socket_value = std::getenv("WAYLAND_SOCKET");
    const Opened opened = socket_value != nullptr ? take_socket_from_environment(socket_value) : open_display_socket();
    if (opened.fd < 0) {
        return ErrorText{std::string(connect_failed), opened.hint};
    }
    // Built on wl_display_connect_to_fd so that the library's own fallbacks
    // never apply; it still reads WAYLAND_DEBUG. It closes the descriptor
    // itself on failure.
    wl_display* display = wl_display_connect_to_fd(opened.fd);
    if (display == nullptr) {
        return ErrorText{std::string(connect_failed), os_error("the Wayland library refused the socket", errno)};
    }
    WaylandConnection connection(display);
    if (connection.queue_ == nullptr || connection.wrapper_ == nullptr) {
        return ErrorText{os_error("Failed to communicate with the wayland socket", ENOMEM)};
    }
    return connection;
}

WaylandConnection::WaylandConnection(wl_display* display)
    : display_(display), queue_(wl_display_create_queue(display)),
      wrapper_(static_cast<wl_display*>(wl_proxy_create_wrapper(display))) {
    if (wrapper_ != nullptr && queue_ != nullptr) {
        wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper_), queue_);
    }
}

WaylandConnection::~WaylandConnection() {
    release();
}

WaylandConnection::WaylandConnection(WaylandConnection&& other) noexcept
    : display_(std::exchange(other.display_, nullptr)), queue_(std::exchange(other.queue_, nullptr)),
      wrapper_(std::exchange(other.wrapper_, nullptr)), last_errno_(other.last_errno_), stalled_(other.stalled_),
      wait_(other.wait_) {}

WaylandConnection& WaylandConnection::operator=(WaylandConnection&& other) noexcept {
    if (this != &other) {
        release();
        display_ = std::exchange(other.display_, nullptr);
        queue_ = std::exchange(other.queue_, nullptr);
        wrapper_ = std::exchange(other.wrapper_, nullptr);
        last_errno_ = other.last_errno_;
        stalled_ = other.stalled_;
        wait_ = other.wait_;
    }
    return *this;
}

// The objects on the queue are destroyed by their owners first; the queue
// and the display go last. Dropping the connection sends no request.
void WaylandConnection::release() {
    if (wrapper_ != nullptr) {
        wl_proxy_wrapper_destroy(wrapper_);
        wrapper_ = nullptr;
    }
    if (queue_ != nullptr) {
        wl_event_queue_destroy(queue_);
        queue_ = nullptr;
    }
    if (display_ != nullptr) {
        if (!stalled_) {
            let_compositor_read_everything(wl_display_get_fd(display_));
        }
        wl_display_disconnect(display_);
        display_ = nullptr;
    }
}

int WaylandConnection::fd() const {
    return wl_display_get_fd(display_);
}

std::optional<std::string> WaylandConnection::peer_process_name() const {
    const pid_t pid = peer_pid(fd());
    if (pid <= 0) {
        return std::nullopt;
    }
    const auto comm = read_attribute("/proc/" + std::to_string(pid) + "/comm");
    if (!comm || !comm.value()) {
        return std::nullopt;
    }
    const std::string_view name = first_line(*comm.value());
    if (name.empty()) {
        return std::nullopt;
    }
    return std::string(name);
}

Exchange WaylandConnection::roundtrip(const ExchangeLimits& limits) {
    bool synced = false;
    return dispatch_with_sync([&synced] { return synced; }, synced, limits);
}

Exchange WaylandConnection::dispatch_with_sync(const std::function<bool()>& done, bool& synced,
                                               const ExchangeLimits& limits) {
    synced = false;
    auto* callback = wl_display_sync(wrapper_);
    wl_callback_add_listener(callback, &sync_listener, &synced);
    const Exchange outcome = dispatch_until(done, limits);
    // A done that comes after the limit finds the proxy gone and is dropped.
    wl_callback_destroy(callback);
    return outcome;
}

Exchange WaylandConnection::dispatch_until(const std::function<bool()>& done, const ExchangeLimits& limits) {
    return exchange(done, limits, true);
}

Exchange WaylandConnection::flush(const ExchangeLimits& limits) {
    return exchange([this] { return wl_display_flush(display_) >= 0; }, limits, true);
}

Exchange WaylandConnection::write_queued(const ExchangeLimits& limits) {
    return exchange([this] { return wl_display_flush(display_) >= 0; }, limits, false);
}

std::optional<Exchange> WaylandConnection::end_before_waiting(const std::function<bool()>& done, bool dispatch,
                                                              const MonotonicTime& end,
                                                              const MonotonicTime& quiet_until, bool& sending) {
    if (done()) {
        cancel_read(display_, dispatch);
        stalled_ = false;
        // What the handlers queued meanwhile (a release, a destroy) goes
        // out now if the socket takes it, not with the next exchange.
        if (dispatch) {
            send_queued();
        }
        return Exchange::done;
    }
    // A request that found libwayland's buffer and the socket full has
    // failed the connection (EAGAIN as its error): that is the cause,
    // not a compositor that does not answer.
    if (wl_display_get_error(display_) != 0) {
        cancel_read(display_, dispatch);
        return Exchange::failed;
    }
    // What we sent must reach the compositor before its answer can come.
    // A full socket is waited for; a closed one still has its last words
    // (a protocol error) to read.
    sending = false;
    if (wl_display_flush(display_) < 0) {
        if (errno != EAGAIN && errno != EPIPE) {
            last_errno_ = errno;
            cancel_read(display_, dispatch);
            return Exchange::failed;
        }
        sending = errno == EAGAIN;
    }
    // A first stop signal lets the turn finish, this exchange with its
    // usual limits; a second ends it at once.
    if (wait_ != nullptr ? wait_->stopping() : stop_signal_count() >= 2) {
        cancel_read(display_, dispatch);
        // The close must not wait for it once more either.
        stalled_ = true;
        throw StopRequested();
    }
    if (end.passed() || quiet_until.passed()) {
        cancel_read(display_, dispatch);
        stalled_ = true;
        if (!quiet_until.passed()) {
            return Exchange::overlong;
        }
        return sending ? Exchange::unread : Exchange::silent;
    }
    return std::nullopt;
}

WaylandConnection::Waited WaylandConnection::wait_for_socket(pollfd& polled, const MonotonicTime& until,
                                                             bool dispatch) {
    if (wait_ != nullptr) {
        // Served: other handlers run meanwhile, and one may exchange on
        // this connection too, so no read is held across the wait.
        cancel_read(display_, dispatch);
        if (!wait_->wait(std::span(&polled, 1), millis_until(until)) || polled.revents == 0) {
            return Waited::again; // a signal, a time ran out, or something else was served
        }
        return Waited::ready;
    }
    const timespec left = until.left();
    const int ready = ::ppoll(&polled, 1, &left, stop_signal_wait_mask());
    if (ready <= 0) {
        const int error = errno;
        cancel_read(display_, dispatch);
        if (ready < 0 && error != EINTR) {
            last_errno_ = error;
            return Waited::failed;
        }
        return Waited::again; // a signal, or a time ran out: both are looked at above
    }
    return Waited::ready;
}

Exchange WaylandConnection::exchange(const std::function<bool()>& done, const ExchangeLimits& limits, bool dispatch) {
    last_library_message.clear();
    last_errno_ = 0;
    const MonotonicTime end = MonotonicTime::after_millis(limits.total_millis);
    // Restarted by every read that brings bytes and every wait the socket
    // ends by taking ours: a long listing sent steadily is an answer.
    MonotonicTime quiet_until = MonotonicTime::after_millis(limits.silence_millis);
    for (;;) {
        if (dispatch && !prepare_read(display_, queue_)) {
            return Exchange::failed;
        }
        bool sending = false;
        if (const auto ended = end_before_waiting(done, dispatch, end, quiet_until, sending)) {
            return *ended;
        }
        const short wanted = static_cast<short>((dispatch ? POLLIN : 0) | (sending ? POLLOUT : 0));
        pollfd polled{.fd = fd(), .events = wanted, .revents = 0};
        const MonotonicTime until = end.before(quiet_until) ? end : quiet_until;
        const Waited waited = wait_for_socket(polled, until, dispatch);
        if (waited == Waited::failed) {
            return Exchange::failed;
        }
        if (waited == Waited::again) {
            continue;
        }
        quiet_until = MonotonicTime::after_millis(limits.silence_millis);
        if (!dispatch && (polled.revents & (POLLHUP | POLLERR)) != 0) {
            last_errno_ = EPIPE;
            return Exchange::failed;
        }
        if (!dispatch || (polled.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            if (wait_ == nullptr) {
                cancel_read(display_, dispatch); // only writable: flush again
            }
            continue;
        }
        if (wait_ != nullptr && !prepare_read(display_, queue_)) {
            return Exchange::failed;
        }
        // Dispatching at once also runs the display's own events (a protocol
        // error), which the next prepare_read_queue would not look at.
        if (wl_display_read_events(display_) < 0 || wl_display_dispatch_queue_pending(display_, queue_) < 0) {
            return Exchange::failed;
        }
    }
}

void WaylandConnection::send_queued() {
    (void)wl_display_flush(display_);
}

Exchange WaylandConnection::read_arrived() {
    last_library_message.clear();
    last_errno_ = 0;
    if (!prepare_read(display_, queue_)) {
        return Exchange::failed;
    }
    if (wl_display_read_events(display_) < 0 || wl_display_dispatch_queue_pending(display_, queue_) < 0) {
        return Exchange::failed;
    }
    // Requests the handlers queued (a destroy, a release) go out now if the
    // socket takes them, else with the next exchange.
    if (wl_display_flush(display_) < 0 && errno != EAGAIN && errno != EPIPE) {
        last_errno_ = errno;
        return Exchange::failed;
    }
    return Exchange::done;
}

std::string WaylandConnection::describe_failure() const {
    const int error = wl_display_get_error(display_);
    if (error == EPROTO && !last_library_message.empty()) {
        return last_library_message; // "<interface>@<id>: error <code>: <text>"
    }
    if (error == EAGAIN) {
        // libwayland gives up on a request that finds its buffer and the
        // socket full.
        return "our requests filled the socket faster than the compositor read them";
    }
    if (error != 0) {
        return std::strerror(error);
    }
    if (last_errno_ != 0) {
        return std::strerror(last_errno_);
    }
    return last_library_message.empty() ? "unknown error" : last_library_message;
}

} // namespace tavo
