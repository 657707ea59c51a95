// SPDX-License-Identifier: MIT
// Rotation only in tablet mode (--tablet-mode-only). The mode comes from one
// source: the kernel's tablet-mode switches, a hinge-angle sensor, the
// display's and the base's accelerometers, or only what the user says
// (manual); `tavoctl tablet on|off` forces it over any of them. As a laptop
// the screen is turned to --home and the loop is held, whatever the source,
// and entering tablet mode runs a pass at once. The switches and manual need
// no timer at all; the hinge and the pair are read at each pass in tablet
// mode and, as a laptop, on a timer of their own every --sleep while nothing
// else holds the loop. The rotation lock still wins: a locked screen is not
// turned for either mode.
#pragma once

#include "base/tavo.hpp"
#include "loop/rotation_loop.hpp"
#include "sensors/accelerometer_pair.hpp"
#include "sensors/hinge_sensor.hpp"
#include "tablet/hinge_posture.hpp"
#include "tablet/laptop_policy.hpp"
#include "tablet/tablet_switches.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace tavo {

/// A tablet-mode source opened as a run opens it, before anything follows
/// it: the switches, the first hinge sensor, or the accelerometer pair with
/// the lid switches (when some can be read); nothing for manual.
struct TabletSource {
    TabletModeSource kind = TabletModeSource::manual; ///< never automatic
    std::unique_ptr<TabletSwitches> switches;
    std::unique_ptr<TabletSwitches> lids;
    std::unique_ptr<HingeSensor> hinge;
    std::unique_ptr<AccelerometerPair> pair;
};

/// What start-up's one search of the --device folders found, which the
/// hinge and the pair take instead of searching again; null: search.
struct FoundSensors {
    /// The accelerometers' folders, sorted (select_sensor_folders).
    const FolderSelection* accelerometers = nullptr;
    /// The angle files (angle_suffix).
    const AxisSearch* angles = nullptr;
};

/// The source settings.tablet_mode_source names (auto: the switches when a
/// readable one exists, else the first hinge sensor, else the accelerometer
/// pair), or the start-up error that says why it cannot be used. Switches
/// found unreadable while others work are said on standard error, one
/// "tavo: " line each; the switches' folder is followed unless oneshot.
/// `found`: what start-up's search found of the hinge's and pair's folders.
Expected<TabletSource> open_tablet_source(const Settings& settings, const InputPaths& paths = {},
                                          const FoundSensors& found = {});

/// The mode applied to one loop. Keeps a reference to the loop, which must
/// outlive it.
class TabletMode {
public:
    /// Without settings.tablet_mode_only: null, and no input device or hinge
    /// is looked at. With it: the source settings.tablet_mode_source names
    /// opened (auto: the switches when a readable one exists, else the first
    /// hinge sensor, else the accelerometer pair), or the start-up error that
    /// says why it cannot be used. Switches followed (in the folder unless
    /// oneshot) but found unreadable while others work are said on standard
    /// error, one "tavo: " line each. `found` as for open_tablet_source.
    static Expected<std::unique_ptr<TabletMode>> open(const Settings& settings, RotationLoop& loop,
                                                      const InputPaths& paths = {}, const FoundSensors& found = {});

    ~TabletMode();
    TabletMode(const TabletMode&) = delete;
    TabletMode& operator=(const TabletMode&) = delete;

    /// Applies the present mode (laptop: turn to --home, hooks and all;
    /// tablet: nothing to do before the first pass), then, given `waits`,
    /// follows every change there (switches) or reads the source at each
    /// pass and, as a laptop, on a timer there (hinge, pair).
    /// Failures of the turn are reported as any turn's are; a fatal one
    /// throws FatalError.
    void start(WaitSet* waits);

    /// The mode in force: the forced one, else what the source says.
    [[nodiscard]] bool tablet() const;
    /// Where the mode comes from: "switch", "hinge", "pair", "manual", or
    /// "forced" while `tavoctl tablet on|off` holds it.
    [[nodiscard]] std::string_view source() const;
    /// The hinge angle last read by the hinge or the pair, in degrees.
    [[nodiscard]] std::optional<float> degrees() const;

    /// Forces tablet (true) or laptop (false) mode over the source, or gives
    /// the mode back to it (nullopt). Before start() it only takes note.
    void force(std::optional<bool> tablet);
    [[nodiscard]] std::optional<bool> forced() const { return policy_.forced(); }

    /// The lock was released: as a laptop, the screen it held goes back to
    /// --home (hooks and all), and still no pass runs;
    /// otherwise nothing (the pass the unlock asks for does the rest).
    void lock_released();

    /// Called after each change of the mode or of where it comes from; not
    /// for a new angle alone. Empty: none.
    void set_observer(std::function<void()> observer) { observer_ = std::move(observer); }

private:
    enum class Kind { tablet_switch, hinge, pair, manual };

    TabletMode(Kind kind, RotationLoop& loop, Orientation home)
        : kind_(kind), loop_(loop), laptop_loop_(loop, home),
          policy_(laptop_loop_, [this] { return source_tablet(); }) {}
    [[nodiscard]] bool polled() const { return kind_ == Kind::hinge || kind_ == Kind::pair; }
    [[nodiscard]] bool source_tablet() const;
    /// One reading of the hinge or the pair (and the lid). In a continuous
    /// run a sensor that went (a read failing as SensorReadError::device_gone
    /// says) keeps the last known mode, said once, and is looked for by the
    /// rules of start-up at most every 2 s, at readings, until it is back.
    void read_source();
    void read_source_now();
    /// The hinge or the pair found again; false while it is not.
    bool look_again();
    /// One reading of the hinge or the pair applied to the loop.
    void take_reading();
    /// take_reading() now or, during the loop's work (a turn), once it is
    /// over; at most one waits.
    void take_reading_when_idle();
    /// The readings' timer armed while laptop mode alone holds the loop: in
    /// tablet mode the passes read the source, and a lock, a screen switched
    /// off or a screen's sensor gone cost no wake-up, as they cost no pass.
    /// Once such a hold ends as a laptop, a reading comes at once, as the
    /// pass it brings in tablet mode.
    void follow_holds();
    /// The next reading `millis` from now.
    void arm_reading(std::uint64_t millis);
    /// Tells the observer when the mode or its source changed since last told,
    /// and the loop (RotationLoop::mode_changed) at the first call and when
    /// the mode changed.
    void announce();
    /// Tells the loop of the mode announced last, once per change, one
    /// change at a time.
    void follow_mode();

    Kind kind_;
    RotationLoop& loop_;
    RotationLoopAsLaptop laptop_loop_; ///< the loop, with --home where laptop mode turns
    LaptopPolicy policy_;
    std::unique_ptr<TabletSwitches> switches_;
    std::unique_ptr<TabletSwitches> lids_;
    std::unique_ptr<HingeSensor> hinge_;
    std::unique_ptr<AccelerometerPair> pair_;
    WaitSet* waits_ = nullptr;
    std::optional<std::uint64_t> reading_timer_; ///< the wait set's, while armed
    std::uint64_t reading_millis_ = 0;           ///< --sleep
    bool laptop_held_ = false;                   ///< at follow_holds()' last look
    bool reading_queued_ = false;
    HingePosture posture_{200.0F, 160.0F};
    bool continuous_ = false;
    bool source_missing_ = false;
    bool busy_said_ = false; ///< a busy read said, until a read works again
    MonotonicTime next_look_;
    std::string device_; ///< the --device pattern, where a source that went is looked for
    bool announced_tablet_ = false;
    bool announced_once_ = false;
    bool following_ = false;
    bool followed_once_ = false;
    bool followed_tablet_ = false;
    std::string_view announced_source_;
    std::function<void()> observer_;
};

} // namespace tavo
