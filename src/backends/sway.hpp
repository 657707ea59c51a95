// SPDX-License-Identifier: MIT
// The sway backend: the screen turns exactly as on any wlroots compositor, and
// on request every keyboard is switched off while the screen is turned away
// from normal (the tablet postures), through sway's client swaymsg.
#pragma once

#include "backends/display_backend.hpp"
#include "backends/wlroots.hpp"
#include "base/process.hpp"
#include "base/tavo.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tavo {

/// The word every keyboard is sent for a transform: "enabled" for 0 (normal),
/// "disabled" for anything else.
std::string_view keyboard_state_word(Transform transform);

/// The keyboards of a `swaymsg -t get_inputs --raw` listing, in array order:
/// for each element whose "type" is the string "keyboard", the compact JSON
/// text of its "identifier" (a string keeps its quotation marks; a missing
/// member is `null`). Throws FatalError "Unable to deserialize swaymsg JSON
/// output" when the text (white space around it aside) is not one JSON array
/// or not valid UTF-8, and "Unexpected swaymsg input list" when an element
/// is not an object or its "type" is missing or not a string.
std::vector<std::string> keyboard_identifiers(std::string_view listing);
/// The same, with the touchpads (type "touchpad") too when `with_touchpads`.
std::vector<std::string> input_identifiers(std::string_view listing, bool with_touchpads);

/// Lists sway's inputs (`swaymsg -t get_inputs --raw`, captured), then runs
/// `swaymsg input <identifier> events <word>` for each keyboard in order, each
/// captured and waited for (5 s at most). Throws FatalError "Swaymsg get
/// inputs command failed" (also when the listing exits non-zero or runs past
/// its limit, with its status and first line of standard error), the
/// listing's failures, or "Swaymsg keyboard command failed to start" / "...
/// wait failed" (also past the limit). A keyboard command that exits non-zero
/// is a warning on standard error with its first line.
void switch_keyboards(ProcessRunner& runner, std::string_view word);

/// Keeps sway's keyboards (and, when asked, its touchpads) in step with the
/// screen or the mode and remembers what it last told them, so that a daemon
/// being stopped can hand them back. The runner must outlive it.
class SwayKeyboards {
public:
    explicit SwayKeyboards(ProcessRunner& runner, bool touchpads = false) : runner_(runner), touchpads_(touchpads) {}

    /// Sends every keyboard the state word for `transform`, on every call.
    void follow(Transform transform);
    /// Switches every keyboard (and touchpad) on or off, on every call.
    void set(bool on);

    /// Switches the keyboards on again if some may still be off: a
    /// "disabled" was sent to at least one keyboard and no "enabled" has
    /// reached them all since. Otherwise runs nothing. Failures as for
    /// switch_keyboards.
    void restore();

private:
    ProcessRunner& runner_;
    bool touchpads_;
    bool disabled_ = false;
};

/// DisplayBackend for sway: a complete WlrootsBackend turns the screen and
/// reads its rotation; with `disable_keyboard` the keyboards follow each turn,
/// or, `by_mode` (--tablet-mode-only), the keyboards and touchpads follow
/// tavo's mode instead: off in tablet mode, on as a laptop.
class SwayBackend final : public DisplayBackend {
public:
    /// Takes over `wlroots` whole. The runner must outlive the backend.
    SwayBackend(WlrootsBackend wlroots, bool disable_keyboard, ProcessRunner& runner, bool by_mode = false);

    /// Turns the screen through the wlroots part first; then, with
    /// `disable_keyboard`, switches the keyboards (see switch_keyboards).
    /// Failures of the screen leave the keyboards untouched.
    TurnFailure apply_orientation(Orientation orientation) override;

    /// What the wlroots part reports, unchanged.
    Expected<Transform> read_orientation() override;

    [[nodiscard]] std::string_view kind() const override { return "sway"; }

    /// The wlroots part's.
    [[nodiscard]] std::vector<std::string> output_names() override { return wlroots_.output_names(); }
    [[nodiscard]] std::optional<std::string> compositor_name() const override { return wlroots_.compositor_name(); }

    /// The wlroots part's connection.
    void listen(WaitSet& waits) override;

    /// The wlroots part's.
    void wait_through(ChildWait* wait) override;

    /// The wlroots backend's.
    void watch_reports(DisplayReportObserver observer) override;

    /// The wlroots part's screen power.
    std::optional<std::string> follow_screen_power() override;

    /// With `disable_keyboard` and `by_mode`: keyboards and touchpads off in
    /// tablet mode, on as a laptop.
    void follow_tablet_mode(bool tablet) override;

    /// Switches the keyboards on again when this backend last switched them off.
    void restore_input_on_stop() override;
    /// Off again what the turn to `current`, or with `by_mode` a tablet
    /// mode, switched off.
    void resume_input(Transform current) override;

private:
    WlrootsBackend wlroots_;
    bool disable_keyboard_;
    bool by_mode_;
    bool tablet_ = false; ///< the mode follow_tablet_mode last gave
    SwayKeyboards keyboards_;
};

} // namespace tavo
