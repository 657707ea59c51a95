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

/// RotationLoop as a LaptopLoop: Hold::laptop, Hold::lock and a turn to
/// --home. Keeps a reference to the loop.
class RotationLoopAsLaptop final : public LaptopLoop {
public:
    RotationLoopAsLaptop(RotationLoop& loop, Orientation home) : loop_(loop), home_(home) {}
    [[nodiscard]] bool locked() const override { return loop_.holding(Hold::lock); }
    [[nodiscard]] bool held_as_laptop() const override { return loop_.holding(Hold::laptop); }
    void hold_as_laptop(bool on) override { loop_.set_hold(Hold::laptop, on); }
    void turn_home() override { (void)loop_.turn_to(home_); }
    void request_pass() override { loop_.request_pass(); }

private:
    RotationLoop& loop_;
    Orientation home_;
};

/// The mode's decisions. Keeps a reference to the loop, which must outlive it.
class LaptopPolicy {
public:
    /// `source_tablet` says what the source says now.
    LaptopPolicy(LaptopLoop& loop, std::function<bool()> source_tablet)
        : loop_(loop), source_tablet_(std::move(source_tablet)) {}

    /// The mode in force: the forced one, else the source's.
    [[nodiscard]] bool tablet() const { return forced_ ? *forced_ : source_tablet_(); }
    [[nodiscard]] std::optional<bool> forced() const { return forced_; }
    [[nodiscard]] bool started() const { return started_; }

    /// Applies the present mode: as a laptop, held and turned home unless
    /// locked; in tablet mode nothing before the first pass.
    void start();
    /// The source may say something new (a switch's event, a reading of the
    /// hinge or the pair); not heard while forced. Still a laptop, the screen
    /// is turned home again: nothing when it is there, and a turn the
    /// display refused is tried again.
    void source_changed();
    /// Forces tablet (true) or laptop (false) mode, or gives the mode back
    /// to the source (nullopt). Before start() it only takes note.
    void force(std::optional<bool> tablet);
    /// The lock was released: a laptop held by the mode goes back to home;
    /// otherwise nothing (the pass the unlock asks for does the rest).
    void lock_released();

private:
    /// Holds or releases the loop for the mode.
    void apply(bool tablet);
    /// The one way to --home: never while locked.
    void go_home();

    LaptopLoop& loop_;
    std::function<bool()> source_tablet_;
    std::optional<bool> forced_;
    bool started_ = false;
    bool applied_tablet_ = false;
};

} // namespace tavo
