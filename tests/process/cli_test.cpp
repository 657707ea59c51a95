// The command line as a user meets it: the built binary, a clean environment.
#include "test_support.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tavo {
namespace {

using test::Command;
using test::ProcessResult;
using test::run_command;

ProcessResult run_tavo(std::vector<std::string> args) {
    args.insert(args.begin(), TAVO_BINARY);
    return run_command(Command{args, {"PATH=/usr/bin:/bin"}});
}

TEST(CommandLineProcess, VersionOnStandardOutput) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--version"}, {"-V"}, {"-V", "-n", "9,81"}, {"--oneshot", "--version"}}) {
        const ProcessResult result = run_tavo(args);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.out, "tavo 1.0.1\n");
        EXPECT_EQ(result.err, "");
    }
}

TEST(CommandLineProcess, HelpListsEveryOptionWithItsText) {
    const ProcessResult result = run_tavo({"--help"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    for (const char* expected : {"--help",
                                 "-O,--oneshot",
                                 "-s,--sleep",
                                 "SLEEP",
                                 "--device",
                                 "DEVICE",
                                 "-d,--display",
                                 "-i,--touchscreen",
                                 "TOUCHSCREEN",
                                 "-t,--threshold",
                                 "-X,--invert-x",
                                 "-Y,--invert-y",
                                 "-Z,--invert-z",
                                 "--invert-xy",
                                 "XY",
                                 "-n,--normalization-factor",
                                 "NORMALIZATION_FACTOR",
                                 "-k,--disable-keyboard",
                                 "-V,--version",
                                 "-b,--beforehooks",
                                 "BEFOREHOOKS",
                                 "-h,--hooks",
                                 "HOOKS",
                                 "Set sleep millis",
                                 "Set Display Device",
                                 "Displays tavo version",
                                 "Disable keyboard for tablet modes (Sway only)",
                                 "ELAN0732:00 04F3:22E1",
                                 "/sys/bus/iio/devices/iio:device*",
                                 "Comma-seperated."}) {
        EXPECT_NE(result.out.find(expected), std::string::npos) << expected << "\n" << result.out;
    }
    EXPECT_EQ(result.out.find("-h,--help"), std::string::npos);
}

TEST(CommandLineProcess, ParseErrorsGoToStandardErrorWithStatusTwo) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--bogus"}, {"-O", "-O"}, {"--invert-xy", "xx"}, {"-h"}, {"--sleep"}, {"--hooks", "-O"}, {"extra"}}) {
        const ProcessResult result = run_tavo(args);
        EXPECT_EQ(result.exit_status, 2) << testing::PrintToString(args);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err, "") << testing::PrintToString(args);
    }
}

TEST(CommandLineProcess, BadNormalizationFactorIsAStartupError) {
    const ProcessResult result = run_tavo({"-n", "9,81"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error: \"The argument 'normalization-factor' is no valid float literal\"\n");
}

/// Start-up on an X11 desktop (stub pidof and xrandr), up to the sensor search.
class DiscoveryProcess : public testing::Test {
protected:
    DiscoveryProcess() {
        // Readable and searchable for the unprivileged user some tests run as.
        std::filesystem::permissions(tmp.path(), std::filesystem::perms::all, std::filesystem::perm_options::add);
        test::write_recording_stub(tmp / "bin", "pidof", tmp / "log", "1\n");
        test::write_recording_stub(
            tmp / "bin", "xrandr", tmp / "log",
            "eDP-1 connected primary 1920x1080+0+0 (normal left inverted right x axis y axis) 309mm x 174mm\n");
    }
    ProcessResult run_as(const std::vector<std::string>& prefix, const std::string& device) const {
        std::vector<std::string> argv = prefix;
        argv.insert(argv.end(), {TAVO_BINARY, "--oneshot", "--device", device});
        return run_command(Command{argv, {test::path_with(tmp / "bin")}});
    }

    test::TempDir tmp;
};

TEST_F(DiscoveryProcess, NoSensorIsAStartupError) {
    const ProcessResult result = run_as({}, (tmp / "iio:device*").string());
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "Error: \"Unknown Accelerometer Device\"\n");
    EXPECT_EQ(result.out, "");
}

TEST_F(DiscoveryProcess, UnlistableFolderIsReportedAndTheSearchGoesOn) {
    // root lists any folder, so the daemon runs as nobody here.
    const test::FakeSensor first(tmp / "sys", 0);
    const test::FakeSensor locked(tmp / "sys", 1);
    const test::FakeSensor last(tmp / "sys", 2);
    ASSERT_EQ(chmod(locked.device_dir().c_str(), 0311), 0);
    const ProcessResult result =
        run_as({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}, (tmp / "sys/iio:device*").string());
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "Unable to read directory " + locked.device_dir().string() + ": Permission denied\n");
}

TEST_F(DiscoveryProcess, BadPatternIsFatalAndNamesIt) {
    const ProcessResult result = run_as({}, (tmp / "iio:device[0").string());
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_NE(result.err.find("iio:device[0/in_accel_*_raw"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("unclosed '['"), std::string::npos) << result.err;
}

} // namespace
} // namespace tavo
