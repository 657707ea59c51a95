// SPDX-License-Identifier: MIT
// The soak: the daemon with --sleep 0 runs a bounded number of passes (3,000
// here; scripts/soak asks for 200,000 through TAVO_SOAK_PASSES) while the
// test keeps tilting the fake sensor a quarter turn at a time. Between
// rotations its resident memory, its open descriptors and its child
// processes must stay as they were after the first full turn, and every tilt
// must show up as exactly one rotation in what the peers recorded.
#include "compositor_requests.hpp"
#include "stub_desktop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <poll.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tavo {
namespace {

using test::RunningProcess;

// AddressSanitizer keeps freed memory in quarantine, so a sanitized daemon's
// resident memory grows with every rotation by design; only the other checks
// mean anything there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool memory_is_meaningful = false;
#else
constexpr bool memory_is_meaningful = true;
#endif

std::uint64_t passes_wanted() {
    const char* text = std::getenv("TAVO_SOAK_PASSES");
    return text != nullptr && *text != '\0' ? std::stoull(text) : 3000;
}

/// Counts the daemon's passes as they happen: each pass opens the x axis
/// file once, and inotify reports every open in the sensor's folder. If the
/// kernel's event queue overflows the count falls behind, so it is a lower
/// bound, which is all a bounded run needs.
class PassCounter {
public:
    explicit PassCounter(const fs::path& device_dir) : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        if (fd_ < 0 || inotify_add_watch(fd_, device_dir.c_str(), IN_OPEN) < 0) {
            throw std::runtime_error("inotify on " + device_dir.string());
        }
        reader_ = std::thread([this] { read_events(); });
    }
    ~PassCounter() {
        stop_ = true;
        reader_.join();
        ::close(fd_);
    }
    PassCounter(const PassCounter&) = delete;
    PassCounter& operator=(const PassCounter&) = delete;

    [[nodiscard]] std::uint64_t passes() const { return passes_; }
    /// Waits until `more` passes beyond the current count have run.
    bool wait_for_more(std::uint64_t more) const {
        const std::uint64_t target = passes_ + more;
        return test::wait_until([&] { return passes_ >= target; }, std::chrono::seconds(60));
    }

private:
    void read_events() {
        alignas(inotify_event) char buffer[1 << 16];
        pollfd watched{fd_, POLLIN, 0};
        while (!stop_) {
            if (::poll(&watched, 1, 20) <= 0) {
                continue;
            }
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && std::string_view(event->name) == "in_accel_x_raw") {
                    ++passes_;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    int fd_;
    std::atomic<std::uint64_t> passes_{0};
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

/// One quarter turn after another: left, inverted, right, normal, ... Each
/// tilt changes one posture into its neighbour, so a pass that reads the
/// three files while they are being rewritten sees a point that fits no row
/// and keeps the previous choice: no rotation can come from a half-written
/// sample.
constexpr const char* turn_order[] = {"left", "inverted", "right", "normal"};

struct Sample {
    long rss_kib;
    std::vector<std::string> descriptors; ///< "<fd> <target>"
    std::vector<int> children;
};

/// The daemon's state. An axis file that a pass holds open at that moment,
/// or closes while we look, is left out of the descriptors.
Sample sample(pid_t pid, const fs::path& device_dir) {
    std::vector<std::string> descriptors;
    for (const int fd : test::descriptors_of(pid)) {
        std::error_code gone;
        const fs::path target = fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), gone);
        if (!gone && target.parent_path() != device_dir) {
            descriptors.push_back(std::to_string(fd) + " " + target.string());
        }
    }
    return {test::status_kib(pid, "VmRSS"), descriptors, test::children_of(pid)};
}

/// Drives the soak. `rotations_seen` reads back what the peer recorded, as
/// the words of the rows applied so far.
void soak(RunningProcess& daemon, const test::FakeSensor& sensor,
          const std::function<std::vector<std::string>()>& rotations_seen, const char* peer) {
    const std::uint64_t wanted = passes_wanted();
    const std::uint64_t tilts = std::clamp<std::uint64_t>(wanted / 500, 8, 400);
    const std::uint64_t passes_between = wanted / tilts;
    PassCounter counter(sensor.device_dir());
    ASSERT_TRUE(counter.wait_for_more(passes_between));

    std::vector<std::string> tilted;
    std::optional<Sample> baseline;
    long highest_rss = 0;
    for (std::uint64_t i = 0; i < tilts; ++i) {
        tilted.emplace_back(turn_order[i % 4]);
        sensor.hold(tilted.back());
        ASSERT_TRUE(
            test::wait_until([&] { return rotations_seen().size() >= tilted.size(); }, std::chrono::seconds(30)))
            << "tilt " << i + 1 << " to " << tilted.back() << " never reached the " << peer;
        // Passes running again mean the rotation, children and all, is over.
        ASSERT_TRUE(counter.wait_for_more(passes_between)) << "the daemon stopped passing";
        const Sample now = sample(daemon.pid(), sensor.device_dir());
        ASSERT_GT(now.rss_kib, 0) << "the daemon is gone: " << daemon.err_so_far();
        EXPECT_EQ(now.children, std::vector<int>{}) << "after tilt " << i + 1;
        if (i == 3) {
            baseline = now; // after one full turn every code path has run once
        } else if (baseline) {
            EXPECT_EQ(now.descriptors, baseline->descriptors) << "after tilt " << i + 1;
            highest_rss = std::max(highest_rss, now.rss_kib);
        }
    }
    EXPECT_EQ(rotations_seen(), tilted);
    // No growth: a page or two of slack for the allocator's bookkeeping of
    // the rotations' short-lived argument lists, nothing that grows per pass.
    if (memory_is_meaningful) {
        EXPECT_LE(highest_rss, baseline->rss_kib + 8) << "resident memory grew";
    }
    std::cout << "soak on the " << peer << ": " << counter.passes() << " passes, " << tilted.size()
              << " rotations; VmRSS " << baseline->rss_kib << " KiB after one turn, at most " << highest_rss
              << " KiB later; " << baseline->descriptors.size() << " descriptors throughout\n";
}

TEST(Soak, X11StubsKeepMemoryDescriptorsAndChildrenFlat) {
    test::StubDesktop desktop;
    RunningProcess daemon(desktop.command({"--sleep", "0"}));
    soak(
        daemon, desktop.sensor(), [&] { return desktop.rotations(); }, "X11 stubs");
    daemon.send_signal(SIGKILL);
    const auto result = daemon.wait();
    EXPECT_EQ(result.signal, SIGKILL) << result.err; // it was still running, not ended by a failure
    EXPECT_EQ(result.err, "");
}

TEST(Soak, TestCompositorKeepsMemoryDescriptorsAndChildrenFlat) {
    const test::StubDesktop desktop(test::Pidof::nothing);
    test::TestCompositor compositor(test::one_head(), desktop.wayland_socket());
    RunningProcess daemon(desktop.command({"--sleep", "0"}, {desktop.wayland_display()}));
    const auto rotations = [&] {
        static const std::map<std::string, std::string> words{
            {"0", "normal"}, {"1", "left"}, {"2", "inverted"}, {"3", "right"}};
        std::vector<std::string> seen;
        const std::string& prefix = test::set_transform_request;
        for (const auto& line : compositor.requests()) {
            if (line.rfind(prefix, 0) == 0) {
                seen.push_back(words.at(line.substr(prefix.size())));
            }
        }
        return seen;
    };
    soak(daemon, desktop.sensor(), rotations, "test compositor");
    daemon.send_signal(SIGKILL);
    const auto result = daemon.wait();
    EXPECT_EQ(result.signal, SIGKILL) << result.err;
    EXPECT_EQ(result.err, "");
}

} // namespace
} // namespace tavo
