// SPDX-License-Identifier: MIT
#include "control/control_client.hpp"
#include "control/control_server.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace tavo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// A server in a temporary folder that answers "status" with a fixed line,
/// and clients that talk to it, the wait run between their steps.
struct ServedSocket {
    explicit ServedSocket(ControlLimits limits = {}) {
        auto opened = ControlSocket::open(path, "eDP-1");
        server = std::make_unique<ControlServer>(
            std::move(std::get<ControlSocket>(opened)), waits,
            [this](const ControlRequest& request, const ControlServer::Reply& reply) {
                ++answered;
                kinds.push_back(request.kind);
                reply(request.kind == ControlRequest::Kind::watch ? "watching" : "answer");
            },
            limits);
    }
    /// A few rounds of the wait without waiting: the clients are in this
    /// process, so what they sent is already there.
    void serve() {
        for (int round = 0; round < 4; ++round) {
            (void)waits.wait(MonotonicTime::now(), nullptr);
        }
    }
    ControlConnection connect() {
        auto connection = ControlConnection::connect(path);
        EXPECT_TRUE(connection && connection.value());
        return std::move(*connection.value());
    }
    /// The next line, serving meanwhile; nullopt when the server hung up.
    std::optional<std::string> next_line(ControlConnection& client) {
        serve();
        auto line = client.read_line(2000ms);
        EXPECT_TRUE(line) << line.error();
        return line ? line.value() : std::nullopt;
    }

    test::TempDir dir;
    std::string path = (dir / "eDP-1.socket").string();
    WaitSet waits;
    std::size_t answered = 0;
    std::vector<ControlRequest::Kind> kinds; ///< every request answered, in order
    std::unique_ptr<ControlServer> server;
};

TEST(ControlServer, AnswersEachLineAndErrorsForBadOnes) {
    ServedSocket served;
    ControlConnection client = served.connect();
    // Two requests in one write, a bad one between them.
    ASSERT_TRUE(client.send_line("status\nfrobnicate\nlock sideways\nstatus"));
    EXPECT_EQ(served.next_line(client), "answer");
    EXPECT_EQ(served.next_line(client),
              R"j({"error":"unknown request \"frobnicate\" (status, lock, unlock, toggle, watch, tablet)"})j");
    EXPECT_EQ(served.next_line(client),
              R"j({"error":"unknown orientation \"sideways\" (normal, left, inverted, right)"})j");
    EXPECT_EQ(served.next_line(client), "answer");
    EXPECT_EQ(served.server->client_count(), 1U) << "bad requests keep the connection";
}

// `printf unlock | nc -U ...`: the request ends with the hang-up, not with a
// line feed. Half closed, the client still reads its answer; closed whole,
// it is served all the same.
TEST(ControlServer, ALastRequestWithoutALineFeedCountsWhenTheClientHangsUp) {
    for (const int how : {SHUT_WR, SHUT_RDWR}) {
        SCOPED_TRACE(how == SHUT_WR ? "half closed" : "closed");
        ServedSocket served;
        ControlConnection client = served.connect();
        ASSERT_EQ(::send(client.fd(), "status", 6, MSG_NOSIGNAL), 6);
        ASSERT_EQ(::shutdown(client.fd(), how), 0);
        if (how == SHUT_WR) {
            EXPECT_EQ(served.next_line(client), "answer");
            EXPECT_EQ(served.next_line(client), std::nullopt);
        } else {
            served.serve();
        }
        EXPECT_EQ(served.answered, 1U);
        EXPECT_EQ(served.server->client_count(), 0U);
    }
}

// `printf 'lock\nunlock\n' | nc -U ...`: the answer to the lock finds the
// client gone, and the unlock behind it must still be carried out.
TEST(ControlServer, EveryLineSentBeforeAHangUpIsCarriedOutInOrder) {
    using Kind = ControlRequest::Kind;
    std::string many;
    for (int i = 0; i < 100; ++i) {
        many += "status\n"; // more than one read's 512 bytes
    }
    const struct {
        const char* name;
        std::string requests;
        bool shut_down; ///< shutdown(SHUT_RDWR) rather than close
        std::vector<Kind> carried_out;
    } cases[] = {
        {"closed", "lock\nunlock\n", false, {Kind::lock, Kind::unlock}},
        {"shut down, the last line without a line feed",
         "lock\ntoggle\nunlock",
         true,
         {Kind::lock, Kind::toggle, Kind::unlock}},
        {"beyond the first read", "lock\n" + many + "unlock\n", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServedSocket served;
        {
            ControlConnection client = served.connect();
            ASSERT_EQ(::send(client.fd(), c.requests.data(), c.requests.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(c.requests.size()));
            if (c.shut_down) {
                ASSERT_EQ(::shutdown(client.fd(), SHUT_RDWR), 0);
                served.serve();
            }
        }
        served.serve();
        if (c.carried_out.empty()) {
            ASSERT_EQ(served.kinds.size(), 102U);
            EXPECT_EQ(served.kinds.front(), Kind::lock);
            EXPECT_EQ(served.kinds.back(), Kind::unlock);
        } else {
            EXPECT_EQ(served.kinds, c.carried_out);
        }
        EXPECT_EQ(served.server->client_count(), 0U);
    }
}

TEST(ControlServer, ALineLongerThan256BytesIsAnErrorAndClosesTheConnection) {
    for (const std::size_t length : {256U, 257U, 5000U}) {
        ServedSocket served;
        ControlConnection client = served.connect();
        ASSERT_TRUE(client.send_line(std::string(length, 'x')));
        if (length == 256) {
            EXPECT_EQ(served.next_line(client), R"({"error":"unknown request \")" + std::string(256, 'x') +
                                                    R"j(\" (status, lock, unlock, toggle, watch, tablet)"})j");
            continue;
        }
        EXPECT_EQ(served.next_line(client), R"({"error":"request longer than 256 bytes"})") << length;
        EXPECT_EQ(served.next_line(client), std::nullopt) << length;
        EXPECT_EQ(served.server->client_count(), 0U);
    }
}

TEST(ControlServer, AClientClosedBehindAFullSocketDoesNotWakeTheWaitUntilItCanBeWritten) {
    for (const bool reads : {true, false}) {
        SCOPED_TRACE(reads ? "the client reads at last" : "the client hangs up");
        ServedSocket served;
        auto client = std::make_optional(served.connect());
        // Requests it never reads the answers of: its socket fills, some output
        // waits for it (below the bound), and then an overlong line closes it.
        std::string requests;
        for (int i = 0; i < 200; ++i) {
            requests += "status\n";
        }
        ASSERT_TRUE(client->send_line(requests + std::string(300, 'x') + "\n" + std::string(1000, 'y')));
        served.serve(); // a round accepts, each further one reads 512 bytes
        served.serve();
        ASSERT_EQ(served.server->client_count(), 1U) << "the fixture must leave output waiting";
        // Nothing the server could do until the client reads: the wait sleeps.
        for (int round = 0; round < 3; ++round) {
            const MonotonicTime deadline = MonotonicTime::after_millis(100);
            (void)served.waits.wait(deadline, nullptr);
            EXPECT_TRUE(deadline.passed()) << "the wait woke for a client it will not read: round " << round;
        }
        if (!reads) {
            client.reset();
            served.serve();
            EXPECT_EQ(served.server->client_count(), 0U);
            continue;
        }
        std::string last;
        while (auto line = served.next_line(*client)) {
            last = *line;
        }
        EXPECT_EQ(last, R"({"error":"request longer than 256 bytes"})");
        EXPECT_EQ(served.server->client_count(), 0U);
    }
}

TEST(ControlServer, SixteenClientsAtOnceTheSeventeenthIsTurnedAway) {
    ServedSocket served;
    std::vector<ControlConnection> clients;
    for (int i = 0; i < 16; ++i) {
        clients.push_back(served.connect());
    }
    served.serve();
    ControlConnection seventeenth = served.connect();
    EXPECT_EQ(served.next_line(seventeenth), R"({"error":"too many clients"})");
    EXPECT_EQ(served.next_line(seventeenth), std::nullopt);
    for (auto& client : clients) {
        ASSERT_TRUE(client.send_line("status"));
        EXPECT_EQ(served.next_line(client), "answer");
    }
    clients.pop_back();
    served.serve();
    ControlConnection another = served.connect();
    ASSERT_TRUE(another.send_line("status"));
    EXPECT_EQ(served.next_line(another), "answer") << "a freed place is taken again";
}

TEST(ControlServer, AThousandConnectionsOpenedAndDroppedLeaveNothingBehind) {
    ServedSocket served;
    for (int i = 0; i < 1000; ++i) {
        { ControlConnection dropped = served.connect(); }
        if (i % 10 == 0) {
            served.serve();
        }
    }
    served.serve();
    EXPECT_EQ(served.server->client_count(), 0U);
    ControlConnection client = served.connect();
    ASSERT_TRUE(client.send_line("status"));
    EXPECT_EQ(served.next_line(client), "answer");
}

TEST(ControlServer, WatchersGetEveryChangeAndOneThatNeverReadsIsDropped) {
    ServedSocket served;
    ControlConnection reader = served.connect();
    ControlConnection sleeper = served.connect();
    ASSERT_TRUE(reader.send_line("watch"));
    ASSERT_TRUE(sleeper.send_line("watch"));
    EXPECT_EQ(served.next_line(reader), "watching");
    const std::string change(100, 'c');
    for (int turn = 0; turn < 1000; ++turn) {
        served.server->broadcast(change);
        served.serve();
        ASSERT_EQ(served.next_line(reader), change) << turn;
    }
    // The sleeper took a socket buffer and the pending bound, no more.
    EXPECT_EQ(served.server->client_count(), 1U);
    std::size_t queued = 0;
    while (auto line = served.next_line(sleeper)) {
        queued += line->size() + 1;
    }
    EXPECT_LT(queued, 100'000U);
}

TEST(ControlServer, ClientsThatCompleteNoLineInTimeAreDroppedWatchersStay) {
    ServedSocket served(ControlLimits{.idle_millis = 1000});
    ControlConnection watcher = served.connect();
    ASSERT_TRUE(watcher.send_line("watch"));
    EXPECT_EQ(served.next_line(watcher), "watching");
    std::vector<ControlConnection> idle;
    for (int i = 0; i < 15; ++i) {
        idle.push_back(served.connect());
    }
    // Half a request is no request.
    ASSERT_TRUE(::send(idle.front().fd(), "sta", 3, MSG_NOSIGNAL) == 3);
    // Every place is taken until the idle ones go.
    served.serve();
    ControlConnection turned_away = served.connect();
    EXPECT_EQ(served.next_line(turned_away), R"({"error":"too many clients"})");
    const MonotonicTime limit = MonotonicTime::after_millis(10'000);
    while (served.server->client_count() > 1 && !limit.passed()) {
        (void)served.waits.wait(limit, nullptr);
    }
    EXPECT_EQ(served.server->client_count(), 1U);
    for (auto& client : idle) {
        EXPECT_EQ(served.next_line(client), R"({"error":"no complete request within 1 s"})");
        EXPECT_EQ(served.next_line(client), std::nullopt);
    }
    served.server->broadcast("changed");
    EXPECT_EQ(served.next_line(watcher), "changed") << "the watcher stayed";
    ControlConnection another = served.connect();
    ASSERT_TRUE(another.send_line("status"));
    EXPECT_EQ(served.next_line(another), "answer");
}

TEST(ControlServer, TheIdleTimerIsWaitedOnOnlyWhileAClientMayBeDropped) {
    ServedSocket served;
    // The listening socket alone: a pass polls nothing else of control's.
    EXPECT_EQ(served.waits.size(), 1U);
    std::optional<ControlConnection> watcher = served.connect();
    served.serve();
    EXPECT_EQ(served.waits.size(), 3U) << "the socket, the client and its timer";
    ASSERT_TRUE(watcher->send_line("watch"));
    EXPECT_EQ(served.next_line(*watcher), "watching");
    EXPECT_EQ(served.waits.size(), 2U) << "a watcher is never dropped";
    std::optional<ControlConnection> other = served.connect();
    served.serve();
    EXPECT_EQ(served.waits.size(), 4U);
    watcher.reset();
    other.reset();
    served.serve();
    EXPECT_EQ(served.server->client_count(), 0U);
    EXPECT_EQ(served.waits.size(), 1U);
}

TEST(ControlServer, AClientWaitingForAnAnswerLongerThanTheIdleLimitIsNotDropped) {
    test::TempDir dir;
    const std::string path = (dir / "eDP-1.socket").string();
    WaitSet waits;
    // The answer comes past the idle limit, as a lock's does once its
    // turn's hooks have run; the "status" sent behind it waits for it.
    std::vector<std::string> asked;
    ControlServer server(
        std::move(std::get<ControlSocket>(ControlSocket::open(path, "eDP-1"))), waits,
        [&](const ControlRequest& request, const ControlServer::Reply& reply) {
            if (request.kind != ControlRequest::Kind::lock) {
                asked.emplace_back("status");
                reply("status");
                return;
            }
            asked.emplace_back("lock");
            (void)waits.add_timer(MonotonicTime::after_millis(1500), [reply] { reply("locked"); });
        },
        ControlLimits{.idle_millis = 1000});
    auto connection = ControlConnection::connect(path);
    ASSERT_TRUE(connection && connection.value());
    ControlConnection& client = *connection.value();
    ASSERT_TRUE(client.send_line("lock"));
    ASSERT_TRUE(client.send_line("status"));
    // The next line that comes within 5 s, the wait served meanwhile.
    const auto next_line = [&] {
        const auto asked_at = std::chrono::steady_clock::now();
        std::optional<std::string> line;
        while (!line && std::chrono::steady_clock::now() - asked_at < 5s) {
            (void)waits.wait(MonotonicTime::after_millis(100), nullptr);
            if (const auto waiting = client.read_line(10ms); waiting && waiting.value()) {
                line = *waiting.value();
            }
        }
        return line;
    };
    // Accepted, the lines read, the lock answered when its time comes.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(next_line(), "locked");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1500ms);
    (void)waits.wait(MonotonicTime::after_millis(0), nullptr);
    const auto next = client.read_line(2000ms);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next.value(), "status") << "the next line is answered after the one before it";
    EXPECT_EQ(asked, (std::vector<std::string>{"lock", "status"}));
    EXPECT_EQ(server.client_count(), 1U);
    // Its 5 s (here 1 s) start again with the answer out: the limit that
    // ran out during the answer does not drop it at once.
    const auto answered = std::chrono::steady_clock::now();
    EXPECT_EQ(next_line(), R"({"error":"no complete request within 1 s"})");
    EXPECT_GE(std::chrono::steady_clock::now() - answered, 500ms);
}

/// A listening socket standing in for the daemon, and a client of it.
struct FakeDaemon {
    FakeDaemon() {
        const sockaddr_un address = socket_address(path).value();
        EXPECT_EQ(::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listening.get(), 1), 0);
        auto connection = ControlConnection::connect(path);
        EXPECT_TRUE(connection && connection.value());
        client.emplace(std::move(*connection.value()));
        accepted = Descriptor(::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    }
    test::TempDir dir;
    std::string path = (dir / "eDP-1.socket").string();
    Descriptor listening{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    std::optional<ControlConnection> client;
    Descriptor accepted; ///< the daemon's end
};

TEST(ControlConnection, AFailedSendStillReadsTheRefusalBeforeTheClose) {
    FakeDaemon daemon;
    // The daemon says why and closes before the request is sent.
    const std::string refusal = "{\"error\":\"too many clients\"}\n";
    ASSERT_EQ(::send(daemon.accepted.get(), refusal.data(), refusal.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(refusal.size()));
    daemon.accepted.reset();
    EXPECT_FALSE(daemon.client->send_line("status"));
    EXPECT_EQ(daemon.client->last_words(1000ms), R"({"error":"too many clients"})");
}

TEST(ControlConnection, ALineThatNeverEndsIsAnErrorOnceItPassesTheBound) {
    FakeDaemon daemon;
    std::atomic<bool> sending = true;
    std::thread flood([&] {
        const std::string chunk(4096, 'x');
        while (sending) {
            if (::send(daemon.accepted.get(), chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
                std::this_thread::sleep_for(1ms);
            }
        }
    });
    const auto line = daemon.client->read_line(20'000ms);
    sending = false;
    flood.join();
    ASSERT_FALSE(line);
    EXPECT_EQ(line.error(), "the daemon sent more than 64 KiB without a line feed");
}

TEST(ControlConnection, ADaemonThatAcceptsNoMoreIsAnErrorWithinTheTimeNotAHang) {
    const test::TempDir dir;
    const std::string path = (dir / "eDP-1.socket").string();
    // A stuck daemon: listening, never accepting, its queue full.
    const Descriptor stuck(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un address = socket_address(path).value();
    ASSERT_EQ(::bind(stuck.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(stuck.get(), 0), 0);
    const Descriptor queued(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    ASSERT_EQ(::connect(queued.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const auto connection = ControlConnection::connect(path, 1000ms);
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error(), "no answer from " + path + " within 1 s");
}

TEST(ControlSocket, ReplacesAStaleSocketRefusesALiveOneAndRemovesItsFile) {
    const test::TempDir dir;
    const std::string path = (dir / "eDP-1.socket").string();
    {
        // A socket file whose daemon died: bound, never listening.
        const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un address = socket_address(path).value();
        ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(stale);
    }
    auto first = ControlSocket::open(path, "eDP-1");
    ASSERT_TRUE(std::holds_alternative<ControlSocket>(first)) << std::get<ErrorText>(first).text;
    const auto second = ControlSocket::open(path, "eDP-1");
    ASSERT_TRUE(std::holds_alternative<LiveDaemon>(second));
    EXPECT_EQ(std::get<LiveDaemon>(second).text,
              "tavo is already running for display eDP-1 (pid " + std::to_string(::getpid()) + ")");
    EXPECT_TRUE(fs::exists(path)) << "the live one's file stays";
    const int flags = ::fcntl(std::get<ControlSocket>(first).fd(), F_GETFD);
    EXPECT_NE(flags & FD_CLOEXEC, 0);
    first = ErrorText{"closed"};
    EXPECT_FALSE(fs::exists(path));
}

// A daemon whose file was replaced (a later daemon bound the path after
// someone removed it) leaves the file alone at exit: it is not its own.
TEST(ControlSocket, LeavesAFileAtItsPathThatIsNoLongerItsOwn) {
    const test::TempDir dir;
    const std::string path = (dir / "eDP-1.socket").string();
    auto first = ControlSocket::open(path, "eDP-1");
    ASSERT_TRUE(std::holds_alternative<ControlSocket>(first)) << std::get<ErrorText>(first).text;
    // Moved aside rather than removed, so that its inode cannot come back.
    fs::rename(path, dir / "moved.socket");
    auto later = ControlSocket::open(path, "eDP-1");
    ASSERT_TRUE(std::holds_alternative<ControlSocket>(later)) << std::get<ErrorText>(later).text;
    first = ErrorText{"closed"};
    EXPECT_TRUE(fs::exists(path)) << "the later daemon's socket stays";
    later = ErrorText{"closed"};
    EXPECT_FALSE(fs::exists(path));
}

} // namespace
} // namespace tavo
