// SPDX-License-Identifier: MIT
// The control socket's clients, served from the daemon's wait: requests read
// a line at a time, answers queued per client and written without ever
// blocking, watchers sent every change until they hang up.
#pragma once

#include "base/descriptor.hpp"
#include "control/control_protocol.hpp"
#include "control/control_socket.hpp"
#include "wait/wait_set.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavo {

class WaitSet;

/// Limits that keep the daemon's memory and time bounded whatever clients do.
struct ControlLimits {
    std::size_t max_clients = 16;
    /// A client whose unsent output passes this is dropped.
    std::size_t max_pending_bytes = 4096;
    /// A client that has not completed a line for this long (since it came,
    /// or since its last line) is dropped, watchers excepted: idle
    /// connections must not keep the places from tavoctl.
    std::uint64_t idle_millis = 5000;
};

/// Accepts clients on a ControlSocket and answers their requests. Peers of
/// another user (root excepted) and clients beyond max_clients are closed at
/// once, idle ones after idle_millis (a timer descriptor in the same wait).
/// Not thread-safe; lives as long as the wait it registered with.
class ControlServer {
public:
    /// Gives the answer to one request: one JSON line (no line feed). Once;
    /// nothing when the server has gone meanwhile.
    using Reply = std::function<void(const std::string&)>;
    /// Answers one request through `reply`, at once or later (a request
    /// carried out once a turn's steps are done): the client's later lines
    /// wait for it, so answers keep the order of the requests. Called from
    /// the wait; may call broadcast().
    using Answerer = std::function<void(const ControlRequest&, const Reply& reply)>;

    /// Registers the socket with `waits`; `answer` serves every request but
    /// unparsable ones, which get an error line here.
    ControlServer(ControlSocket socket, WaitSet& waits, Answerer answer, ControlLimits limits = {});
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    /// Queues `line` (a line feed is added) for every watcher. Watchers that
    /// cannot take it are dropped. Allocates; meant for changes, not passes.
    void broadcast(const std::string& line);

    [[nodiscard]] std::size_t client_count() const { return clients_.size(); }
    [[nodiscard]] const std::string& path() const { return socket_.path(); }

private:
    struct Client {
        Descriptor fd;
        std::string input;
        std::string output;
        bool watching = false;
        bool closing = false; ///< close once the output is written
        /// It closed its end: answers are dropped, but what it sent before
        /// is still read and carried out, up to the end of its stream.
        bool hung_up = false;
        bool answering = false; ///< its request is being answered (a turn may take a while)
        /// Its answer comes after the handler: out of the wait until then.
        bool deferred = false;
        std::uint64_t serial = 0; ///< whom a later answer is for
        /// When it is dropped unless it completes a line (or watches) first.
        MonotonicTime idle_deadline;
    };

    void accept_clients();
    void serve(Client& client, short revents);
    void handle_line(Client& client, std::string_view line);
    /// The complete lines it sent, until one's answer is deferred.
    void take_lines(Client& client);
    /// The answer to the request of client `serial`, whenever it comes.
    void answered(std::uint64_t serial, ControlRequest::Kind kind, const std::string& answer);
    /// A client whose answer came: back in the wait, its next lines taken.
    void take_deferred(std::uint64_t serial);
    /// Whether `client` is still served (not closed meanwhile).
    [[nodiscard]] Client* find(std::uint64_t serial) const;
    void queue(Client& client, std::string_view line);
    void flush(Client& client);
    void close_client(Client& client);
    /// Sets the timer to the earliest idle deadline, or disarms it.
    void arm_idle_timer();
    void drop_idle_clients();

    ControlSocket socket_;
    WaitSet& waits_;
    Answerer answer_;
    ControlLimits limits_;
    Descriptor idle_timer_;
    std::vector<std::unique_ptr<Client>> clients_;
    // Clients closed while a handler runs; freed at the next accept or
    // destruction, never under a running handler.
    std::vector<std::unique_ptr<Client>> closed_;
    // Clients being served (a client's handler on the stack), whose
    // closed ones the accept must not free.
    int serving_ = 0;
    std::uint64_t next_serial_ = 1;
    // Replies that come after the server went find it gone through this.
    std::shared_ptr<ControlServer*> self_ = std::make_shared<ControlServer*>(this);
};

} // namespace tavo
