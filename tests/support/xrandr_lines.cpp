// SPDX-License-Identifier: MIT
#include "xrandr_lines.hpp"

#include <map>

namespace tavo::test {

// The caller supplies the space after the rotation word, because the list follows it directly:
// "left " gives "1920x1080+0+0 left (normal left ...", and an empty word leaves a single space.
std::string xrandr_panel_line(const std::string& display, const std::string& rotation_word, bool primary) {
    return display + " connected " + (primary ? "primary " : "") + "1920x1080+0+0 " + rotation_word + xrandr_rotations +
           " 309mm x 174mm";
}

std::string xrandr_disconnected_line(const std::string& display) {
    return display + " disconnected " + xrandr_rotations;
}

std::string xrandr_listing(const std::string& rotation_word, const std::string& display) {
    // The name eDP-10 begins with the default display name eDP-1 and its line comes first, so a
    // reader that matches by prefix would take "inverted" for the panel's rotation.
    return "Screen 0: minimum 320 x 200, current 1920 x 1080, maximum 16384 x 16384\n" +
           xrandr_panel_line("eDP-10", "inverted ", false) + "\n" + xrandr_panel_line(display, rotation_word) +
           "\n"
           "   1920x1080     60.01*+  59.97    59.96    59.93\n" +
           xrandr_disconnected_line("DP-1.2") + "\n";
}

std::vector<std::string> xinput_set_prop(const std::string& device, const std::string& row) {
    static const std::map<std::string, std::vector<std::string>> matrices{
        {"normal", {"1", "0", "0", "0", "1", "0", "0", "0", "1"}},
        {"inverted", {"-1", "0", "1", "0", "-1", "1", "0", "0", "1"}},
        {"right", {"0", "1", "0", "-1", "0", "1", "0", "0", "1"}},
        {"left", {"0", "-1", "1", "1", "0", "0", "0", "0", "1"}},
    };
    std::vector<std::string> argv{"xinput", "set-prop", device, "Coordinate Transformation Matrix"};
    // A row name outside the four in the table makes at() throw std::out_of_range.
    argv.insert(argv.end(), matrices.at(row).begin(), matrices.at(row).end());
    return argv;
}

} // namespace tavo::test
