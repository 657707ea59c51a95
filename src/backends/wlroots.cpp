#include "backends/wlroots.hpp"

#include "descriptor.hpp"
#include "exit.hpp"

#include "wlr-output-management-unstable-v1-client-protocol.h"
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace tavo {

namespace {

constexpr std::string_view connect_failed = "Could not connect to wayland socket.";
constexpr std::string_view communication_failed = "Failed to communicate with the wayland socket: ";
constexpr std::string_view no_output_manager = "Compositor does not support wlr_output_management_v1.";
constexpr std::string_view no_rotation = "Failed to get current display rotation";
constexpr std::string_view read_failed = "Failed to read display changes.";
constexpr std::string_view flush_failed = "Failed to apply display changes.";

/// The highest zwlr_output_manager_v1 version our protocol file describes.
constexpr std::uint32_t known_manager_version = 4;
constexpr std::int32_t highest_transform = 7;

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

/// WAYLAND_SOCKET: an already-connected descriptor, taken out of the
/// environment so that no child inherits it.
int take_socket_from_environment(const char* value) {
    const std::string text = value;
    ::unsetenv("WAYLAND_SOCKET");
    std::int32_t fd = -1;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, fd, 10);
    if (text.empty() || error != std::errc() || stop != end || fd < 0) {
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0) {
        return -1;
    }
    return fd;
}

/// WAYLAND_DISPLAY: the socket path itself when absolute, else relative to an
/// absolute XDG_RUNTIME_DIR. Unlike libwayland, no "wayland-0" default.
int open_display_socket() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (name == nullptr) {
        return -1;
    }
    std::string path;
    if (name[0] == '/') {
        path = name;
    } else {
        const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
        if (runtime_dir == nullptr || runtime_dir[0] != '/') {
            return -1;
        }
        path = runtime_dir;
        if (path.back() != '/') {
            path += '/';
        }
        path += name;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0 || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
        return -1;
    }
    return fd.release();
}

/// The connection named by the environment, or null. Built on
/// wl_display_connect_to_fd so that the library's own fallbacks never apply;
/// it still reads WAYLAND_DEBUG.
wl_display* connect_from_environment() {
    const char* socket_value = std::getenv("WAYLAND_SOCKET");
    const int fd = socket_value != nullptr ? take_socket_from_environment(socket_value) : open_display_socket();
    if (fd < 0) {
        return nullptr;
    }
    // Closes the descriptor itself on failure.
    return wl_display_connect_to_fd(fd);
}

// libwayland-server looks at a client's hang-up before reading what it sent,
// so a daemon that quits right after a rotation (--oneshot) loses it about
// one time in ten with phoc. Closing only our sending side makes the
// compositor read everything up to the end and then close in answer; we
// wait for that, reading and dropping its events. No request is sent. The
// limit only keeps a wedged compositor from holding the daemon's exit.
void let_compositor_read_everything(int fd) {
    constexpr auto limit = std::chrono::milliseconds(1000);
    if (::shutdown(fd, SHUT_WR) < 0) {
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char discarded[4096];
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return;
        }
        pollfd readable{.fd = fd, .events = POLLIN, .revents = 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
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

std::string describe_error(wl_display* display) {
    const int error = wl_display_get_error(display);
    if (error == EPROTO && !last_library_message.empty()) {
        return last_library_message; // "<interface>@<id>: error <code>: <text>"
    }
    if (error == 0) {
        return last_library_message.empty() ? "unknown error" : last_library_message;
    }
    return std::strerror(error);
}

} // namespace

/// A configuration sent and not yet answered, with the configuration heads
/// it made (their proxies go with it).
struct PendingConfiguration {
    zwlr_output_configuration_v1* proxy = nullptr;
    std::vector<zwlr_output_configuration_head_v1*> heads;
};

/// The connection, its private queue and every proxy on it. Listeners point
/// here, so it lives behind a unique_ptr and never moves.
struct WlrootsBackend::Connection {
    wl_display* display = nullptr;
    wl_event_queue* queue = nullptr;
    wl_display* display_wrapper = nullptr;
    wl_registry* registry = nullptr;
    WlrootsState state;
    std::vector<zwlr_output_manager_v1*> managers;
    std::vector<zwlr_output_mode_v1*> modes;
    std::vector<PendingConfiguration> configurations;

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Client-side destruction only: dropping the backend sends no request.
    ~Connection() {
        for (auto& configuration : configurations) {
            for (auto* head : configuration.heads) {
                wl_proxy_destroy(reinterpret_cast<wl_proxy*>(head));
            }
            wl_proxy_destroy(reinterpret_cast<wl_proxy*>(configuration.proxy));
        }
        for (auto* mode : modes) {
            wl_proxy_destroy(reinterpret_cast<wl_proxy*>(mode));
        }
        for (const auto& head : state.heads) {
            wl_proxy_destroy(reinterpret_cast<wl_proxy*>(head.proxy));
        }
        for (auto* manager : managers) {
            wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager));
        }
        if (registry != nullptr) {
            wl_proxy_destroy(reinterpret_cast<wl_proxy*>(registry));
        }
        if (display_wrapper != nullptr) {
            wl_proxy_wrapper_destroy(display_wrapper);
        }
        if (queue != nullptr) {
            wl_event_queue_destroy(queue);
        }
        if (display != nullptr) {
            let_compositor_read_everything(wl_display_get_fd(display));
            wl_display_disconnect(display);
        }
    }

    AnnouncedHead* find_head(zwlr_output_head_v1* proxy) {
        const auto found = std::find_if(state.heads.begin(), state.heads.end(),
                                        [proxy](const AnnouncedHead& head) { return head.proxy == proxy; });
        return found == state.heads.end() ? nullptr : &*found;
    }

    /// Sends destroy for an answered configuration and forgets it.
    void finish_configuration(zwlr_output_configuration_v1* proxy) {
        const auto found = std::find_if(configurations.begin(), configurations.end(),
                                        [proxy](const PendingConfiguration& c) { return c.proxy == proxy; });
        if (found == configurations.end()) {
            return;
        }
        for (auto* head : found->heads) {
            wl_proxy_destroy(reinterpret_cast<wl_proxy*>(head));
        }
        zwlr_output_configuration_v1_destroy(proxy);
        configurations.erase(found);
    }

    /// -1 when the roundtrip failed; the clear lets describe_error tell this
    /// roundtrip's library message from an older one.
    int roundtrip() {
        last_library_message.clear();
        return wl_display_roundtrip_queue(display, queue);
    }

    /// Raises what a handler could not raise through libwayland's C frames.
    void raise_handler_failures() const {
        if (state.invalid_transform) {
            throw FatalError("Compositor reported an invalid display transform",
                             "value " + std::to_string(*state.invalid_transform) +
                                 " is not in the wl_output.transform enumeration (0 to 7)");
        }
    }
};

namespace {

using Connection = WlrootsBackend::Connection;

Connection& connection_of(void* data) {
    return *static_cast<Connection*>(data);
}

// zwlr_output_mode_v1: data points to the Connection. Modes are never used;
// the listener only keeps every slot filled.

void mode_handle_size(void* /*data*/, zwlr_output_mode_v1* /*mode*/, std::int32_t /*width*/, std::int32_t /*height*/) {}
void mode_handle_refresh(void* /*data*/, zwlr_output_mode_v1* /*mode*/, std::int32_t /*refresh*/) {}
void mode_handle_preferred(void* /*data*/, zwlr_output_mode_v1* /*mode*/) {}
void mode_handle_finished(void* /*data*/, zwlr_output_mode_v1* /*mode*/) {}

const zwlr_output_mode_v1_listener mode_listener = {
    .size = mode_handle_size,
    .refresh = mode_handle_refresh,
    .preferred = mode_handle_preferred,
    .finished = mode_handle_finished,
};

// zwlr_output_head_v1: data points to the Connection; the head's record is
// found by its proxy.

void head_handle_name(void* data, zwlr_output_head_v1* head, const char* name) {
    auto& connection = connection_of(data);
    AnnouncedHead* record = connection.find_head(head);
    if (record == nullptr) {
        return;
    }
    record->name = name;
    if (record->name == connection.state.display) {
        // A head announced again (a monitor plugged back in) replaces the one held.
        connection.state.head = head;
        connection.state.reported_transform = record->transform;
    }
}

void head_handle_description(void* /*data*/, zwlr_output_head_v1* /*head*/, const char* /*description*/) {}

void head_handle_physical_size(void* /*data*/, zwlr_output_head_v1* /*head*/, std::int32_t /*width*/,
                               std::int32_t /*height*/) {}

void head_handle_mode(void* data, zwlr_output_head_v1* /*head*/, zwlr_output_mode_v1* mode) {
    auto& connection = connection_of(data);
    connection.modes.push_back(mode);
    zwlr_output_mode_v1_add_listener(mode, &mode_listener, data);
}

void head_handle_enabled(void* data, zwlr_output_head_v1* head, std::int32_t enabled) {
    if (AnnouncedHead* record = connection_of(data).find_head(head)) {
        record->enabled = enabled != 0;
    }
}

void head_handle_current_mode(void* /*data*/, zwlr_output_head_v1* /*head*/, zwlr_output_mode_v1* /*mode*/) {}

void head_handle_position(void* /*data*/, zwlr_output_head_v1* /*head*/, std::int32_t /*x*/, std::int32_t /*y*/) {}

// Only the held head's transform counts: read_orientation reports the head
// named --display, never whichever head happened to speak last.
void head_handle_transform(void* data, zwlr_output_head_v1* head, std::int32_t transform) {
    auto& connection = connection_of(data);
    if (transform < 0 || transform > highest_transform) {
        if (!connection.state.invalid_transform) {
            connection.state.invalid_transform = transform;
        }
        return;
    }
    AnnouncedHead* record = connection.find_head(head);
    if (record == nullptr) {
        return;
    }
    record->transform = static_cast<Transform>(transform);
    if (connection.state.head == head) {
        connection.state.reported_transform = record->transform;
    }
}

void head_handle_scale(void* /*data*/, zwlr_output_head_v1* /*head*/, wl_fixed_t /*scale*/) {}

// A finished head is left out of later configurations; if it is the target it
// stays held, and enabling it is harmless (the compositor ignores inert heads).
void head_handle_finished(void* data, zwlr_output_head_v1* head) {
    if (AnnouncedHead* record = connection_of(data).find_head(head)) {
        record->finished = true;
    }
}

void head_handle_make(void* /*data*/, zwlr_output_head_v1* /*head*/, const char* /*make*/) {}
void head_handle_model(void* /*data*/, zwlr_output_head_v1* /*head*/, const char* /*model*/) {}
void head_handle_serial_number(void* /*data*/, zwlr_output_head_v1* /*head*/, const char* /*serial_number*/) {}
void head_handle_adaptive_sync(void* /*data*/, zwlr_output_head_v1* /*head*/, std::uint32_t /*state*/) {}

const zwlr_output_head_v1_listener head_listener = {
    .name = head_handle_name,
    .description = head_handle_description,
    .physical_size = head_handle_physical_size,
    .mode = head_handle_mode,
    .enabled = head_handle_enabled,
    .current_mode = head_handle_current_mode,
    .position = head_handle_position,
    .transform = head_handle_transform,
    .scale = head_handle_scale,
    .finished = head_handle_finished,
    .make = head_handle_make,
    .model = head_handle_model,
    .serial_number = head_handle_serial_number,
    .adaptive_sync = head_handle_adaptive_sync,
};

// zwlr_output_manager_v1: data points to the Connection.

void manager_handle_head(void* data, zwlr_output_manager_v1* manager, zwlr_output_head_v1* head) {
    auto& connection = connection_of(data);
    AnnouncedHead record;
    record.proxy = head;
    record.manager = manager;
    connection.state.heads.push_back(std::move(record));
    zwlr_output_head_v1_add_listener(head, &head_listener, data);
}

void manager_handle_done(void* data, zwlr_output_manager_v1* /*manager*/, std::uint32_t serial) {
    connection_of(data).state.serial = serial;
}

void manager_handle_finished(void* /*data*/, zwlr_output_manager_v1* /*manager*/) {}

const zwlr_output_manager_v1_listener manager_listener = {
    .head = manager_handle_head,
    .done = manager_handle_done,
    .finished = manager_handle_finished,
};

// zwlr_output_configuration_v1: data points to the Connection. Whatever the
// verdict, the configuration is destroyed and nothing is retried.

void configuration_handle_succeeded(void* data, zwlr_output_configuration_v1* configuration) {
    connection_of(data).finish_configuration(configuration);
}

void configuration_handle_failed(void* data, zwlr_output_configuration_v1* configuration) {
    connection_of(data).finish_configuration(configuration);
}

void configuration_handle_cancelled(void* data, zwlr_output_configuration_v1* configuration) {
    connection_of(data).finish_configuration(configuration);
}

const zwlr_output_configuration_v1_listener configuration_listener = {
    .succeeded = configuration_handle_succeeded,
    .failed = configuration_handle_failed,
    .cancelled = configuration_handle_cancelled,
};

// wl_registry: data points to the Connection.

void registry_handle_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                            std::uint32_t version) {
    if (std::strcmp(interface, zwlr_output_manager_v1_interface.name) != 0) {
        return;
    }
    auto& connection = connection_of(data);
    // Our protocol file stops at version 4; a newer compositor still speaks 4.
    const std::uint32_t bound_version = std::min(version, known_manager_version);
    auto* manager = static_cast<zwlr_output_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_output_manager_v1_interface, bound_version));
    connection.managers.push_back(manager);
    connection.state.output_manager = manager;
    zwlr_output_manager_v1_add_listener(manager, &manager_listener, data);
}

void registry_handle_global_remove(void* /*data*/, wl_registry* /*registry*/, std::uint32_t /*name*/) {}

const wl_registry_listener registry_listener = {
    .global = registry_handle_global,
    .global_remove = registry_handle_global_remove,
};

} // namespace

Expected<WlrootsBackend> WlrootsBackend::connect(const std::string& display) {
    wl_log_set_handler_client(keep_library_message);
    auto connection = std::make_unique<Connection>();
    connection->display = connect_from_environment();
    if (connection->display == nullptr) {
        return ErrorText{std::string(connect_failed)};
    }
    connection->queue = wl_display_create_queue(connection->display);
    connection->display_wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(connection->display));
    if (connection->queue == nullptr || connection->display_wrapper == nullptr) {
        return ErrorText{std::string(communication_failed) + std::strerror(ENOMEM)};
    }
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(connection->display_wrapper), connection->queue);
    connection->registry = wl_display_get_registry(connection->display_wrapper);
    connection->state.display = display;
    connection->state.queue_handle = connection->queue;
    wl_registry_add_listener(connection->registry, &registry_listener, connection.get());

    // The first roundtrip brings the globals (and binds), the second what the
    // compositor sends in answer to the bind: the heads, then done.
    for (int round = 0; round < 2; ++round) {
        const bool failed = connection->roundtrip() < 0;
        connection->raise_handler_failures();
        if (failed) {
            return ErrorText{std::string(communication_failed) + describe_error(connection->display)};
        }
    }
    if (connection->state.output_manager == nullptr) {
        return ErrorText{std::string(no_output_manager)};
    }
    return WlrootsBackend(std::move(connection));
}

WlrootsBackend::WlrootsBackend(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
WlrootsBackend::~WlrootsBackend() = default;
WlrootsBackend::WlrootsBackend(WlrootsBackend&&) noexcept = default;
WlrootsBackend& WlrootsBackend::operator=(WlrootsBackend&&) noexcept = default;

const WlrootsState& WlrootsBackend::state() const {
    return connection_->state;
}

void WlrootsBackend::refresh_state() {
    const bool failed = connection_->roundtrip() < 0;
    connection_->raise_handler_failures();
    if (failed) {
        throw FatalError(read_failed, describe_error(connection_->display));
    }
}

Expected<Transform> WlrootsBackend::read_orientation() {
    refresh_state();
    if (!connection_->state.reported_transform) {
        return ErrorText{std::string(no_rotation)};
    }
    return *connection_->state.reported_transform;
}

TurnFailure WlrootsBackend::apply_orientation(const Orientation& row) {
    refresh_state();
    const WlrootsState& state = connection_->state;
    if (state.output_manager != nullptr && state.serial && state.head != nullptr) {
        PendingConfiguration pending;
        pending.proxy = zwlr_output_manager_v1_create_configuration(state.output_manager, *state.serial);
        zwlr_output_configuration_v1_add_listener(pending.proxy, &configuration_listener, connection_.get());
        auto* target = zwlr_output_configuration_v1_enable_head(pending.proxy, state.head);
        pending.heads.push_back(target);
        zwlr_output_configuration_head_v1_set_transform(target, static_cast<std::int32_t>(row.transform));
        // Compositors reject a configuration that leaves out a head they
        // announced (unconfigured_head), so every other live head of this
        // manager is named as it stands, with nothing set on it.
        for (const AnnouncedHead& other : state.heads) {
            if (other.proxy == state.head || other.manager != state.output_manager || other.finished) {
                continue;
            }
            if (other.enabled) {
                pending.heads.push_back(zwlr_output_configuration_v1_enable_head(pending.proxy, other.proxy));
            } else {
                zwlr_output_configuration_v1_disable_head(pending.proxy, other.proxy);
            }
        }
        zwlr_output_configuration_v1_apply(pending.proxy);
        connection_->configurations.push_back(std::move(pending));
    }
    if (wl_display_flush(connection_->display) < 0) {
        fail_with_os_error(flush_failed, errno);
    }
    return std::nullopt;
}

} // namespace tavo
