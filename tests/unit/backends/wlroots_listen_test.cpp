// SPDX-License-Identifier: MIT
// The Wayland backend between and during turns, against the test compositor:
// events read as they come, the time limit on every exchange, a turn whose
// configuration is never answered, and head records that follow hotplug.
#include "backends/wlroots.hpp"

#include "base/exit.hpp"
#include "test_compositor.hpp"
#include "test_support.hpp"
#include "wait/wait_set.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

namespace tavo {
namespace {

using test::CompositorSetup;
using test::TestCompositor;
using testing::Contains;
using testing::HasSubstr;

class WlrootsListening : public testing::Test {
protected:
    WlrootsListening() { environment_.unset("WAYLAND_SOCKET").unset("XDG_RUNTIME_DIR"); }

    TestCompositor& start(std::vector<test::AnnouncedOutput> heads = {{"eDP-1", true, 0}}) {
        CompositorSetup setup;
        setup.heads = std::move(heads);
        compositor_.emplace(std::move(setup), dir_ / "wayland-test");
        environment_.set("WAYLAND_DISPLAY", compositor_->socket_path().string());
        return *compositor_;
    }

    static WlrootsBackend connect() {
        auto backend = WlrootsBackend::connect("eDP-1");
        if (!backend) {
            throw std::runtime_error("connect failed: " + backend.error());
        }
        return std::move(backend.value());
    }

    test::ScopedEnvironment environment_;
    test::TempDir dir_;
    std::optional<TestCompositor> compositor_;
};

TEST_F(WlrootsListening, EventsAreReadAsTheyComeSoAFloodDoesNotDropTheConnection) {
    auto& compositor = start();
    auto backend = connect();
    WaitSet waits;
    backend.listen(waits);
    // Another client's 5,000 output changes while the daemon waits between
    // turns; a client that read nothing meanwhile would be dropped when its
    // socket filled.
    std::atomic<bool> flooded = false;
    std::thread other_client([&] {
        compositor.flood("eDP-1", 5000);
        flooded = true;
    });
    while (!flooded) {
        waits.wait(MonotonicTime::after_millis(10), nullptr);
    }
    other_client.join();
    EXPECT_EQ(backend.apply_orientation(Orientation::left), std::nullopt);
    EXPECT_EQ(compositor.transform_of("eDP-1"), 1);
    // The configuration quoted the serial of the latest change.
    EXPECT_THAT(compositor.requests(), Contains("zwlr_output_manager_v1#1.create_configuration 5001"));
}

TEST_F(WlrootsListening, AHangUpEndsTheWaitWithTheReadFailure) {
    auto& compositor = start();
    auto backend = connect();
    WaitSet waits;
    backend.listen(waits);
    compositor.close_clients();
    try {
        for (int round = 0; round < 100; ++round) {
            waits.wait(MonotonicTime::after_millis(100), nullptr);
        }
        ADD_FAILURE() << "the hang-up went unnoticed";
    } catch (const FatalError& error) {
        EXPECT_STREQ(error.what(), "Failed to read display changes.: Broken pipe");
    }
}

TEST_F(WlrootsListening, AMuteCompositorIsAStartUpErrorWithinTheLimit) {
    auto& compositor = start();
    // It accepts (the kernel does that) and never answers.
    compositor.freeze();
    const auto backend = WlrootsBackend::connect("eDP-1");
    compositor.thaw();
    ASSERT_FALSE(backend);
    EXPECT_EQ(backend.error(),
              "Failed to communicate with the wayland socket: the compositor did not answer within 5 s");
}

TEST_F(WlrootsListening, AConfigurationNeverAnsweredIsAFailedTurnAndIsDestroyed) {
    auto& compositor = start();
    auto backend = connect();
    compositor.set_verdict(test::Verdict::never);
    compositor.clear_requests();
    EXPECT_EQ(backend.apply_orientation(Orientation::left),
              "the compositor did not answer the turn of eDP-1 to 270 within 5 s");
    // Once answered, the turn goes through: nothing of the first one lingers.
    compositor.set_verdict(test::Verdict::succeeded);
    EXPECT_EQ(backend.apply_orientation(Orientation::left), std::nullopt);
    (void)backend.read_orientation(); // the compositor has read everything
    const auto requests = compositor.requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "zwlr_output_configuration_v1.apply"), 2);
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "zwlr_output_configuration_v1.destroy"), 2);
    EXPECT_EQ(compositor.transform_of("eDP-1"), 1);
}

TEST_F(WlrootsListening, AFrozenCompositorEndsATurnWithinTheLimit) {
    auto& compositor = start();
    auto backend = connect();
    compositor.freeze();
    try {
        (void)backend.apply_orientation(Orientation::left);
        ADD_FAILURE() << "no FatalError";
    } catch (const FatalError& error) {
        EXPECT_STREQ(error.what(), "Failed to read display changes.: the compositor did not answer within 5 s");
    }
    compositor.thaw();
}

TEST_F(WlrootsListening, TheRepluggedTargetIsTheOneTurnedAndRecordsStayBounded) {
    auto& compositor = start({{"eDP-1", true, 0}, {"HDMI-A-1", true, 0}});
    auto backend = connect();
    WaitSet waits;
    backend.listen(waits);
    for (int cycle = 0; cycle < 200; ++cycle) {
        compositor.replug("eDP-1");
        // A roundtrip: everything the replug sent has been read.
        ASSERT_EQ(backend.read_orientation().value(), 0U);
    }
    // Every finished head was released (the roundtrip above sent the last
    // releases before its sync): the client holds the two heads the
    // compositor has, not 202.
    ASSERT_EQ(backend.read_orientation().value(), 0U);
    EXPECT_EQ(compositor.live_head_resources(), 2U);
    compositor.clear_requests();
    // Unplugged, there is no target to turn; plugged in again, the new head
    // is the one named and turned.
    compositor.remove_head("eDP-1");
    EXPECT_EQ(backend.apply_orientation(Orientation::right), "the compositor has no output eDP-1 to turn");
    compositor.add_head({"eDP-1", true, 2});
    EXPECT_EQ(backend.read_orientation().value(), 2U) << "the new head's transform counts";
    EXPECT_EQ(backend.apply_orientation(Orientation::right), std::nullopt);
    EXPECT_EQ(compositor.transform_of("eDP-1"), 3);
    EXPECT_THAT(compositor.requests(), Contains("zwlr_output_configuration_v1.enable_head eDP-1"));
    ASSERT_EQ(backend.read_orientation().value(), 3U);
    EXPECT_EQ(compositor.live_head_resources(), 2U);
}

} // namespace
} // namespace tavo
