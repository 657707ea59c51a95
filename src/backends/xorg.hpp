// SPDX-License-Identifier: MIT
// The X11 backend: turns the screen with xrandr, the touchscreens with xinput,
// and reads the rotation from xrandr's listing of outputs.
#pragma once

#include "backends/display_backend.hpp"
#include "base/process.hpp"

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tavo {

/// The DisplayBackend of an X11 desktop. Holds only names; talks to the X
/// server through the xrandr and xinput programs. The runner must outlive it.
class XorgBackend final : public DisplayBackend {
public:
    /// `touchscreens` are X input device names (--touchscreen); when it is
    /// empty, `built_in` names the kernel's built-in touchscreens and pens,
    /// whose X input devices are looked up at every turn (x_devices_of).
    XorgBackend(ProcessRunner& runner, std::vector<std::string> touchscreens, std::string display,
                std::vector<std::string> built_in = {});

    /// Runs `xrandr -o <name>`, then `xinput set-prop <device> "Coordinate
    /// Transformation Matrix" <nine values>` per touchscreen, each captured
    /// and waited for. Without named touchscreens, the devices are those of
    /// `xinput list --name-only` that belong to a built-in one; a listing
    /// that fails is a warning, once until one succeeds, and turns none. An xrandr that fails is a TurnFailure (with
    /// its status and first line of standard error), and no xinput runs; an xinput that fails is a warning on standard
    /// error, once until that touchscreen follows a turn again. A program that cannot be started or waited for throws
    /// FatalError.
    TurnFailure apply_orientation(Orientation orientation) override;

    /// Runs `xrandr` and reads the rotation of `display` from its listing. An
    /// xrandr that fails is an error text with its status and first line of
    /// standard error. Throws FatalError when xrandr cannot be run or its
    /// output is not UTF-8.
    Expected<Transform> read_orientation() override;

    [[nodiscard]] std::string_view kind() const override { return "x11"; }

    /// The connected outputs of an `xrandr` listing; none when xrandr fails.
    /// Throws FatalError when xrandr cannot be run.
    [[nodiscard]] std::vector<std::string> output_names() override;

    /// The --touchscreen names, else the X input devices of the built-in
    /// ones, listed now as a turn lists them.
    [[nodiscard]] std::vector<std::string> turned_input() override {
        return touchscreens_.empty() ? found_devices() : touchscreens_;
    }

private:
    /// Each named touchscreen's matrix for `row`; a failure is a warning.
    void turn_touchscreens(Orientation orientation);

    ProcessRunner& runner_;
    /// The X input devices of the built-in ones, listed now.
    std::vector<std::string> found_devices();

    std::vector<std::string> touchscreens_;
    std::string display_;
    std::vector<std::string> built_in_;
    bool warned_listing_ = false;
    std::set<std::string> warned_touchscreens_;
};

/// The pattern that finds `display`'s line in the listing: the name with its
/// regular-expression characters escaped, " connected", and one capturing
/// group for the rotation word.
std::string xrandr_line_pattern(std::string_view display);

/// The rotation of `display` in an xrandr listing: the first matching line
/// decides (0 when it has no rotation word); the fixed error text when no
/// line matches, and an error text when PCRE2 will not compile the pattern
/// (a name that is not UTF-8), each with a hint of what the listing has
/// (the outputs it names, or the display as disconnected or without rotation
/// support). Throws FatalError for a listing that is not UTF-8.
Expected<Transform> rotation_from_listing(std::string_view listing, std::string_view display);

} // namespace tavo
