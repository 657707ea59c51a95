// SPDX-License-Identifier: MIT
// What tablet and laptop mode do to the loop, whatever the source: as a
// laptop the screen goes to --home and no pass reads the screen's sensor; in
// tablet mode the passes run. A forced mode (tavoctl tablet on|off) wins over
// the source, and the lock over both: a locked screen is not turned.
#pragma once

#include "loop/rotation_loop.hpp"

#include <functional>
#include <optional>

namespace tavo {

/// The loop as laptop mode drives it.
class LaptopLoop {
public:
    [[nodiscard]] virtual bool locked() const = 0;
    [[nodiscard]] virtual bool held_as_laptop() const = 0;
    virtual void hold_as_laptop(bool on) = 0;
    /// Turns the screen to --home, hooks and all; nothing when it is there,
    /// and a refusal is said by the loop.
    virtual void turn_home() = 0;
    /// A pass at once, unless a hold keeps it until the hold ends.
    virtual void request_pass() = 0;

protected:
    ~LaptopLoop() = default;
};

/// RotationLoop as a LaptopLoop: Hold::laptop, Hold::lock and a turn to the
/// row of --home. Keeps references to both.
class RotationLoopAsLaptop final : public LaptopLoop {
public:
    RotationLoopAsLaptop(RotationLoop& loop, const Orientation& home) : loop_(loop), home_(home) {}
    [[nodiscard]] bool locked() const override { return loop_.holding(Hold::lock); }
    [[nodiscard]] bool held_as_laptop() const override { return loop_.holding(Hold::laptop); }
    void hold_as_laptop(bool on) override { loop_.set_hold(Hold::laptop, on); }
    void turn_home() override { (void)loop_.turn_to(home_); }
    void request_pass() override { loop_.request_pass(); }

private:
    RotationLoop& loop_;
    const Orientation& home_;
};

/// The mode's decisions. Keeps a reference to the loop, which must outlive it.
class LaptopPolicy {
public:
    /// How the source is heard: `on_change` (the switches, manual: told
    /// through source_changed, the loop held as a laptop) or `every_pass`
    /// (the hinge and the pair: read before each pass, which pass() ends as
    /// a laptop).
    enum class Reading { on_change, every_pass };

    /// `source_tablet` says what the source says now.
    LaptopPolicy(LaptopLoop& loop, Reading reading, std::function<bool()> source_tablet)
        : loop_(loop), reading_(reading), source_tablet_(std::move(source_tablet)) {}

    /// The mode in force: the forced one, else the source's.
    [[nodiscard]] bool tablet() const { return forced_ ? *forced_ : source_tablet_(); }
    [[nodiscard]] std::optional<bool> forced() const { return forced_; }
    [[nodiscard]] bool started() const { return started_; }

    /// Applies the present mode: as a laptop, held (on_change) and turned
    /// home unless locked; in tablet mode nothing before the first pass.
    void start();
    /// on_change: the source may say something new; nothing while forced.
    void source_changed();
    /// every_pass, at the start of a pass once the source was read: whether
    /// the pass goes on (tablet mode); as a laptop it turns home instead.
    bool pass();
    /// Forces tablet (true) or laptop (false) mode, or gives the mode back
    /// to the source (nullopt). Before start() it only takes note.
    void force(std::optional<bool> tablet);
    /// The lock was released: a laptop held by the mode goes back to home;
    /// otherwise nothing (the pass the unlock asks for does the rest).
    void lock_released();

private:
    /// Holds or releases the loop for the mode (on_change).
    void apply(bool tablet);
    /// The one way to --home: never while locked.
    void go_home();

    LaptopLoop& loop_;
    Reading reading_;
    std::function<bool()> source_tablet_;
    std::optional<bool> forced_;
    bool started_ = false;
    bool applied_tablet_ = false;
};

} // namespace tavo
