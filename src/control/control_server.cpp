// SPDX-License-Identifier: MIT
#include "control/control_server.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace tavo {

namespace {

// A client's socket buffer: small, so that a watcher that never reads
// reaches our own bound after a few lines instead of hundreds of KiB later.
constexpr int client_send_buffer = 8192;

bool same_user_or_root(int fd) {
    const uid_t uid = peer_uid(fd);
    return uid == 0 || uid == ::geteuid();
}

} // namespace

ControlServer::ControlServer(ControlSocket socket, WaitSet& waits, Answerer answer, ControlLimits limits)
    : socket_(std::move(socket)), waits_(waits), answer_(std::move(answer)), limits_(limits),
      idle_timer_(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {
    // Without a timer (no descriptor left) idle clients stay, as the
    // places' limit still bounds them. The timer joins the wait while it
    // runs (arm_idle_timer).
    waits_.add(socket_.fd(), POLLIN, [this](short) { accept_clients(); });
}

ControlServer::~ControlServer() {
    waits_.remove(socket_.fd());
    if (idle_timer_.get() >= 0) {
        waits_.remove(idle_timer_.get());
    }
    for (const auto& client : clients_) {
        waits_.remove(client->fd.get());
    }
}

void ControlServer::accept_clients() {
    // A client being served further up the stack may be among them.
    if (serving_ == 0) {
        closed_.clear();
    }
    for (;;) {
        Descriptor fd(::accept4(socket_.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (fd.get() < 0) {
            // EAGAIN: all taken. Anything else (a client gone before we took
            // it, no descriptors left) ends this round; the socket stays.
            return;
        }
        if (!same_user_or_root(fd.get())) {
            continue;
        }
        if (clients_.size() >= limits_.max_clients) {
            const std::string refusal = error_json("too many clients") + "\n";
            (void)::send(fd.get(), refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            continue;
        }
        (void)::setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &client_send_buffer, sizeof client_send_buffer);
        auto client = std::make_unique<Client>();
        client->fd = std::move(fd);
        client->serial = next_serial_++;
        client->idle_deadline = MonotonicTime::after_millis(limits_.idle_millis);
        Client* raw = client.get();
        waits_.add(raw->fd.get(), POLLIN, [this, raw](short revents) { serve(*raw, revents); });
        clients_.push_back(std::move(client));
        arm_idle_timer();
    }
}

void ControlServer::arm_idle_timer() {
    if (idle_timer_.get() < 0) {
        return;
    }
    std::optional<MonotonicTime> earliest;
    for (const auto& client : clients_) {
        if (client->watching || client->answering) {
            continue;
        }
        if (!earliest || client->idle_deadline.before(*earliest)) {
            earliest = client->idle_deadline;
        }
    }
    itimerspec setting{};
    if (earliest) {
        setting.it_value = earliest->value;
        // A zero time disarms: a deadline at the clock's very start is one
        // nanosecond later.
        if (setting.it_value.tv_sec == 0 && setting.it_value.tv_nsec == 0) {
            setting.it_value.tv_nsec = 1;
        }
    }
    (void)::timerfd_settime(idle_timer_.get(), TFD_TIMER_ABSTIME, &setting, nullptr);
    // In the wait only while it runs: with no client but watchers, every
    // pass polls one descriptor fewer.
    if (earliest && !waits_.contains(idle_timer_.get())) {
        waits_.add(idle_timer_.get(), POLLIN, [this](short) { drop_idle_clients(); });
    } else if (!earliest) {
        waits_.remove(idle_timer_.get());
    }
}

void ControlServer::drop_idle_clients() {
    std::uint64_t expirations = 0;
    (void)::read(idle_timer_.get(), &expirations, sizeof expirations);
    std::vector<Client*> idle;
    for (const auto& client : clients_) {
        if (!client->watching && !client->answering && client->idle_deadline.passed()) {
            idle.push_back(client.get());
        }
    }
    const std::string notice =
        error_json("no complete request within " + std::to_string(limits_.idle_millis / 1000) + " s") + "\n";
    for (Client* client : idle) {
        // One try to say why; a client that reads nothing is closed all the same.
        (void)::send(client->fd.get(), notice.data(), notice.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        close_client(*client);
    }
    arm_idle_timer();
}

void ControlServer::serve(Client& client, short revents) {
    struct Serving {
        int& count;
        explicit Serving(int& counter) : count(counter) { ++count; }
        ~Serving() { --count; }
        Serving(const Serving&) = delete;
        Serving& operator=(const Serving&) = delete;
    } serving{serving_};
    if ((revents & POLLOUT) != 0) {
        flush(client);
    }
    if (client.closing || (revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
        return;
    }
    std::array<char, 512> buffer{};
    const ssize_t got = ::recv(client.fd.get(), buffer.data(), buffer.size(), 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    if (got <= 0) {
        // The client hung up; a last request without a line feed still counts.
        if (!client.input.empty()) {
            const std::string last = std::move(client.input);
            client.input.clear();
            handle_line(client, last);
        }
        close_client(client);
        return;
    }
    client.input.append(buffer.data(), static_cast<std::size_t>(got));
    take_lines(client);
}

void ControlServer::take_lines(Client& client) {
    std::size_t start = 0;
    for (std::size_t end = client.input.find('\n'); end != std::string::npos && !client.closing && !client.deferred;
         end = client.input.find('\n', start)) {
        const std::string_view line(client.input.data() + start, end - start);
        if (line.size() > longest_request) {
            break;
        }
        handle_line(client, line);
        start = end + 1;
    }
    if (client.closing) {
        return;
    }
    client.input.erase(0, start);
    if (client.deferred) {
        return;
    }
    const std::size_t line_feed = client.input.find('\n');
    if ((line_feed == std::string::npos ? client.input.size() : line_feed) > longest_request) {
        queue(client, error_json("request longer than " + std::to_string(longest_request) + " bytes"));
        client.closing = true;
        client.input.clear();
        flush(client);
    }
}

void ControlServer::handle_line(Client& client, std::string_view line) {
    auto request = parse_request(line);
    client.idle_deadline = MonotonicTime::after_millis(limits_.idle_millis);
    if (const auto* error = std::get_if<ErrorText>(&request)) {
        queue(client, error_json(error->text));
        return;
    }
    const auto& parsed = std::get<ControlRequest>(request);
    // Answer first, then mark: a watcher's first line is the answer itself.
    // A client waiting for its answer (a lock's turn and its hooks) is not
    // idle; its time starts again once the answer is out.
    client.answering = true;
    const std::weak_ptr<ControlServer*> server = self_;
    answer_(parsed, [server, serial = client.serial, kind = parsed.kind](const std::string& answer) {
        if (const auto alive = server.lock()) {
            (*alive)->answered(serial, kind, answer);
        }
    });
    if (client.answering && !client.closing) {
        // Later: nothing more of it is read until then, so neither its next
        // lines nor its hang-up overtake the answer.
        client.deferred = true;
        waits_.remove(client.fd.get());
    }
}

ControlServer::Client* ControlServer::find(std::uint64_t serial) const {
    for (const auto& client : clients_) {
        if (client->serial == serial) {
            return client.get();
        }
    }
    return nullptr;
}

void ControlServer::answered(std::uint64_t serial, ControlRequest::Kind kind, const std::string& answer) {
    Client* client = find(serial);
    if (client == nullptr || !client->answering) {
        return;
    }
    client->answering = false;
    client->idle_deadline = MonotonicTime::after_millis(limits_.idle_millis);
    if (client->closing) {
        return;
    }
    queue(*client, answer);
    if (!client->closing && !client->watching && kind == ControlRequest::Kind::watch) {
        client->watching = true;
    }
    arm_idle_timer();
    if (client->deferred && !client->closing) {
        // Its next lines from the wait, not from inside the work that
        // answered (a lock's turn, whose hooks were steps): taken there, a
        // `lock left` and `unlock` sent together would find that work still
        // in progress and the unlock queued behind its own lock.
        const std::weak_ptr<ControlServer*> server = self_;
        (void)waits_.add_timer(MonotonicTime::now(), [server, serial] {
            if (const auto alive = server.lock()) {
                (*alive)->take_deferred(serial);
            }
        });
    }
}

void ControlServer::take_deferred(std::uint64_t serial) {
    Client* client = find(serial);
    if (client == nullptr || !client->deferred || client->closing) {
        return;
    }
    client->deferred = false;
    waits_.add(client->fd.get(), client->output.empty() ? POLLIN : POLLIN | POLLOUT,
               [this, client](short revents) { serve(*client, revents); });
    take_lines(*client);
}

void ControlServer::broadcast(const std::string& line) {
    // Handlers may drop clients from the list meanwhile: walk a snapshot.
    std::vector<Client*> watchers;
    for (const auto& client : clients_) {
        if (client->watching && !client->closing) {
            watchers.push_back(client.get());
        }
    }
    for (Client* watcher : watchers) {
        if (!watcher->closing) {
            queue(*watcher, line);
        }
    }
}

void ControlServer::queue(Client& client, std::string_view line) {
    if (client.closing || client.hung_up) {
        return;
    }
    client.output.append(line).push_back('\n');
    flush(client);
    if (!client.closing && client.output.size() > limits_.max_pending_bytes) {
        // It stopped reading: drop it rather than grow.
        close_client(client);
    }
}

void ControlServer::flush(Client& client) {
    while (!client.output.empty()) {
        const ssize_t sent =
            ::send(client.fd.get(), client.output.data(), client.output.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && errno == EAGAIN) {
            // A closing client is not read any more: waiting for its input
            // too would wake the wait at once, again and again.
            waits_.set_events(client.fd.get(), client.closing ? POLLOUT : POLLIN | POLLOUT);
            return;
        }
        if (sent < 0 && (errno == EPIPE || errno == ECONNRESET) && !client.closing) {
            // `lock\nunlock\n` and a close: the unlock is still in our
            // socket buffer, and must not be lost with the lock's answer.
            client.hung_up = true;
            client.output.clear();
            break;
        }
        if (sent < 0) {
            close_client(client);
            return;
        }
        client.output.erase(0, static_cast<std::size_t>(sent));
    }
    if (client.closing) {
        close_client(client);
        return;
    }
    waits_.set_events(client.fd.get(), POLLIN);
}

void ControlServer::close_client(Client& client) {
    const auto found =
        std::find_if(clients_.begin(), clients_.end(), [&client](const auto& held) { return held.get() == &client; });
    if (found == clients_.end()) {
        return;
    }
    waits_.remove(client.fd.get());
    client.closing = true;
    client.fd.reset();
    closed_.push_back(std::move(*found));
    clients_.erase(found);
    // A daemon left with watchers only (or none) has no timer running.
    arm_idle_timer();
}

} // namespace tavo
