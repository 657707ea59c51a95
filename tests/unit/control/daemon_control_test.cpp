// SPDX-License-Identifier: MIT
// What a request does to the daemon, on a real loop with a fake display and
// fake hooks: the lock as the loop's hold and its file, the unlock's pass,
// requests queued behind a turn, and the remembered lock at start.
#include "control/daemon_control.hpp"

#include "control/control_paths.hpp"
#include "fake_process_runner.hpp"
#include "tablet/tablet_mode.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

namespace tavo {
namespace {

namespace fs = std::filesystem;

// Sends request lines to a DaemonControl and checks the answer against what the request left
// behind: turns recorded by the fake display, the loop's lock hold, and files in the state folder.
// The ask helper parses a line and catches the reply, which status_of or error_of then unpacks,
// failing the test on the wrong kind. Requests made while the loop is busy come from the fake
// runner's on_run callback, which fires where a hook would run. Settings, loop and display belong
// to the fixture and outlive a control, so a test can make a second control to play a restart.
class FakeBackend final : public DisplayBackend {
public:
    // The word is recorded before the refusal is returned, so applied lists attempted turns,
    // refused ones included. An untouched refusal lets the turn succeed.
    TurnFailure apply_orientation(Orientation orientation) override {
        applied.emplace_back(xrandr_word(orientation));
        return refusal;
    }
    Expected<Transform> read_orientation() override { return ErrorText{"not used"}; }
    [[nodiscard]] std::string_view kind() const override { return "fake"; }
    std::vector<std::string> applied;
    TurnFailure refusal;
};

// ADD_FAILURE marks the test failed but does not stop it, so a default status is returned and the
// caller's remaining checks still run.
DaemonStatus status_of(const std::string& answer) {
    auto read = parse_answer(answer);
    if (auto* error = std::get_if<ErrorText>(&read)) {
        ADD_FAILURE() << "an error answer: " << error->text;
        return {};
    }
    return std::get<DaemonStatus>(read);
}

// The kind is checked before std::get, which would throw on a status answer and hide the text that
// was really given.
std::string error_of(const std::string& answer) {
    auto read = parse_answer(answer);
    if (!std::holds_alternative<ErrorText>(read)) {
        ADD_FAILURE() << "no error answer: " << answer;
        return {};
    }
    return std::get<ErrorText>(read).text;
}

class DaemonControlTest : public testing::Test {
protected:
    // The callback writes to a local string by reference, so the control has to reply before
    // answer() returns. That holds for queued requests too: they are told "queued" at once. A line
    // that does not parse throws from std::get.
    std::string ask(DaemonControl& control, std::string_view line) {
        std::string answer;
        control.answer(std::get<ControlRequest>(parse_request(line)),
                       [&](const std::string& given) { answer = given; });
        return answer;
    }
    // The folder is either a path or the reason there is none, and that reason reappears in the
    // control's error texts.
    std::unique_ptr<DaemonControl> make_control(const Expected<std::string>& folder) {
        return std::make_unique<DaemonControl>(settings, loop, "fake", folder);
    }

    // Members are built in this order: the sensor needs the folder, the accelerometer the sensor's
    // files, and the loop the four objects before it.
    test::TempDir tmp;
    test::FakeSensor sensor{tmp.path()};
    const Accelerometer accelerometer{AccelerometerPaths{(sensor.device_dir() / "in_accel_x_raw").string(),
                                                         (sensor.device_dir() / "in_accel_y_raw").string(),
                                                         (sensor.device_dir() / "in_accel_z_raw").string()}};
    // Tests change these after the loop is built, and the loop sees the change, as with
    // after_hooks.
    Settings settings;
    const std::array<Orientation, 4>& table = all_orientations;
    FakeBackend backend;
    test::FakeProcessRunner runner;
    RotationLoop loop{settings, accelerometer, backend, runner, 0};
    const std::string state = (tmp / "state").string();
    // Worked out once from the display name at construction, so a test that changed
    // settings.display would look at the wrong file.
    const std::string lock_path = lock_file_path(state, settings.display);
};

TEST_F(DaemonControlTest, LockTurnsFirstHoldsTheLoopAndIsRememberedAndUnlockRunsItsPass) {
    const auto control = make_control(state);
    // The sensor says normal, so a turn to left can only come from the request.
    sensor.normal();
    DaemonStatus status = status_of(ask(*control, "lock left"));
    EXPECT_EQ(backend.applied, std::vector<std::string>{"left"});
    EXPECT_TRUE(status.locked);
    EXPECT_EQ(status.orientation, "left");
    EXPECT_TRUE(loop.holding(Hold::lock));
    EXPECT_EQ(test::read_file(lock_path), "left\n");

    // Held: the sensor's new posture waits for the unlock, whose pass answers.
    sensor.right();
    EXPECT_EQ(status_of(ask(*control, "status")).orientation, "left");
    status = status_of(ask(*control, "unlock"));
    EXPECT_FALSE(status.locked);
    EXPECT_FALSE(loop.holding(Hold::lock));
    EXPECT_EQ(status.orientation, "right");
    EXPECT_FALSE(fs::exists(lock_path));

    // toggle locks where the screen is, and unlocks again.
    EXPECT_TRUE(status_of(ask(*control, "toggle")).locked);
    EXPECT_EQ(test::read_file(lock_path), "right\n");
    EXPECT_FALSE(status_of(ask(*control, "toggle")).locked);
    // Neither toggle adds a turn: the lock keeps the screen at right, and the pass after the
    // unlock finds the sensor still there.
    EXPECT_EQ(backend.applied, (std::vector<std::string>{"left", "right"}));
}

TEST_F(DaemonControlTest, ARefusedTurnLeavesTheLockAsItWasAndALockNotRememberedHoldsAllTheSame) {
    auto control = make_control(state);
    // Stays set for the whole test. The later plain "lock" succeeds regardless, because it holds
    // the screen where it is and needs no turn.
    backend.refusal = "the compositor said no";
    testing::internal::CaptureStderr();
    EXPECT_EQ(error_of(ask(*control, "lock left")), "cannot turn the display to left: the compositor said no");
    EXPECT_FALSE(loop.holding(Hold::lock));
    EXPECT_FALSE(fs::exists(lock_path));

    control = make_control(ErrorText{"HOME is not set"});
    // An error answer does not mean that nothing happened: the hold is taken and only the file is
    // missing, which the status below confirms.
    EXPECT_EQ(error_of(ask(*control, "lock")), "locked, but not remembered across restarts: HOME is not set");
    EXPECT_TRUE(status_of(ask(*control, "status")).locked);
    EXPECT_EQ(error_of(ask(*control, "tablet on")),
              "tablet mode is not followed: tavo runs without --tablet-mode-only");
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("tavo: the lock is not remembered across restarts: HOME is not set\n"), std::string::npos)
        << said;
}

TEST_F(DaemonControlTest, DuringATurnRequestsThatTurnAreQueuedAndAQueuedFailureIsSaid) {
    // Without a hook the runner would not be called during the pass, and nothing would be asked in
    // the middle of the turn.
    settings.after_hooks = {"hook"};
    const auto control = make_control(state);
    std::vector<std::string> answers;
    // What a hook's `tavoctl` asks while the turn to left is in progress.
    bool asked_once = false;
    runner.on_run = [&] {
        // Only the first run asks. A further hook run would add more answers and queue the locks
        // again.
        if (std::exchange(asked_once, true)) {
            return;
        }
        answers.push_back(ask(*control, "lock inverted"));
        answers.push_back(ask(*control, "status"));
        // Fails at once instead of being queued, since no tablet mode is followed here.
        answers.push_back(ask(*control, "tablet off"));
        answers.push_back(ask(*control, "lock right"));
        // Set after the display has already gone to left, so that turn stands and only the two
        // queued ones are refused.
        backend.refusal = "the compositor said no";
    };
    sensor.left();
    testing::internal::CaptureStderr();
    // The queued locks have run by the time this returns, so their messages fall inside the
    // capture.
    loop.run_pass();
    const std::string said = testing::internal::GetCapturedStderr();

    ASSERT_EQ(answers.size(), 4U);
    const DaemonStatus queued = status_of(answers[0]);
    EXPECT_TRUE(queued.queued);
    EXPECT_EQ(queued.turning, "left");
    EXPECT_FALSE(queued.locked);
    const DaemonStatus asked = status_of(answers[1]);
    EXPECT_FALSE(asked.queued) << "a status is answered, not queued";
    EXPECT_EQ(asked.turning, "left");
    EXPECT_EQ(error_of(answers[2]), "tablet mode is not followed: tavo runs without --tablet-mode-only");
    // Both locks ran once the turn was over, in order, and their refused
    // turns were said, since their clients heard only "queued".
    EXPECT_EQ(backend.applied, (std::vector<std::string>{"left", "inverted", "right"}));
    EXPECT_NE(said.find("tavo: a request queued behind a turn failed: cannot turn the display to inverted: the "
                        "compositor said no\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("tavo: a request queued behind a turn failed: cannot turn the display to right: the "
                        "compositor said no\n"),
              std::string::npos)
        << said;
    // The refused turns were attempted, yet the loop still counts left as the position and takes
    // no hold for them.
    EXPECT_EQ(loop.current_transform(), 1U) << "left";
    EXPECT_FALSE(loop.holding(Hold::lock));
}

// A mode hook's own `tavoctl lock` cannot wait for the change of mode
// whose work waits for that hook.
TEST_F(DaemonControlTest, DuringAChangeOfModeARequestIsQueuedAndAnsweredAtOnce) {
    settings.tablet_mode_hooks = {"hook"};
    const auto control = make_control(state);
    std::string answer;
    runner.on_run = [&] {
        // An empty answer means that the hook has not asked yet, so a second run does not ask
        // again.
        if (answer.empty()) {
            answer = ask(*control, "lock");
        }
    };
    loop.carry_out([&] { loop.mode_changed(true, "switch"); });
    const DaemonStatus queued = status_of(answer);
    EXPECT_TRUE(queued.queued);
    EXPECT_FALSE(queued.locked);
    // The request is queued although no turn is under way: a change of mode keeps the loop busy
    // just as a turn does.
    EXPECT_EQ(queued.turning, std::nullopt);
    EXPECT_TRUE(control->status().locked) << "carried out once the change of mode was done";
}

TEST_F(DaemonControlTest, TabletOnOffAutoForceTheModeAnswerAfterTheirTurnAndAreRemembered) {
    settings.tablet_mode_only = true;
    settings.tablet_mode_source = TabletModeSource::manual;
    auto mode = std::move(TabletMode::open(settings, loop).value());
    mode->start(nullptr);
    const auto control = make_control(state);
    // Ties the control to the mode that tablet requests will force.
    control->follow(*mode);
    const std::string tablet_path = tablet_file_path(state, settings.display);

    sensor.left();
    DaemonStatus status = status_of(ask(*control, "tablet on"));
    EXPECT_EQ(status.tablet_mode, true);
    EXPECT_EQ(status.tablet_source, "forced");
    EXPECT_EQ(status.orientation, "left") << "the pass it asks for ran before the answer";
    EXPECT_EQ(test::read_file(tablet_path), "on\n");

    // The sensor still says left, so the turn to normal comes from leaving tablet mode and not
    // from a new reading.
    status = status_of(ask(*control, "tablet off"));
    EXPECT_EQ(status.tablet_mode, false);
    EXPECT_EQ(status.orientation, "normal") << "turned home before the answer";
    EXPECT_EQ(test::read_file(tablet_path), "off\n");

    status = status_of(ask(*control, "tablet auto"));
    EXPECT_EQ(status.tablet_source, "manual");
    EXPECT_FALSE(fs::exists(tablet_path));
    // Going back to auto lifts the force and removes the file without a third turn.
    EXPECT_EQ(backend.applied, (std::vector<std::string>{"left", "normal"}));

    // A restart takes the remembered mode.
    test::write_file(tablet_path, "on\n");
    fs::permissions(tablet_path, fs::perms::owner_read | fs::perms::owner_write);
    // The mode object is the same, but "tablet auto" has cleared its force, so forced() can be
    // true again only through the file.
    const auto restarted = make_control(state);
    restarted->follow(*mode);
    restarted->restore_forced_tablet();
    EXPECT_EQ(mode->forced(), true);
}

TEST_F(DaemonControlTest, ARememberedLockIsTakenAndTurnedToAndABadOneIgnored) {
    // The said field is the whole of stderr, so an empty one demands that nothing is printed.
    const struct {
        std::string content;
        bool locked;
        std::vector<std::string> applied;
        std::string said;
    } cases[] = {
        {"inverted\n", true, {"inverted"}, ""},
        {"sideways\n", false, {}, "tavo: ignoring the lock file " + lock_path + ": it holds no orientation word\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        fs::create_directories(state);
        // Both folders and the file are narrowed to their owner, so the outcome depends on the
        // file's content alone.
        fs::permissions(tmp.path(), fs::perms::owner_all);
        fs::permissions(state, fs::perms::owner_all);
        test::write_file(lock_path, c.content);
        fs::permissions(lock_path, fs::perms::owner_read | fs::perms::owner_write);
        // The cases share one loop and display. Without these resets the bad file would seem to
        // lock, because the hold and the turn to inverted remain from the first case.
        backend.applied.clear();
        loop.set_hold(Hold::lock, false);
        const auto control = make_control(state);
        testing::internal::CaptureStderr();
        control->restore_lock();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
        EXPECT_EQ(status_of(ask(*control, "status")).locked, c.locked);
        EXPECT_EQ(backend.applied, c.applied);
    }
}

} // namespace
} // namespace tavo
