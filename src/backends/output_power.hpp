// SPDX-License-Identifier: MIT
// Whether the compositor has switched the built-in screen off, as
// wlr-output-power-management tells it (swayidle's `output * power off`, a
// phone-style blank): the wl_output named like --display and the power
// object the manager hands out for it. Read-only: no mode is ever set. The
// event handlers keep it current; nothing else writes it.
#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <string>

struct wl_output;
struct wl_registry;
struct zwlr_output_power_manager_v1;
struct zwlr_output_power_v1;

namespace tavo {

class OutputPower;

/// One wl_output global bound at version 4 (the first that names its
/// output); its listener's data.
struct NamedOutput {
    OutputPower* owner = nullptr;
    wl_output* proxy = nullptr;
    std::uint32_t global_name = 0;
    std::string name;
    /// The compositor answered failed for this output's power object: not
    /// asked again (a replugged output is a new global).
    bool power_failed = false;
};

/// The screen's power as the compositor reports it. Lives where it is made
/// (the listeners point at it); destroying it destroys every proxy
/// client-side only.
class OutputPower {
public:
    /// `display` is the --display value, the name of the screen to follow.
    explicit OutputPower(std::string display_name) : display(std::move(display_name)) {}
    ~OutputPower();
    OutputPower(const OutputPower&) = delete;
    OutputPower& operator=(const OutputPower&) = delete;

    /// Takes a registry of its own (created on the private queue) and binds
    /// the power manager and every wl_output of version 4 or later.
    void watch(wl_registry* registry);

    /// True while the compositor says the screen is off; false when it says
    /// on, offers no power management, or the screen has no power object.
    [[nodiscard]] bool off() const { return off_; }
    /// Whether off() changed since the last call (for telling the loop once
    /// the dispatch has returned, never from inside libwayland's frames).
    bool take_change();

    /// Why the screen's power cannot be followed: no power manager, no
    /// wl_output of that name (at version 4), or the compositor refused its
    /// power object; empty while a power object reports.
    [[nodiscard]] std::optional<std::string> why_not_followed() const;

    // What the handlers use.
    void ask_for_power();
    void forget_power();
    void set_off(bool off) { off_ = off; }

    const std::string display;
    wl_registry* registry = nullptr;
    zwlr_output_power_manager_v1* manager = nullptr;
    std::uint32_t manager_global = 0;
    std::list<NamedOutput> outputs;
    /// The power object of the screen, and the output it is for.
    zwlr_output_power_v1* power = nullptr;
    NamedOutput* powered = nullptr;

private:
    bool off_ = false;
    bool told_off_ = false;
};

} // namespace tavo
