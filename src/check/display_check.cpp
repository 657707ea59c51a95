// SPDX-License-Identifier: MIT
#include "check/display_check.hpp"

#include "backends/backend_selection.hpp"
#include "backends/wayland_connection.hpp"
#include "base/exit.hpp"
#include "base/orientation.hpp"
#include "base/text_rules.hpp"

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

namespace tavo {

namespace {

/// The program's path as posix_spawnp would find it in PATH; "" when none.
std::string program_on_path(const std::string& name) {
    // An unset PATH counts as not found; no default folders are tried.
    const char* path = std::getenv("PATH");
    if (path == nullptr) {
        return "";
    }
    // The split keeps empty pieces, and an empty entry in PATH means the current folder:
    // "/usr/bin::/bin" tries /usr/bin, then ".", then /bin. The first hit wins, so the order of
    // PATH is kept.
    for (const std::string_view folder : split(path, ':')) {
        const std::string candidate = (folder.empty() ? std::string(".") : std::string(folder)) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

/// Why the selection found no display system, and the one thing to try.
CheckLine no_display_line(const ErrorText& error) {
    CheckLine line{CheckVerdict::fail, "display system", error.text, ""};
    if (!error.hint.empty()) {
        line.found += " (" + error.hint + ")";
    }
    // The cases are told apart by phrases in the error text, so these must stay in step with the
    // messages that select_backend passes on.
    if (error.text.find("does not support wlr_output_management") != std::string::npos) {
        // Which compositor refused is worth a name: the user may not know.
        if (auto joined_again = WaylandConnection::connect_from_environment()) {
            // The new connection serves only to learn the name of the process at its other end.
            // When the connection or the name is not to be had, the line simply goes without it.
            if (const auto name = joined_again.value().peer_process_name()) {
                line.found += "; the compositor is " + *name;
            }
        }
        line.todo = "run tavo on a compositor that offers wlr-output-management (sway, labwc, river, Wayfire, "
                    "Hyprland, niri) or on X11; GNOME, KDE Plasma and weston turn their screens themselves, if at all";
    } else if (error.text.find("Could not connect") != std::string::npos) {
        line.todo = "run tavo in your desktop session, where WAYLAND_DISPLAY is set (or DISPLAY, with an X server)";
    } else {
        line.todo = "run tavo in your desktop session";
    }
    return line;
}

/// The X11 tools' line: xrandr turns the screen, xinput the touchscreens.
CheckLine x11_tools_line() {
    const std::string xrandr = program_on_path("xrandr");
    const std::string xinput = program_on_path("xinput");
    CheckLine line{CheckVerdict::ok, "x11 tools", "", ""};
    line.found = "xrandr " + (xrandr.empty() ? std::string("is not in PATH") : "is " + xrandr) + ", xinput " +
                 (xinput.empty() ? std::string("is not in PATH") : "is " + xinput);
    // A missing xrandr is tested first because it outweighs a missing xinput: with both gone the
    // text names both, but the verdict is fail and the advice is about xrandr. check_display ends
    // its report on that fail.
    if (xrandr.empty()) {
        line.verdict = CheckVerdict::fail;
        line.todo = "install x11-xserver-utils";
    } else if (xinput.empty()) {
        line.verdict = CheckVerdict::warning;
        line.todo = "install xinput, or touch will not follow the screen";
    }
    return line;
}

/// The X input devices a turn would set: the --touchscreen names, each
/// looked for in xinput's list, else the built-in ones found.
CheckLine x11_touch_line(const Settings& settings, DisplayBackend& backend, ProcessRunner& runner) {
    CheckLine line{CheckVerdict::ok, "touch and pen", "", ""};
    // Without --touchscreen the backend says which devices it would turn; with it, the given names
    // are taken as they are and only compared with xinput's list.
    if (settings.touchscreens.empty()) {
        const std::vector<std::string> devices = backend.turned_input();
        if (devices.empty()) {
            return {
                CheckVerdict::warning, "touch and pen",
                "no built-in touchscreen or pen that xinput lists (tavo --list-touch shows what the kernel reports)",
                "name the X input devices to turn with --touchscreen, as xinput list --name-only shows them"};
        }
        std::string found;
        for (const std::string& device : devices) {
            found += (found.empty() ? "" : ", ") + quote_error_text(device);
        }
        line.found = "tavo turns the built-in " + found + " with xinput";
        return line;
    }
    const ChildMessages messages{"Xinput list command failed to start", "Xinput list command failed to start"};
    CapturedRun listing;
    try {
        // A listing that cannot be had is only a warning, as touch is not needed to turn the
        // screen.
        listing = runner.capture_run({"xinput", "list", "--name-only"}, messages);
    } catch (const FatalError& error) {
        return {CheckVerdict::warning, "touch and pen", error.what(), "install xinput"};
    }
    // The names point into listing.output, which must stay unchanged as long as they are used. The
    // line feed at the end gives one empty last piece, which matches no real device name.
    const std::vector<std::string_view> names = split(listing.output, '\n');
    bool missing = false;
    std::string found;
    for (const std::string& device : settings.touchscreens) {
        // The whole line must match, case included: "Touch" is not found by a listed "Touch Pad".
        const bool listed = std::find(names.begin(), names.end(), device) != names.end();
        found += (found.empty() ? "" : ", ") + quote_error_text(device) + (listed ? " (listed)" : " (not listed)");
        // One unlisted name is enough for the warning, but the loop goes on so that the text
        // covers each name given.
        missing = missing || !listed;
    }
    line.found = "tavo turns --touchscreen " + found + " with xinput";
    if (missing) {
        line.verdict = CheckVerdict::warning;
        line.todo = "name each touchscreen and pen as xinput list --name-only shows it, with --touchscreen";
    }
    return line;
}

} // namespace

// The outer loop runs over the outputs, so their order decides and not that of the prefixes:
// HDMI-A-1, DSI-1, eDP-1 gives DSI-1.
std::string built_in_output(const std::vector<std::string>& outputs) {
    for (const std::string& name : outputs) {
        for (const std::string_view prefix : {"eDP-", "DSI-", "LVDS-"}) {
            // Searching backwards from position 0 can match only at the start, so this tests for a
            // prefix.
            if (name.rfind(prefix, 0) == 0) {
                return name;
            }
        }
    }
    // A single output is taken whatever its name, as there is no other to mean. With none, or with
    // several unknown names, the answer is "" and the caller must word its advice without a name.
    return outputs.size() == 1 ? outputs.front() : "";
}

// The name is compared exactly, case included ("Hyprland", but "wayfire"), since it is a process
// name, or "sway" as check_display passes it. An empty name means that it could not be read and
// falls through to the last return. The display's name goes into the advice as given.
CheckLine touch_recipe(const std::string& compositor, const std::string& display) {
    const std::string concern = "touch and pen";
    if (compositor == "sway") {
        return {CheckVerdict::ok, concern,
                "sway maps built-in touchscreens and pens to the screen itself; for a USB one add to its config: "
                "input type:touch map_to_output " +
                    display + " and input type:tablet_tool map_to_output " + display,
                ""};
    }
    if (compositor == "phoc" || compositor == "niri") {
        return {CheckVerdict::ok, concern, compositor + " turns touch and pen with the screen itself", ""};
    }
    if (compositor == "Hyprland") {
        // The hook's case turns the ORIENTATION label into a transform number from 0 to 3. The
        // pairs are crossed: 270 gives 1 and 90 gives 3, while wl_output.transform counts 1 as 90
        // degrees. The single quotes keep the shell that starts tavo from expanding $ORIENTATION
        // and $t before the hook runs.
        return {CheckVerdict::warning, concern, "Hyprland does not turn touch and pen with the screen",
                "start tavo from hyprland.conf with this hook: exec-once = tavo --display " + display +
                    " --hooks 'case $ORIENTATION in normal) t=0;; 270) t=1;; inverted) t=2;; 90) t=3;; esac; "
                    "hyprctl keyword input:touchdevice:transform $t; hyprctl keyword input:tablet:transform $t'"};
    }
    if (compositor == "labwc") {
        return {CheckVerdict::warning, concern, "labwc turns only the devices mapped to the screen",
                "add to ~/.config/labwc/rc.xml: <touch deviceName=\"NAME\" mapToOutput=\"" + display +
                    "\" /> <tablet mapToOutput=\"" + display + "\" />"};
    }
    if (compositor == "wayfire") {
        return {CheckVerdict::warning, concern, "wayfire turns only the devices mapped to the screen",
                "add to ~/.config/wayfire.ini for each device: [input-device:NAME] output = " + display};
    }
    if (compositor == "river") {
        return {CheckVerdict::warning, concern, "river turns only the devices mapped to the screen",
                "add to river's init for each device: riverctl input NAME map-to-output " + display};
    }
    return {CheckVerdict::warning, concern,
            "the compositor (" + (compositor.empty() ? std::string("its name cannot be read") : compositor) +
                ") is not one tavo knows: touch may not follow the screen",
            "map touch and pen to " + display + " in the compositor's settings"};
}

// Lines come in the order display system, X11 tools (X11 only), screen, touch and pen. A step the
// later ones need ends the list early when it fails: no backend, no xrandr, or a FatalError while
// the screen is read.
std::vector<CheckLine> check_display(const Settings& settings, ProcessRunner& runner) {
    std::string reason;
    auto selected = select_backend(settings, runner, &reason);
    if (!selected) {
        return {no_display_line(selected.error_text())};
    }
    // A reference into what selected holds, so selected must outlive each use of backend.
    DisplayBackend& backend = *selected.value();
    const bool x11 = backend.kind() == "x11";
    const std::optional<std::string> compositor = backend.compositor_name();
    std::vector<CheckLine> lines;
    std::string found = "tavo would use its " + std::string(backend.kind()) + " backend: " + reason;
    if (!x11) {
        found += "; the compositor is " + compositor.value_or("a process whose name cannot be read");
    }
    lines.push_back({CheckVerdict::ok, "display system", found, ""});
    if (x11) {
        lines.push_back(x11_tools_line());
        // Without xrandr there is no point in asking this backend about the screen, so the report
        // ends with the line that says what to install.
        if (lines.back().verdict == CheckVerdict::fail) {
            return lines;
        }
    }
    std::vector<std::string> outputs;
    // Optional because Expected has no default constructor and the value is assigned inside the
    // try. The catch returns, so it is set wherever it is read below.
    std::optional<Expected<Transform>> current;
    try {
        outputs = backend.output_names();
        // Two kinds of failure are kept apart: a throw ends the report, while an error text in the
        // result, such as for a display that is not there, is worded below together with the
        // outputs found.
        current = backend.read_orientation();
    } catch (const FatalError& error) {
        lines.push_back({CheckVerdict::fail, "screen", error.what(), "run tavo in your desktop session"});
        return lines;
    }
    const std::string listed = outputs.empty() ? "no outputs listed" : "outputs " + comma_list(outputs);
    if (current->has_value()) {
        const Transform transform = current->value();
        // The number is printed beside the word because four words cannot tell eight transforms
        // apart: 4 to 7 are the flipped ones.
        lines.push_back({CheckVerdict::ok, "screen",
                         listed + "; --display " + settings.display + " is turned " +
                             std::string(xrandr_word(shown_orientation(transform))) + " now (transform " +
                             std::to_string(transform) + ")",
                         ""});
    } else {
        CheckLine line{CheckVerdict::fail, "screen", listed + "; " + current->error(), ""};
        if (!current->error_text().hint.empty()) {
            line.found += " (" + current->error_text().hint + ")";
        }
        const std::string built_in = built_in_output(outputs);
        // Naming the display already in use would not help, so a concrete name is given only when
        // it differs: with --display eDP-1 and the single output DSI-1 the advice is "--display
        // DSI-1".
        line.todo = built_in.empty() || built_in == settings.display ? "give the built-in screen with --display"
                                                                     : "--display " + built_in;
        lines.push_back(std::move(line));
    }
    // Reached after a failed screen line too, so the user learns about touch in the same run.
    if (x11) {
        lines.push_back(x11_touch_line(settings, backend, runner));
    } else {
        // The sway backend settles the name by itself; with another backend the process name
        // decides, and a name that could not be read goes on as "".
        lines.push_back(touch_recipe(backend.kind() == "sway" ? "sway" : compositor.value_or(""), settings.display));
    }
    return lines;
}

} // namespace tavo
