// SPDX-License-Identifier: MIT
// The command line as a user meets it: the built binary, a clean environment.
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace tavo {
namespace {

using test::Command;
using test::ProcessResult;
using test::run_command;

// Callers pass only the options: the binary's path goes in front as argv[0], into this function's
// own copy of the list. PATH is the one variable handed over, so a case that needs another must
// build its own Command.
ProcessResult run_tavo(std::vector<std::string> args) {
    args.insert(args.begin(), TAVO_BINARY);
    return run_command(Command{args, {"PATH=/usr/bin:/bin"}});
}

TEST(CommandLineProcess, VersionOnStandardOutput) {
    // Version wins over the rest of the line. "9,81" alone ends a run with status 1 (see
    // BadNormalizationFactorIsAStartupError), yet beside -V it must give status 0 and an empty
    // standard error. The last case has the option second, after one that would otherwise ask for
    // a run.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--version"}, {"-V"}, {"-V", "-n", "9,81"}, {"--oneshot", "--version"}}) {
        const ProcessResult result = run_tavo(args);
        EXPECT_EQ(result.exit_status, 0);
        // Compared whole, so this string has to change together with the program's version.
        EXPECT_EQ(result.out, "tavo 1.0.1\n");
        EXPECT_EQ(result.err, "");
    }
}

TEST(CommandLineProcess, HelpAndVersionFailWhenTheirTextCannotBeWritten) {
    // Each redirection is shell text and each cause the system's error message for the write that
    // fails: ENOSPC from /dev/full, EBADF for the closed descriptor.
    const struct {
        const char* redirection;
        const char* cause;
    } cases[] = {
        {">/dev/full", "No space left on device"},
        {">&-", "Bad file descriptor"}, // closed, and given /dev/null at start
    };
    for (const auto& c : cases) {
        for (const char* option : {"--version", "--help"}) {
            // Bash hands the words after the script to it as $0 and $1, so the first case runs
            // exec "$0" "$1" >/dev/full with the binary and --version. The redirection is joined
            // to the script because the shell would not interpret it in an argument. With exec the
            // binary replaces the shell, and the status seen is its own.
            const ProcessResult result = run_command(
                Command{{"/bin/bash", "-c", std::string("exec \"$0\" \"$1\" ") + c.redirection, TAVO_BINARY, option},
                        {"PATH=/usr/bin:/bin"}});
            EXPECT_EQ(result.exit_status, 1) << option << c.redirection;
            EXPECT_EQ(result.err, std::string("Error: \"Unable to write to standard output: ") + c.cause + "\"\n")
                << option << c.redirection;
        }
    }
}

TEST(CommandLineProcess, HelpListsEveryOptionWithItsText) {
    const ProcessResult result = run_tavo({"--help"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    // Each string is searched for on its own, so the order and layout of the help may change, but
    // spelling and case must match exactly.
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
                                 "--tablet-mode-only",
                                 "--orientations",
                                 "--home",
                                 "Set sleep millis",
                                 "Set Display Device",
                                 "Displays tavo version",
                                 "Disable keyboard for tablet modes (Sway only)",
                                 "--list-touch",
                                 "--tablet-mode-hooks",
                                 "--laptop-mode-hooks",
                                 "/sys/bus/iio/devices/iio:device*",
                                 "Comma-seperated."}) {
        EXPECT_NE(result.out.find(expected), std::string::npos) << expected << "\n" << result.out;
    }
    // The short -h belongs to --hooks, so help has its long form only.
    EXPECT_EQ(result.out.find("-h,--help"), std::string::npos);
    // No one model's touchscreen is the default any more.
    EXPECT_EQ(result.out.find("ELAN0732"), std::string::npos);
}

TEST(CommandLineProcess, TheTabletModeOptionsAloneAreToldTheyNeedTheMode) {
    // The option under test must come first in each list, since the expected message is built from
    // args[0].
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--home", "left"}, {"--hinge-angles", "200,160"}, {"--tablet-mode-source", "hinge"}}) {
        const ProcessResult result = run_tavo(args);
        EXPECT_EQ(result.exit_status, 2) << args[0];
        EXPECT_EQ(result.err, args[0] + " requires --tablet-mode-only\nRun with --help for more information.\n");
    }
}

TEST(CommandLineProcess, ParseErrorsGoToStandardErrorWithStatusTwo) {
    // In turn: an unknown option, a repeated flag, a value that is refused, two options without
    // their value (-h is --hooks), an option where the hook's value belongs, and a stray word.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--bogus"}, {"-O", "-O"}, {"--invert-xy", "xx"}, {"-h"}, {"--sleep"}, {"--hooks", "-O"}, {"extra"}}) {
        const ProcessResult result = run_tavo(args);
        EXPECT_EQ(result.exit_status, 2) << testing::PrintToString(args);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err, "") << testing::PrintToString(args);
    }
}

TEST(CommandLineProcess, BadNormalizationFactorIsAStartupError) {
    // The comma makes the number invalid, but the command line itself parses: hence status 1 and
    // the quoted Error form, not the status 2 of a parse error.
    const ProcessResult result = run_tavo({"-n", "9,81"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error: \"The argument 'normalization-factor' is no valid float literal\"\n");
}

} // namespace
} // namespace tavo
