// SPDX-License-Identifier: MIT
#include "loop/rotation_loop.hpp"

#include "base/exit.hpp"
#include "fake_process_runner.hpp"
#include "test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <new>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

// Counts heap allocations made while `counting` is set, to hold the loop to
// its promise that a pass without rotation allocates nothing. GCC sees the
// replaced operators inlined as malloc and free and mistakes them for a
// mismatched pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<bool> counting{false};
std::atomic<int> allocations{0};
} // namespace

void* operator new(std::size_t size) {
    if (counting.load()) {
        ++allocations;
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}

namespace fs = std::filesystem;

namespace tavo {
namespace {

using test::FakeProcessRunner;
using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;

/// Records apply_orientation calls in the journal it shares with the runner;
/// refuses them while `refusal` is set.
class FakeBackend final : public DisplayBackend {
public:
    explicit FakeBackend(std::vector<std::string>& journal) : journal_(journal) {}
    TurnFailure apply_orientation(Orientation orientation) override {
        journal_.push_back("apply " + std::string(xrandr_word(orientation)));
        return refusal;
    }
    Expected<Transform> read_orientation() override {
        ++reads;
        return ErrorText{"not used by the loop"};
    }
    [[nodiscard]] std::string_view kind() const override { return "fake"; }
    void watch_reports(DisplayReportObserver watcher) override { observer = std::move(watcher); }
    TurnFailure refusal;
    int reads = 0;
    DisplayReportObserver observer;

private:
    std::vector<std::string>& journal_;
};

class RotationLoopTest : public testing::Test {
protected:
    RotationLoopTest() { runner.journal = &journal; }

    RotationLoop make_loop(Transform current) {
        return RotationLoop(settings, accelerometer, backend, runner, current);
    }
    /// The two hook variables of every hook run, in order.
    std::vector<std::pair<std::string, std::string>> hook_labels() const {
        std::vector<std::pair<std::string, std::string>> labels;
        for (const auto& invocation : runner.invocations) {
            std::string label;
            std::string previous;
            for (const auto& entry : invocation.environment.value_or(std::vector<std::string>{})) {
                if (entry.starts_with("ORIENTATION=")) {
                    label = entry.substr(12);
                } else if (entry.starts_with("PREV_ORIENTATION=")) {
                    previous = entry.substr(17);
                }
            }
            labels.emplace_back(label, previous);
        }
        return labels;
    }

    test::TempDir tmp;
    test::FakeSensor sensor{tmp.path()};
    AccelerometerPaths paths{(sensor.device_dir() / "in_accel_x_raw").string(),
                             (sensor.device_dir() / "in_accel_y_raw").string(),
                             (sensor.device_dir() / "in_accel_z_raw").string()};
    const Accelerometer accelerometer{paths};
    Settings settings;
    const std::array<Orientation, 4>& table = all_orientations;
    std::vector<std::string> journal;
    FakeBackend backend{journal};
    FakeProcessRunner runner;
};

TEST_F(RotationLoopTest, RotatesWithHooksAroundTheBackend) {
    settings.before_hooks = {"first before", ""};
    settings.after_hooks = {"after"};
    RotationLoop loop = make_loop(0);
    sensor.left();
    {
        test::ScopedEnvironment inherited;
        inherited.set("ORIENTATION", "stale").set("TAVO_TEST_MARK", "inherited");
        loop.run_pass();
    }

    EXPECT_THAT(journal, ElementsAre("bash -c first before", "bash -c ", "apply left", "bash -c after"));
    ASSERT_EQ(runner.invocations.size(), 3U);
    EXPECT_THAT(runner.invocations[1].argv, ElementsAre("bash", "-c", ""));
    for (const auto& invocation : runner.invocations) {
        EXPECT_EQ(invocation.start_failed, "A hook failed to start.");
        EXPECT_EQ(invocation.wait_failed, "Waiting for a hook failed.");
        const auto& environment = invocation.environment.value();
        EXPECT_THAT(environment, Contains("TAVO_TEST_MARK=inherited"));
        EXPECT_EQ(std::count_if(environment.begin(), environment.end(),
                                [](const std::string& e) { return e.starts_with("ORIENTATION="); }),
                  1);
    }
    EXPECT_THAT(hook_labels(),
                ElementsAre(std::pair("270", "normal"), std::pair("270", "normal"), std::pair("270", "normal")));
    EXPECT_EQ(loop.current_transform(), 1U);
    EXPECT_EQ(loop.last_choice(), table[3]);
}

TEST_F(RotationLoopTest, FollowsTiltsAndKeepsTheChoiceWhenNoRowFits) {
    settings.after_hooks = {"hook"};
    RotationLoop loop = make_loop(0);
    // Each tilt with the hook variables of the rotation it causes, if any.
    struct Step {
        const char* posture;
        std::vector<std::string> expected;
    };
    const std::vector<Step> steps{
        {"normal", {}},
        {"left", {"apply left", "bash -c hook 270 normal"}},
        {"flat", {}},
        {"right", {"apply right", "bash -c hook 90 270"}},
        {"inverted", {"apply inverted", "bash -c hook inverted 90"}},
        {"inverted", {}},
        {"normal", {"apply normal", "bash -c hook normal inverted"}},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        journal.clear();
        runner.invocations.clear();
        sensor.hold(steps[i].posture);
        loop.run_pass();
        std::vector<std::string> seen;
        for (const auto& line : journal) {
            seen.push_back(line);
        }
        const auto labels = hook_labels();
        if (!labels.empty()) {
            seen.back() += " " + labels[0].first + " " + labels[0].second;
        }
        EXPECT_EQ(seen, steps[i].expected) << "step " << i;
    }
}

TEST_F(RotationLoopTest, AFailedReadGoesToTheSampleFaultWhichMaySkipThePassOrEndTheRun) {
    RotationLoop loop = make_loop(0);
    std::vector<std::string> faults;
    bool dealt_with = true;
    loop.set_sample_fault([&](const SensorReadError* error) {
        faults.push_back(error == nullptr ? "recovered" : std::to_string(error->error_number()));
        return dealt_with;
    });
    sensor.left();
    const fs::path x_file = sensor.axis_file('x');
    fs::rename(x_file, x_file.string() + ".away");
    loop.run_pass();
    loop.run_pass();
    // Skipped: nothing turned; told once per failed read.
    EXPECT_THAT(journal, IsEmpty());
    EXPECT_EQ(faults, (std::vector<std::string>{std::to_string(ENOENT), std::to_string(ENOENT)}));
    fs::rename(x_file.string() + ".away", x_file);
    loop.run_pass();
    loop.run_pass();
    // The first good read after them says so, once; the pass goes on to turn.
    EXPECT_EQ(faults.back(), "recovered");
    EXPECT_EQ(faults.size(), 3U);
    EXPECT_THAT(journal, ElementsAre("apply left"));

    // Not dealt with: the run ends as without one.
    dealt_with = false;
    fs::remove(x_file);
    EXPECT_THROW(loop.run_pass(), SensorReadError);
    loop.set_sample_fault({});
    EXPECT_THROW(loop.run_pass(), SensorReadError);
}

// A tablet-mode source read at the pass start: the laptop hold it puts on
// ends the pass before the screen's sensor, which may say anything then.
TEST_F(RotationLoopTest, AHoldPutOnAtThePassStartEndsItBeforeTheSensorIsRead) {
    RotationLoop loop = make_loop(0);
    bool laptop = true;
    loop.set_pass_start([&] { loop.set_hold(Hold::laptop, laptop); });
    sensor.left();
    const fs::path x_file = sensor.axis_file('x');
    fs::rename(x_file, x_file.string() + ".away");
    EXPECT_NO_THROW(loop.run_pass());
    fs::rename(x_file.string() + ".away", x_file);
    loop.run_pass();
    EXPECT_THAT(journal, IsEmpty());
    laptop = false;
    loop.run_pass();
    EXPECT_THAT(journal, ElementsAre("apply left"));
}

TEST_F(RotationLoopTest, StartValuesDecideTheFirstPass) {
    struct Case {
        Transform reported;
        const char* posture;
        std::vector<std::string> expected;
        std::pair<std::string, std::string> labels;
    };
    const std::vector<Case> cases{
        // Flat: the first pass falls back to the row "normal".
        {1, "flat", {"bash -c hook", "apply normal"}, {"normal", "270"}},
        {0, "flat", {}, {}},
        // A flipped transform never equals a row, and its label is "normal".
        {5, "normal", {"bash -c hook", "apply normal"}, {"normal", "normal"}},
        {2, "inverted", {}, {}},
    };
    settings.before_hooks = {"hook"};
    for (const auto& c : cases) {
        journal.clear();
        runner.invocations.clear();
        sensor.hold(c.posture);
        RotationLoop loop = make_loop(c.reported);
        loop.run_pass();
        EXPECT_EQ(journal, c.expected) << c.reported;
        if (!c.expected.empty()) {
            EXPECT_THAT(hook_labels(), ElementsAre(c.labels)) << c.reported;
        }
    }
}

TEST_F(RotationLoopTest, HookFailuresEndThePassButExitStatusesDoNot) {
    sensor.right();
    {
        // Without hooks bash is never needed.
        runner.missing = {"bash"};
        RotationLoop loop = make_loop(0);
        loop.run_pass();
        EXPECT_THAT(journal, ElementsAre("apply right"));
    }
    struct Case {
        std::set<std::string> missing;
        std::set<std::string> unwaitable;
        std::string expected;
    };
    const std::vector<Case> cases{
        {{"bash"}, {}, "A hook failed to start.: No such file or directory"},
        {{}, {"bash"}, "Waiting for a hook failed.: No child processes"},
    };
    settings.before_hooks = {"hook"};
    for (const auto& c : cases) {
        journal.clear();
        runner.missing = c.missing;
        runner.unwaitable = c.unwaitable;
        RotationLoop loop = make_loop(0);
        try {
            loop.run_pass();
            ADD_FAILURE() << "no failure, expected " << c.expected;
        } catch (const FatalError& error) {
            EXPECT_EQ(error.what(), c.expected);
        }
        EXPECT_THAT(journal, ElementsAre("bash -c hook"));
    }
}

TEST_F(RotationLoopTest, PassWithoutRotationAllocatesNothing) {
    settings.before_hooks = {"hook"};
    settings.after_hooks = {"hook"};
    RotationLoop loop = make_loop(1);
    sensor.left();
    allocations = 0;
    counting = true;
    loop.run_pass();
    loop.run_pass();
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_THAT(journal, IsEmpty());

    // The counter does see the allocations of a rotating pass.
    sensor.right();
    counting = true;
    loop.run_pass();
    counting = false;
    EXPECT_GT(allocations.load(), 0);
}

/// Stops the loop from inside a hook, as a signal handler would between passes.
class StoppingRunner final : public ProcessRunner {
public:
    explicit StoppingRunner(std::atomic<bool>& stop) : stop_(stop) {}
    CapturedRun capture_run(const std::vector<std::string>&, const ChildMessages&) override { return {}; }
    void run(const std::vector<std::string>&, const ChildMessages&, const std::vector<std::string>*) override {
        ++runs;
        stop_ = true;
    }
    int runs = 0;

private:
    std::atomic<bool>& stop_;
};

TEST_F(RotationLoopTest, RunEndsAfterOnePassWithOneshotOrOnceStopped) {
    settings.oneshot = true;
    settings.sleep_millis = 60'000; // no sleep may follow the single pass
    sensor.left();
    RotationLoop oneshot = make_loop(0);
    WaitSet waits;
    oneshot.run(waits);
    EXPECT_THAT(journal, ElementsAre("apply left"));

    settings.oneshot = false;
    settings.sleep_millis = 0;
    settings.after_hooks = {"hook"};
    std::atomic<bool> stop{false};
    StoppingRunner stopping(stop);
    RotationLoop loop(settings, accelerometer, backend, stopping, 3);
    loop.run(waits, &stop);
    EXPECT_EQ(stopping.runs, 1);
    EXPECT_EQ(loop.current_transform(), 1U);
}

TEST_F(RotationLoopTest, AContinuousRunNeverAsksTheDisplayForItsRotation) {
    // The rotation read at start-up is followed by what the loop itself did;
    // reading it again each pass would cost a peer round trip every pass.
    settings.sleep_millis = 0;
    RotationLoop loop = make_loop(0);
    const std::vector<std::string> turns{"left", "inverted", "right", "normal"};
    std::size_t turned = 0;
    std::atomic<bool> stop{false};
    loop.set_turn_observer([&] {
        if (loop.turning()) {
            return; // told at the start too
        }
        if (++turned == turns.size()) {
            stop = true;
        } else {
            sensor.hold(turns[turned]);
        }
    });
    sensor.hold(turns[0]);
    WaitSet waits;
    loop.run(waits, &stop);
    EXPECT_THAT(journal, ElementsAre("apply left", "apply inverted", "apply right", "apply normal"));
    EXPECT_EQ(backend.reads, 0);
}

TEST_F(RotationLoopTest, ARefusedTurnRunsNoAfterHookKeepsTheOldTransformAndIsRetried) {
    settings.after_hooks = {"after"};
    backend.refusal = "the compositor refused to turn eDP-1 to 270";
    RotationLoop loop = make_loop(0);
    sensor.left();
    testing::internal::CaptureStderr();
    loop.run_pass();
    loop.run_pass();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "tavo: the compositor refused to turn eDP-1 to 270\n"); // once, not per retry
    EXPECT_THAT(journal, ElementsAre("apply left", "apply left"));
    EXPECT_EQ(loop.current_transform(), 0U);
    EXPECT_TRUE(loop.last_turn_failed());

    // Another cause is said again, and so is the first once it returns.
    backend.refusal = "the X server does not answer";
    testing::internal::CaptureStderr();
    loop.run_pass();
    loop.run_pass();
    backend.refusal = "the compositor refused to turn eDP-1 to 270";
    loop.run_pass();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tavo: the X server does not answer\ntavo: the compositor refused to turn eDP-1 to 270\n");

    backend.refusal.reset();
    loop.run_pass();
    EXPECT_THAT(journal, ElementsAre("apply left", "apply left", "apply left", "apply left", "apply left", "apply left",
                                     "bash -c after"));
    EXPECT_EQ(loop.current_transform(), 1U);
    EXPECT_FALSE(loop.last_turn_failed());
}

TEST_F(RotationLoopTest, BeforeHooksRunOncePerTargetAndPairWithTheAfterHooksOfItsTurn) {
    settings.before_hooks = {"before"};
    settings.after_hooks = {"after"};
    backend.refusal = "refused";
    RotationLoop loop = make_loop(0);
    const auto turned_values = [&] {
        std::vector<std::string> values;
        for (const auto& invocation : runner.invocations) {
            for (const auto& entry : invocation.environment.value_or(std::vector<std::string>{})) {
                if (entry.starts_with("TURNED=")) {
                    values.push_back(invocation.argv[2] + " " + entry.substr(7));
                }
            }
        }
        return values;
    };
    testing::internal::CaptureStderr();
    sensor.left();
    for (int retry = 0; retry < 20; ++retry) {
        loop.run_pass();
    }
    backend.refusal.reset();
    loop.run_pass();
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "apply left"), 21);
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "bash -c before"), 1);
    EXPECT_EQ(journal.back(), "bash -c after");
    EXPECT_EQ(turned_values(), (std::vector<std::string>{"before yes", "after yes"}));

    // Abandoned while refused: no after-hooks for it, and the next target's
    // before-hooks are told that the screen did not turn in between.
    runner.invocations.clear();
    backend.refusal = "refused";
    sensor.right();
    loop.run_pass();
    sensor.inverted();
    loop.run_pass();
    backend.refusal.reset();
    loop.run_pass();
    EXPECT_EQ(turned_values(), (std::vector<std::string>{"before yes", "before no", "after yes"}));
    EXPECT_EQ(hook_labels().back(), (std::pair<std::string, std::string>{"inverted", "270"}));
    (void)testing::internal::GetCapturedStderr();
}

TEST_F(RotationLoopTest, WhatComesDuringATurnWaitsForItsEndInOrder) {
    // A hook's runner stands in for the wait that serves requests meanwhile.
    settings.before_hooks = {"before"};
    RotationLoop loop = make_loop(0);
    std::vector<std::string> seen;
    loop.set_turn_observer(
        [&] { seen.push_back(loop.turning() ? "start " + std::string(xrandr_word(*loop.turning())) : "end"); });
    runner.on_run = [&] {
        loop.carry_out([&] { seen.emplace_back("first"); });
        loop.carry_out([&] {
            seen.emplace_back("second turns");
            (void)loop.turn_to(table[2]);
        });
        runner.on_run = {};
    };
    (void)loop.turn_to(table[1]);
    EXPECT_THAT(seen, ElementsAre("start inverted", "end", "first", "second turns", "start right", "end"));
    EXPECT_EQ(loop.current_transform(), 3U);
    EXPECT_EQ(loop.turning(), std::nullopt);
    loop.carry_out([&] { seen.emplace_back("at once"); });
    EXPECT_EQ(seen.back(), "at once");
}

TEST_F(RotationLoopTest, InAContinuousRunATurnsStepsAreTheWaitsAndWhatComesMeanwhileWaitsForItsEnd) {
    // A real hook that ends once a handler of the wait has run (or after
    // 5 s): the pass must return to the wait while it runs.
    const std::string flag = (tmp / "served").string();
    settings.before_hooks = {"for i in $(seq 500); do [ -e '" + flag + "' ] && break; sleep 0.01; done"};
    settings.sleep_millis = 60'000;
    WaitSet waits;
    StepRunner steps(waits, nullptr);
    SystemProcessRunner system;
    system.wait_through(&steps);
    RotationLoop loop(settings, accelerometer, backend, system, 0);
    loop.run_steps_on(&steps);
    std::atomic<bool> stop{false};
    loop.set_turn_observer([&] { stop = loop.turning() == std::nullopt; });
    int fds[2] = {-1, -1};
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    std::optional<Orientation> seen_turning;
    waits.add(fds[0], POLLIN, [&](short) {
        waits.remove(fds[0]);
        seen_turning = loop.turning();
        loop.carry_out([&] { journal.emplace_back("carried out"); });
        std::ofstream{flag};
    });
    sensor.left();
    loop.run(waits, &stop);
    EXPECT_EQ(seen_turning, Orientation::left) << "served while the turn's hook ran";
    EXPECT_THAT(journal, ElementsAre("apply left", "carried out"));
    EXPECT_FALSE(loop.busy());
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST_F(RotationLoopTest, SettleTurnsOnlyAfterTheSameNewChoiceLastedLongEnough) {
    settings.after_hooks = {"after"};
    // Short tilts: nothing can settle within a minute.
    settings.settle_millis = 60'000;
    RotationLoop carried = make_loop(0);
    for (auto tilt : {&test::FakeSensor::left, &test::FakeSensor::left, &test::FakeSensor::flat,
                      &test::FakeSensor::right, &test::FakeSensor::inverted, &test::FakeSensor::normal}) {
        (sensor.*tilt)();
        carried.run_pass();
    }
    EXPECT_THAT(journal, IsEmpty());
    EXPECT_EQ(carried.current_transform(), 0U);
    EXPECT_EQ(carried.last_choice(), table[0]);

    // A long tilt turns once, on the first pass after the settle time, with
    // its hooks; a reading that fits nothing meanwhile starts the count anew.
    settings.settle_millis = 100;
    RotationLoop loop = make_loop(0);
    sensor.left();
    loop.run_pass();
    ::usleep(150'000);
    sensor.flat(); // keeps the screen's row, normal
    loop.run_pass();
    sensor.left();
    loop.run_pass();
    loop.run_pass();
    EXPECT_THAT(journal, IsEmpty());
    ::usleep(150'000);
    loop.run_pass();
    loop.run_pass();
    EXPECT_THAT(journal, ElementsAre("apply left", "bash -c after"));
    EXPECT_EQ(loop.current_transform(), 1U);

    // A different new row restarts the count too, and so does a hold.
    journal.clear();
    sensor.right();
    loop.run_pass();
    ::usleep(150'000);
    sensor.inverted();
    loop.run_pass();
    ::usleep(150'000);
    loop.set_hold(Hold::lock, true);
    loop.set_hold(Hold::lock, false);
    loop.run_pass();
    EXPECT_THAT(journal, IsEmpty());
    // Releasing a hold that was not on (an unlock while unlocked) is no hold:
    // the count goes on.
    ::usleep(150'000);
    loop.set_hold(Hold::lock, false);
    loop.set_hold(Hold::laptop, false);
    loop.run_pass();
    EXPECT_THAT(journal, ElementsAre("apply inverted", "bash -c after"));

    // The one pass of --oneshot turns at once.
    journal.clear();
    sensor.right();
    settings.oneshot = true;
    loop.run_pass();
    EXPECT_THAT(journal, ElementsAre("apply right", "bash -c after"));
}

/// A pipe whose read end is registered with a wait set.
struct WakePipe {
    WakePipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0); }
    ~WakePipe() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    void poke() const { EXPECT_EQ(::write(fds[1], "x", 1), 1); }
    void drain() const {
        char buffer[16];
        while (::read(fds[0], buffer, sizeof buffer) > 0) {
        }
    }
    int fds[2]{-1, -1};
};

TEST_F(RotationLoopTest, AnEventServedDuringALongPauseCanAskForAPassAtOnce) {
    settings.sleep_millis = 600'000;
    RotationLoop loop = make_loop(0);
    WaitSet waits;
    WakePipe wake;
    int served = 0;
    waits.add(wake.fds[0], POLLIN, [&](short) {
        wake.drain();
        ++served;
        sensor.left();
        loop.request_pass();
    });
    std::atomic<bool> stop{false};
    loop.set_turn_observer([&] { stop = true; });
    wake.poke();
    loop.run(waits, &stop); // a pause that ignored the request would last ten minutes
    EXPECT_EQ(served, 1);
    EXPECT_THAT(journal, ElementsAre("apply left"));
}

TEST_F(RotationLoopTest, EventsServedDuringAPauseAreTakenFromItsTime) {
    // A descriptor that stays ready and takes a while to serve: a pause that
    // counted its time again from each wakeup would never end.
    settings.sleep_millis = 100;
    RotationLoop loop = make_loop(0);
    WaitSet waits;
    WakePipe busy;
    busy.poke();
    std::atomic<bool> stop{false};
    const auto started = std::chrono::steady_clock::now();
    waits.add(busy.fds[0], POLLIN, [&](short) {
        sensor.left();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Rather a failure than a test that hangs.
        stop = stop || std::chrono::steady_clock::now() - started > std::chrono::seconds(20);
    });
    loop.set_turn_observer([&] { stop = true; });
    loop.run(waits, &stop);
    EXPECT_THAT(journal, ElementsAre("apply left"));
}

TEST_F(RotationLoopTest, WhileHeldNoSensorIsReadAndTheWaitHasNoTimeout) {
    settings.sleep_millis = 0;
    RotationLoop loop = make_loop(0);
    loop.set_hold(Hold::lock, true);
    loop.set_hold(Hold::laptop, true);
    loop.set_hold(Hold::lock, false);
    EXPECT_TRUE(loop.held());
    // With the sensor gone, any pass would end the test with FatalError.
    std::filesystem::rename(paths.x_path, paths.x_path + ".away");
    WaitSet waits;
    WakePipe wake;
    std::atomic<bool> stop{false};
    int wakeups = 0;
    waits.add(wake.fds[0], POLLIN, [&](short) {
        wake.drain();
        if (++wakeups == 2) {
            std::filesystem::rename(paths.x_path + ".away", paths.x_path);
            sensor.right();
            loop.set_hold(Hold::laptop, false);
            loop.request_pass();
        } else {
            wake.poke(); // still held: the loop must wait again, not pass
        }
    });
    loop.set_turn_observer([&] { stop = true; });
    wake.poke();
    loop.run(waits, &stop);
    EXPECT_EQ(wakeups, 2);
    EXPECT_THAT(journal, ElementsAre("apply right"));
}

TEST_F(RotationLoopTest, EachReportOfTheBackendHoldsTheLoopUntilItEndsAndThenAPassRunsAtOnce) {
    settings.sleep_millis = 60000;
    const struct {
        DisplayReport report;
        Hold hold;
        std::string said;
        TurnFailure turn;
    } cases[] = {
        {DisplayReport::output_disabled, Hold::output_disabled, "tavo: eDP-1 is switched off; it is left alone\n",
         "eDP-1 is switched off; it is left alone"},
        {DisplayReport::power_off, Hold::power_off, "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        journal.clear();
        sensor.normal();
        RotationLoop loop = make_loop(0);
        ASSERT_TRUE(backend.observer) << "the loop watches the backend's reports";
        std::vector<Hold> heard;
        loop.set_report_observer([&heard](Hold hold) { heard.push_back(hold); });
        testing::internal::CaptureStderr();
        backend.observer(c.report, true);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
        EXPECT_TRUE(loop.holding(c.hold));
        EXPECT_EQ(loop.turn_to(table[1]), c.turn) << "only a disabled output refuses a turn";
        loop.turn_to(table[0]);
        journal.clear();

        // Released from inside the wait: the pass runs then, not after --sleep.
        sensor.right();
        WaitSet waits;
        WakePipe wake;
        std::atomic<bool> stop{false};
        int wakeups = 0;
        waits.add(wake.fds[0], POLLIN, [&](short) {
            wake.drain();
            if (++wakeups == 1) {
                backend.observer(c.report, false);
                wake.poke(); // served only if the loop waits on
            } else {
                stop = true;
            }
        });
        loop.set_turn_observer([&] { stop = true; });
        wake.poke();
        loop.run(waits, &stop);
        EXPECT_EQ(wakeups, 1);
        EXPECT_THAT(journal, ElementsAre("apply right"));
        EXPECT_THAT(heard, ElementsAre(c.hold, c.hold));
        EXPECT_FALSE(loop.held());
    }
}

TEST_F(RotationLoopTest, OneshotWhileHeldEndsWithoutAPass) {
    // As a laptop (tablet-mode switches) a oneshot run reads nothing; a run
    // that waited for the pass would never return.
    settings.oneshot = true;
    RotationLoop loop = make_loop(1);
    loop.set_hold(Hold::laptop, true);
    std::filesystem::rename(paths.x_path, paths.x_path + ".away");
    WaitSet waits;
    loop.run(waits);
    EXPECT_THAT(journal, IsEmpty());
    EXPECT_TRUE(loop.holding(Hold::laptop));
    EXPECT_FALSE(loop.holding(Hold::lock));
}

TEST_F(RotationLoopTest, APassAfterATurnToARowStartsFromThatRow) {
    RotationLoop loop = make_loop(0);
    sensor.left();
    loop.run_pass();
    // Turned back to normal from outside the passes (laptop mode, a lock).
    EXPECT_EQ(loop.turn_to(table.front()), std::nullopt);
    // Flat fits no row: the pass keeps the last choice, which is now normal,
    // not the left of the pass before.
    sensor.flat();
    loop.run_pass();
    EXPECT_THAT(journal, ElementsAre("apply left", "apply normal"));
    EXPECT_EQ(transform_of(loop.last_choice()), 0U);
}

std::atomic<bool> stop_after_signals{false};

std::atomic<int> signals_seen{0};

void count_signal(int) {
    // Counting stops with the stop request: on a loaded machine the timer may
    // fire again before the test can turn it off.
    if (!stop_after_signals && ++signals_seen == 3) {
        stop_after_signals = true;
    }
}

TEST_F(RotationLoopTest, APauseResumesAfterASignalUntilAStopIsAsked) {
    // SIGALRM every 5 ms interrupts the wait; the third one asks for a stop.
    // A pause that ended at the first interruption would run a second pass
    // (and turn the screen), one that ignored the stop would wait a minute.
    settings.sleep_millis = 60'000;
    RotationLoop loop = make_loop(0);
    WaitSet waits;
    sensor.left();
    // Once, at the turn's end: every write after the third signal lets more
    // of them in before the run returns.
    loop.set_turn_observer([&] {
        if (!loop.turning()) {
            sensor.right();
        }
    });
    struct sigaction action {};
    action.sa_handler = count_signal;
    sigemptyset(&action.sa_mask);
    struct sigaction old_action {};
    sigaction(SIGALRM, &action, &old_action);
    const itimerval every_5ms{{0, 5000}, {0, 5000}};
    setitimer(ITIMER_REAL, &every_5ms, nullptr);

    loop.run(waits, &stop_after_signals);
    const int seen_when_the_run_ended = signals_seen.load();

    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old_action, nullptr);
    EXPECT_EQ(seen_when_the_run_ended, 3);
    EXPECT_TRUE(stop_after_signals.load());
    EXPECT_THAT(journal, ElementsAre("apply left"));
}

} // namespace
} // namespace tavo
