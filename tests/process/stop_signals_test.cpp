// A continuous run stopped by a signal still ends as that signal ends a
// process, on a backend with nothing to give back (X11 through stubs).
#include "test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

namespace tavo {
namespace {

using test::Command;
using test::FakeSensor;
using test::ProcessResult;
using test::read_invocations;
using test::RunningProcess;
using test::TempDir;
using test::wait_until;
using ::testing::ElementsAre;

TEST(StopSignalsProcess, AStoppedX11RunDiesOfTheSignalAndNeverRunsSwaymsg) {
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        const TempDir dir;
        const FakeSensor sensor(dir / "iio");
        const auto bin = dir / "bin";
        std::filesystem::create_directories(bin);
        test::write_recording_stub(bin, "pidof", dir / "pidof.log", "1\n");
        test::write_recording_stub(bin, "xrandr", dir / "xrandr.log",
                                   "eDP-1 connected primary 1920x1080+0+0 (normal left inverted right x axis y axis) "
                                   "309mm x 174mm\n");
        test::write_recording_stub(bin, "xinput", dir / "xinput.log");
        test::write_recording_stub(bin, "swaymsg", dir / "swaymsg.log", "[]");
        sensor.right();
        RunningProcess daemon(
            Command{{TAVO_BINARY, "--device", sensor.pattern(), "-s", "20", "-k"}, {test::path_with(bin)}});
        // The rotation shows the loop is running, with its handlers in place.
        ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(dir / "xinput.log"); })) << daemon.err_so_far();
        daemon.send_signal(signal_number);
        const ProcessResult result = daemon.wait();
        EXPECT_EQ(result.signal, signal_number);
        EXPECT_EQ(result.exit_status, std::nullopt);
        EXPECT_EQ(result.err, "");
        EXPECT_THAT(read_invocations(dir / "xrandr.log"),
                    ElementsAre(ElementsAre("xrandr"), ElementsAre("xrandr", "-o", "right")));
        EXPECT_FALSE(std::filesystem::exists(dir / "swaymsg.log"));
    }
}

} // namespace
} // namespace tavo
