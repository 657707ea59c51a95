// SPDX-License-Identifier: MIT
// The Wayland connection below the protocol: a full socket is waited for
// within the limit, and the peer is named by its process.
#include "backends/wayland_connection.hpp"

#include "test_support.hpp"
#include "wait/stop_signals.hpp"

#include <gtest/gtest.h>

#include <wayland-client.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tavo {
namespace {

/// A connection on one end of a socket pair whose other end reads nothing
/// until told to.
class SilentPeer : public testing::Test {
protected:
    SilentPeer() {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            throw std::runtime_error("socketpair failed");
        }
        peer_ = ends[1];
        environment_.unset("WAYLAND_DISPLAY").set("WAYLAND_SOCKET", std::to_string(ends[0]));
        auto joined = WaylandConnection::connect_from_environment();
        if (!joined) {
            throw std::runtime_error(joined.error());
        }
        connection_.emplace(std::move(joined.value()));
    }
    // The peer goes first, so the close does not wait for it to hang up.
    ~SilentPeer() override {
        ::close(peer_);
        connection_.reset();
    }

    /// Writes into our side until the kernel takes no more: the socket is full.
    void fill_socket() const {
        const int fd = connection_->fd();
        const int flags = ::fcntl(fd, F_GETFL);
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        const std::string chunk(4096, '\0');
        while (::send(fd, chunk.data(), chunk.size(), MSG_DONTWAIT) > 0) {
        }
        ASSERT_EQ(errno, EAGAIN);
    }

    test::ScopedEnvironment environment_;
    int peer_ = -1;
    std::optional<WaylandConnection> connection_;
};

TEST_F(SilentPeer, AFlushThatFindsTheSocketFullWaitsUntilItIsWritable) {
    fill_socket();
    // A request queued behind the full socket: the flush cannot finish.
    wl_callback_destroy(wl_display_sync(connection_->wrapper()));
    EXPECT_EQ(connection_->flush(ExchangeLimits{200, 200}), Exchange::unread);
    // Once the peer reads, the same flush goes through instead of failing
    // with EAGAIN.
    std::atomic<bool> done = false;
    std::thread reader([&] {
        char sink[65536];
        while (!done) {
            if (::recv(peer_, sink, sizeof sink, MSG_DONTWAIT) <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    const Exchange flushed = connection_->flush();
    done = true;
    reader.join();
    EXPECT_EQ(flushed, Exchange::done);
}

TEST_F(SilentPeer, RequestsThatOverflowTheLibrarysBufferAreTheCauseNamed) {
    fill_socket();
    // More than libwayland's 4 KiB buffer behind a full socket: the library
    // fails the connection; that is the cause, not a peer that does not answer.
    for (int i = 0; i < 400; ++i) {
        wl_callback_destroy(wl_display_sync(connection_->wrapper()));
    }
    EXPECT_EQ(connection_->flush(ExchangeLimits{200, 200}), Exchange::failed);
    EXPECT_EQ(connection_->describe_failure(), "our requests filled the socket faster than the compositor read them");
}

/// One Wayland message of 32-bit words: object, size and opcode, arguments.
std::vector<std::uint32_t> message(std::uint32_t object, std::uint32_t opcode, std::uint32_t argument) {
    return {object, (12U << 16U) | opcode, argument};
}

TEST_F(SilentPeer, TheLimitsMeasureSilenceAndATotalThatIsFarLonger) {
    const ExchangeLimits limits{300, 1500};
    const struct {
        const char* what;
        int chatter_millis; ///< how long the peer sends harmless events, every 50 ms; -1: for ever
        Exchange expected;
    } cases[] = {
        {"nothing at all", 0, Exchange::silent},
        {"steady events for longer than the silence, then the answer", 800, Exchange::done},
        {"steady events that never end", -1, Exchange::overlong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<bool> stop = false;
        std::thread peer([&] {
            // The request: wl_display.sync with the callback's new id.
            std::uint32_t sync[3] = {};
            if (::recv(peer_, sync, sizeof sync, MSG_WAITALL) != sizeof sync) {
                return;
            }
            const auto send_message = [this](const std::vector<std::uint32_t>& words) {
                (void)::send(peer_, words.data(), words.size() * 4, MSG_NOSIGNAL);
            };
            if (c.chatter_millis == 0) {
                return;
            }
            const auto started = std::chrono::steady_clock::now();
            while (!stop && (c.chatter_millis < 0 || std::chrono::steady_clock::now() - started <
                                                         std::chrono::milliseconds(c.chatter_millis))) {
                // wl_display.delete_id of an id never used: read, and ignored.
                send_message(message(1, 1, 0xff0000));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (c.chatter_millis > 0) {
                send_message(message(sync[2], 0, 1)); // wl_callback.done
            }
        });
        const Exchange outcome = connection_->roundtrip(limits);
        stop = true;
        peer.join();
        EXPECT_EQ(outcome, c.expected);
    }
}

TEST_F(SilentPeer, ThePeerIsNamedByItsProcess) {
    // The socket pair's other end is this process.
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    EXPECT_EQ(connection_->peer_process_name(), name);
}

// A second stop signal ends an exchange with a compositor that does not answer; the
// close that follows must not wait for that compositor once more. In a child,
// since stop signals are process-wide, with its own socket pair, so that its
// close is the last one.
TEST(StopDuringAnExchangeDeathTest, TheCloseDoesNotWaitForTheSilentCompositor) {
    EXPECT_EXIT(
        {
            int ends[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
                std::_Exit(2);
            }
            test::ScopedEnvironment environment;
            environment.unset("WAYLAND_DISPLAY").set("WAYLAND_SOCKET", std::to_string(ends[0]));
            auto joined = WaylandConnection::connect_from_environment();
            if (!joined) {
                std::_Exit(2);
            }
            std::optional<WaylandConnection> connection(std::move(joined.value()));
            catch_stop_signals();
            // Two, held until the exchange's wait: the first alone would let
            // it run to its limit.
            std::raise(SIGTERM);
            std::raise(SIGINT);
            bool stopped = false;
            try {
                (void)connection->roundtrip(ExchangeLimits{60'000, 60'000});
            } catch (const StopRequested&) {
                stopped = true;
            }
            // The peer reads to the end of what we send; then a byte back
            // finds our side still reading only if the close waits for it.
            bool answer_taken = false;
            std::thread peer([&] {
                char sink[4096];
                while (::recv(ends[1], sink, sizeof sink, 0) > 0) {
                }
                answer_taken = ::send(ends[1], "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
            });
            connection.reset();
            peer.join();
            std::_Exit(stopped && !answer_taken ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace tavo
