// SPDX-License-Identifier: MIT
// The emulated convertible of the tablet-mode tests: the stub X11 desktop,
// its input devices in a umockdev testbed, and the daemon started on both
// with --tablet-mode-only and a hook that logs each turn.
#pragma once

#include "stub_desktop.hpp"
#include "switch_bed.hpp"
#include "test_support.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tavo {

/// The stub desktop with switches, and the daemon started on both.
struct Convertible {
    test::StubDesktop desktop;
    test::SwitchBed bed;
    std::filesystem::path hook_log = desktop.root() / "hooks.log";

    /// tavo --tablet-mode-only with `args`, seeing the testbed, with an
    /// after-hook that logs "<ORIENTATION> <PREV_ORIENTATION>", and folders
    /// for its control socket and lock as a session has them.
    [[nodiscard]] test::Command command(std::vector<std::string> args) const {
        args.insert(args.begin(),
                    {"--tablet-mode-only", "--hooks", "echo $ORIENTATION $PREV_ORIENTATION >>" + hook_log.string()});
        std::vector<std::string> env = bed.env();
        env.insert(env.end(), {"XDG_RUNTIME_DIR=" + desktop.runtime_dir().string(),
                               "XDG_STATE_HOME=" + (desktop.root() / "state").string()});
        return desktop.command(args, env);
    }
    /// tavoctl with `args`: its standard output, or its error after "error: ".
    [[nodiscard]] std::string tavoctl(const std::vector<std::string>& args) const {
        test::Command command{{TAVOCTL_BINARY}, {"XDG_RUNTIME_DIR=" + desktop.runtime_dir().string()}};
        command.argv.insert(command.argv.end(), args.begin(), args.end());
        const test::ProcessResult result = test::run_command(command);
        return result.exit_status == 0 ? result.out : "error: " + result.err;
    }
    [[nodiscard]] std::vector<std::string> hooks() const {
        std::vector<std::string> lines;
        std::ifstream in(hook_log);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    /// One switch, off; the screen turned left and the sensor saying right,
    /// so that both the turn to normal and any pass would show.
    void laptop_with_the_screen_left() {
        desktop.set_listing(test::xrandr_listing("left "));
        desktop.sensor().right();
        bed.add(9, false);
    }
    /// Waits until the xrandr rotations so far are exactly `expected`.
    [[nodiscard]] bool turned(const std::vector<std::string>& expected) const {
        return test::wait_until([&] { return desktop.rotations() == expected; });
    }
};

} // namespace tavo
