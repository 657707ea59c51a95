// SPDX-License-Identifier: MIT
#include "check/check.hpp"

#include "base/exit.hpp"
#include "base/settings.hpp"
#include "check/display_check.hpp"
#include "control/control_client.hpp"
#include "control/control_paths.hpp"
#include "sensors/sensor_check.hpp"
#include "tablet/hinge_posture.hpp"
#include "tablet/tablet_mode.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sys/stat.h>
#include <utility>

namespace tavo {

namespace {

// Each check here turns one concern of a planned run into CheckLine records, and run_check calls
// them in a fixed order, gathers their lines, prints them in one write and derives the exit status
// from them. A FatalError inside one concern becomes a line of that concern, so the others still
// report. The tablet check opens a source, hands it to tablet_source_line for a single reading,
// and words the result by whether --tablet-mode-only was given. The socket check works out the
// path a run would listen on and tries to connect there to find a daemon that is already running.
std::string mode_word(bool tablet) {
    return tablet ? "tablet" : "laptop";
}

/// The angle and the mode a run's first pass would take from it.
std::string angle_text(std::optional<float> degrees, const Settings& settings) {
    if (!degrees) {
        return "no angle now (a run keeps laptop mode until there is one)";
    }
    // A new posture for each call, so the mode rests on this one reading and no earlier mode is
    // carried over.
    HingePosture posture(settings.hinge_enter_degrees, settings.hinge_exit_degrees);
    posture.update(degrees);
    // Rounded for the text only: the posture was given the exact angle. With an enter angle of
    // 200, a reading of 200.4 prints as 200 degrees though it lies above the limit.
    return std::to_string(std::lround(*degrees)) + " degrees, " + mode_word(posture.tablet()) + " now";
}

/// What the opened source says now, read once.
CheckLine tablet_source_line(TabletSource& source, const Settings& settings) {
    CheckLine line{CheckVerdict::ok, "tablet mode", "", ""};
    // source.kind is the source that was opened, so with auto the text names the outcome of the
    // choice, not the word auto alone.
    const std::string chosen = settings.tablet_mode_source == TabletModeSource::automatic
                                   ? "auto chooses " + std::string(tablet_mode_source_name(source.kind))
                                   : "source " + std::string(tablet_mode_source_name(source.kind));
    try {
        switch (source.kind) {
        case TabletModeSource::tablet_switch:
            line.found = chosen + ": the tablet-mode switch says " + mode_word(source.switches->tablet()) + " now";
            break;
        case TabletModeSource::hinge:
            line.found = chosen + ": the hinge sensor " + source.hinge->channel().folder + " (" +
                         source.hinge->channel().name + "): " + angle_text(source.hinge->read_degrees(), settings);
            break;
        case TabletModeSource::pair:
            line.found = chosen + ": the display's and the base's accelerometers: " +
                         angle_text(source.pair->read_degrees(), settings);
            // Added after the angle's text, which may just have said tablet: the closed lid has
            // the last word on the mode.
            if (source.lids && source.lids->any_on()) {
                line.found += "; the lid is closed: laptop now";
            }
            break;
        // Nothing is read for these two, so the line stays ok.
        case TabletModeSource::manual:
        case TabletModeSource::automatic: line.found = chosen + ": laptop until tavoctl tablet on says tablet"; break;
        }
    } catch (const FatalError& error) {
        // An unreadable source is a failure only when the option makes the run depend on it;
        // otherwise it is worth a warning.
        line.verdict = settings.tablet_mode_only ? CheckVerdict::fail : CheckVerdict::warning;
        // Replaces the whole text, since the pair case may have set it before the lid was read.
        line.found = chosen + ", which cannot be read: " + error.what();
        line.todo = "--tablet-mode-source manual takes the mode from tavoctl tablet on|off";
    }
    return line;
}

} // namespace

std::vector<CheckLine> check_tablet_mode(const Settings& settings, const InputPaths& paths) {
    // As a --oneshot run opens it: the switches' folder is not followed.
    Settings once = settings;
    once.oneshot = true;
    auto source = open_tablet_source(once, paths);
    std::vector<CheckLine> lines;
    if (!source) {
        CheckLine line{settings.tablet_mode_only ? CheckVerdict::fail : CheckVerdict::ok, "tablet mode", source.error(),
                       ""};
        // The hint may end in the way out that the line's try gives.
        std::string hint = source.error_text().hint;
        // Without that ending find gives npos and substr keeps the whole hint; with it, "A;
        // --tablet-mode-source manual ..." is cut to "A".
        hint = hint.substr(0, hint.find("; --tablet-mode-source manual"));
        if (!hint.empty()) {
            line.found += "; " + hint;
        }
        // The first case that fits decides the advice. The missing right to read a switch is
        // recognised by the opening words of the error text, so a change of that wording must be
        // made here too, or the general advice is given instead.
        if (!settings.tablet_mode_only) {
            // Information only: without the option nothing asks for a source.
            line.found = "not asked for (--tablet-mode-only); " + line.found;
        } else if (source.error().starts_with("No readable tablet-mode switch")) {
            // The switch is there: what is missing is the right to read it.
            line.todo = "tavo's udev rule 70-tavo-tablet-switch.rules opens switches to the seat's user; then sudo "
                        "udevadm trigger --subsystem-match=input";
        } else {
            line.todo = "--tablet-mode-source manual takes the mode from tavoctl tablet on|off";
        }
        lines.push_back(std::move(line));
        return lines;
    }
    CheckLine line = tablet_source_line(source.value(), settings);
    // Only an ok line gets the prefix; a warning about a source that cannot be read keeps its own
    // opening.
    if (!settings.tablet_mode_only && line.verdict == CheckVerdict::ok) {
        line.found = "not asked for (--tablet-mode-only); " + line.found;
    }
    lines.push_back(std::move(line));
    return lines;
}

std::vector<CheckLine> check_control_socket(const Settings& settings, const char* runtime_dir) {
    const std::string concern = "control socket";
    const auto folder = control_folder(runtime_dir, false, true);
    if (!folder) {
        // A run goes on without control: tavoctl and the remembered lock do not work.
        return {{CheckVerdict::warning, concern, "tavo would run without it (no tavoctl, no lock): " + folder.error(),
                 "start tavo in your session, where XDG_RUNTIME_DIR is your own folder with mode 0700"}};
    }
    // A std::string must not be built from null, and run_check passes getenv's result, which is
    // null when the variable is unset. That case has to have ended in the return above.
    const std::string runtime(runtime_dir);
    struct stat info {};
    std::string owner;
    // When stat fails, owner stays empty and the line goes without it.
    if (::stat(runtime.c_str(), &info) == 0) {
        char mode[8];
        // The mask drops the file type and keeps the permission and special bits: 040700 prints as
        // 0700. Four digits and the terminating zero fit in the buffer.
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        owner = " (user " + std::to_string(info.st_uid) + ", mode " + mode + ")";
    }
    const auto path = control_socket_path(folder.value().path, settings.display);
    if (!path) {
        return {{CheckVerdict::warning, concern, "tavo would run without it: " + path.error(),
                 "a shorter XDG_RUNTIME_DIR or --display"}};
    }
    const std::string found = "XDG_RUNTIME_DIR " + runtime + owner + ": tavo would listen on " + path.value();
    const auto connected = ControlConnection::connect(path.value(), std::chrono::seconds(1));
    // Both layers must hold: the attempt gave no error, and it gave a connection. Anything else
    // counts as no daemon listening, and the line below is ok.
    if (connected && connected.value()) {
        return {{CheckVerdict::fail, concern,
                 found + ", where a tavo for display " + settings.display + " runs already",
                 "tavoctl status asks it; stop it before starting another"}};
    }
    return {{CheckVerdict::ok, concern, found, ""}};
}

Expected<int> run_check(const Settings& settings, const StandardStreams& streams, ProcessRunner& runner) {
    // The order here is the order of the printed lines. The lambdas capture by reference, so they
    // may be called only while run_check's arguments live; the name is used only when a check
    // throws.
    const std::pair<const char*, std::function<std::vector<CheckLine>()>> concerns[] = {
        {"accelerometer", [&] { return check_accelerometer(settings); }},
        {"display system", [&] { return check_display(settings, runner); }},
        {"tablet mode", [&] { return check_tablet_mode(settings); }},
        {"control socket", [&] { return check_control_socket(settings, std::getenv("XDG_RUNTIME_DIR")); }},
    };
    std::vector<CheckLine> lines;
    for (const auto& [concern, check] : concerns) {
        // What would end a run (a path that is not UTF-8) ends only its
        // concern's lines here: the others are still worth telling.
        try {
            // Appended only after the check has returned, so one that throws half-way leaves none
            // of its lines, just the one made in the catch.
            const std::vector<CheckLine> part = check();
            lines.insert(lines.end(), part.begin(), part.end());
        } catch (const FatalError& error) {
            lines.push_back(
                {CheckVerdict::fail, concern, error.what(), "mend what it names: a run would end with it, status 101"});
        }
    }
    // Lines that could not be written outrank the verdict: the caller gets the error text instead
    // of a status.
    if (const auto failure = write_standard_output(streams, check_text(lines))) {
        return *failure;
    }
    return any_failed(lines) ? exit_startup_error : exit_success;
}

} // namespace tavo
