// SPDX-License-Identifier: MIT
// One client connection to a Wayland compositor: the socket found from the
// environment (never libwayland's default name), a private event queue read
// as events come, limits on every exchange that measure silence (and a far
// longer total), and a close that lets the compositor read everything sent
// before it.
#pragma once

#include "base/process.hpp"
#include "base/tavo.hpp"
#include "wait/wait_set.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

struct pollfd;
struct wl_display;
struct wl_event_queue;

namespace tavo {

/// An exchange ends when the compositor sends nothing (or, while our requests
/// wait, takes nothing) for this long; every byte either way starts it anew.
inline constexpr std::uint64_t compositor_silence_millis = 5000;
/// And in any case after this long: far above the longest real listing (a
/// million modes take about 8 s), low enough that a compositor that never
/// stops sending does not hold the daemon for ever.
inline constexpr std::uint64_t compositor_total_millis = 60'000;

/// How long one exchange may take; the defaults are the daemon's.
struct ExchangeLimits {
    std::uint64_t silence_millis = compositor_silence_millis;
    std::uint64_t total_millis = compositor_total_millis;
};

/// How an exchange with the compositor ended.
enum class Exchange {
    done,     ///< what was waited for arrived
    failed,   ///< the connection failed; describe_failure() says why
    silent,   ///< nothing came for the silence limit
    unread,   ///< our requests lay unread for the silence limit
    overlong, ///< the total limit passed with the compositor still busy
};

/// The cause to give for an exchange that ran out of time (silent, unread,
/// overlong) with the default limits: "the compositor did not answer within
/// 5 s", "the compositor read none of our requests for 5 s", "the compositor
/// was still sending after 60 s".
std::string_view time_out_cause(Exchange outcome);

/// The connection and its private queue. Movable; not copyable. Every wait
/// runs with stop_signal_wait_mask(). A first stop signal leaves an exchange
/// to end as usual (within its limits), so that the turn in progress is
/// completed; after a second one an exchange throws StopRequested at once,
/// after cancelling any prepared read.
class WaylandConnection {
public:
    /// Connects to WAYLAND_SOCKET (a connected Unix socket's descriptor; the
    /// variable is removed and the descriptor made close-on-exec), else to
    /// WAYLAND_DISPLAY (absolute, or relative to an absolute XDG_RUNTIME_DIR),
    /// waiting at most the limit for the compositor to accept. Fails with
    /// "Could not connect to wayland socket." and, as its hint, which socket
    /// was tried and why it failed. Installs the library's log handler.
    static Expected<WaylandConnection> connect_from_environment();

    ~WaylandConnection();
    WaylandConnection(WaylandConnection&& other) noexcept;
    WaylandConnection& operator=(WaylandConnection&& other) noexcept;
    WaylandConnection(const WaylandConnection&) = delete;
    WaylandConnection& operator=(const WaylandConnection&) = delete;

    /// A wrapper of the display whose new objects go to the private queue
    /// (for get_registry and sync).
    [[nodiscard]] wl_display* wrapper() const { return wrapper_; }
    /// The socket, for the daemon's wait set.
    [[nodiscard]] int fd() const;
    /// The name (/proc/<pid>/comm) of the process at the other end of the
    /// socket, from SO_PEERCRED; empty when it cannot be read.
    [[nodiscard]] std::optional<std::string> peer_process_name() const;

    /// Sends wl_display.sync and reads and dispatches the private queue until
    /// its done arrives, or until a limit runs out.
    Exchange roundtrip(const ExchangeLimits& limits = {});
    /// Sends wl_display.sync, then reads and dispatches until `done()` holds
    /// or until a limit runs out; `synced` tells afterwards whether the
    /// sync's done arrived, that is whether the compositor answers at all.
    Exchange dispatch_with_sync(const std::function<bool()>& done, bool& synced, const ExchangeLimits& limits = {});
    /// Reads and dispatches the private queue, flushing what is queued, until
    /// `done()` holds (checked before each wait) or until a limit runs out.
    Exchange dispatch_until(const std::function<bool()>& done, const ExchangeLimits& limits = {});
    /// Writes every queued request, waiting while the socket is full; reads
    /// and dispatches meanwhile.
    Exchange flush(const ExchangeLimits& limits = {});
    /// Writes every queued request, waiting while the socket is full, and
    /// reads nothing: no handler runs, so the objects a caller is naming in
    /// requests stay as they are. For long runs of requests, between them:
    /// libwayland's own buffer holds 4 KiB and fails the connection when a
    /// request finds it and the socket full.
    Exchange write_queued(const ExchangeLimits& limits = {});
    /// Writes what is queued as far as the socket takes it now, without
    /// waiting; the rest goes with the next exchange. Errors show there too.
    void send_queued();
    /// Reads what has arrived on the socket, without waiting, and dispatches
    /// it; then sends what the handlers queued, if the socket takes it now.
    /// For a readable (or hung-up) socket.
    Exchange read_arrived();

    /// Where exchanges wait from now on: `wait` serves the daemon's other
    /// descriptors meanwhile (the control socket while a compositor does not
    /// answer) and tells when to end at once; null: a plain ppoll. `wait`
    /// must outlive its use here.
    void wait_through(ChildWait* wait) { wait_ = wait; }

    /// Why the connection failed: the compositor's protocol-error text, the
    /// OS error, or the library's last message.
    [[nodiscard]] std::string describe_failure() const;

private:
    explicit WaylandConnection(wl_display* display);
    void release();
    /// The loop of every exchange; with `dispatch` false it never reads.
    Exchange exchange(const std::function<bool()>& done, const ExchangeLimits& limits, bool dispatch);
    /// What ends an exchange before its next wait (`done`, a failure, a
    /// second stop signal, a limit passed), or nothing; `sending` is set
    /// when a full socket holds our requests.
    std::optional<Exchange> end_before_waiting(const std::function<bool()>& done, bool dispatch,
                                               const MonotonicTime& end, const MonotonicTime& quiet_until,
                                               bool& sending);
    enum class Waited { ready, again, failed };
    /// One wait of an exchange for the socket, through `wait_` or a plain
    /// ppoll: `polled` ready, to be looked at again, or a failed wait.
    Waited wait_for_socket(pollfd& polled, const MonotonicTime& until, bool dispatch);

    wl_display* display_ = nullptr;
    wl_event_queue* queue_ = nullptr;
    wl_display* wrapper_ = nullptr;
    /// An OS error that libwayland did not record as the display's error.
    int last_errno_ = 0;
    /// An exchange ran out of time or was cut short by a stop signal: the
    /// close does not wait for the compositor once more.
    bool stalled_ = false;
    ChildWait* wait_ = nullptr;
};

} // namespace tavo
