// SPDX-License-Identifier: MIT
// The control socket and tavoctl as a user meets them, on the X11 stubs:
// lock and unlock, the lock across a kill -9, watchers, a second daemon,
// and the faults a client or the environment can cause.
#include "base/unix_socket.hpp"
#include "control/control_client.hpp"
#include "control/control_protocol.hpp"
#include "stub_desktop.hpp"
#include "test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tavo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ProcessResult;
using test::RunningProcess;
using test::wait_until;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// AddressSanitizer keeps freed memory in quarantine: a sanitized daemon's
// resident memory grows with every turn by design.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool memory_is_meaningful = false;
#else
// The thousand-turn test reads this before it compares VmRSS with its starting value; the other
// checks in that test hold in both builds.
constexpr bool memory_is_meaningful = true;
#endif

/// The stub desktop with a state folder, and tavoctl run against it.
struct ControlDesktop {
    // Only the state folder itself is made here. The tavo folder below it is left to the daemon,
    // so a test can first put a file, a foreign folder or an unreadable lock in its place.
    ControlDesktop() {
        // No control, no sensor: nothing starts by accident.
        fs::create_directory(desktop.root() / "state");
    }
    // Only builds the command; the caller starts it. Each call names the same runtime and state
    // folders, which is how a second daemon started in a test meets the socket and the lock file
    // of the first.
    [[nodiscard]] test::Command daemon(std::vector<std::string> args = {"--sleep", "20"}) const {
        return desktop.command(
            args, {"XDG_RUNTIME_DIR=" + desktop.runtime_dir().string(), "XDG_STATE_HOME=" + state().string()});
    }
    // Checks nothing itself, so tests of refusals use it directly and compare exit status and both
    // streams; line_of is for requests that must succeed. tavoctl is told the runtime folder but
    // not the state folder: what it knows of a lock comes from the daemon.
    [[nodiscard]] ProcessResult tavoctl(const std::vector<std::string>& args) const {
        test::Command command{{TAVOCTL_BINARY}, {"XDG_RUNTIME_DIR=" + desktop.runtime_dir().string()}, 20s};
        command.argv.insert(command.argv.end(), args.begin(), args.end());
        return test::run_command(command);
    }
    /// tavoctl's one line of standard output, after a success.
    [[nodiscard]] std::string line_of(const std::vector<std::string>& args) const {
        // EXPECT and not ASSERT, because the fatal macros return without a value and so do not
        // compile in a function that returns a string. After a failure the test goes on with
        // whatever was printed.
        const ProcessResult result = tavoctl(args);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        return result.out;
    }
    [[nodiscard]] fs::path state() const { return desktop.root() / "state"; }
    // File names are the display's name with characters such as a space or a slash
    // percent-encoded; eDP-1 needs none of that, so it appears here as it is.
    [[nodiscard]] fs::path lock_file() const { return state() / "tavo/eDP-1.lock"; }
    [[nodiscard]] fs::path socket() const { return desktop.runtime_dir() / "tavo/eDP-1.socket"; }
    /// Waits for the daemon's socket to answer.
    [[nodiscard]] bool listening() const {
        // Asks for a real answer instead of looking for the socket file: a killed daemon leaves
        // that file behind, and between bind and listen it exists but refuses connections. It
        // gives false when the wait runs out, so callers assert on it and print the daemon's
        // errors.
        return wait_until([&] { return tavoctl({"status"}).exit_status == 0; });
    }

    // Tests declare the ControlDesktop before any RunningProcess. Destruction runs in reverse, so
    // the process object goes first and the desktop it uses goes last.
    test::StubDesktop desktop;
};

// The expected line of a daemon that is not turning; during a turn the real one carries ", turning
// to ..." before the line feed. Orientation and label differ for the sides: left goes with 270 and
// right with 90, while normal and inverted repeat the word.
std::string status(pid_t pid, const std::string& orientation, const std::string& label, const std::string& lock) {
    return "eDP-1: " + orientation + " (" + label + "), " + lock + ", x11, pid " + std::to_string(pid) + "\n";
}

TEST(Control, ALockedScreenStaysWhileTiltedAndTurnsOnceUnlocked) {
    const ControlDesktop control;
    RunningProcess daemon(control.daemon());
    ASSERT_TRUE(control.listening()) << daemon.err_so_far();
    const pid_t pid = daemon.pid();
    EXPECT_EQ(control.line_of({"status"}), status(pid, "normal", "normal", "unlocked"));
    // The whole object is compared as text, so adding, renaming or moving a field in the daemon's
    // JSON means changing this string as well.
    EXPECT_EQ(control.line_of({"status", "--json"}),
              R"({"display":"eDP-1","pid":)" + std::to_string(pid) +
                  R"(,"backend":"x11","orientation":"normal","label":"normal","locked":false,"tablet_mode":null,)"
                  R"("screen_off":false,"turning":null,"tablet_source":null,"hinge_angle":null,"sensor_missing":false})"
                  "\n");

    EXPECT_EQ(control.line_of({"lock"}), status(pid, "normal", "normal", "locked"));
    // A bare lock stores the orientation the screen has now. The word is needed, not just the fact
    // of a lock, because a restart has to know which way to turn the screen back.
    EXPECT_EQ(test::read_file(control.lock_file()), "normal\n");
    control.desktop.sensor().left();
    // Locked: the sensor is not even read.
    const long reads = test::read_calls(pid);
    // With 20 ms between passes, 300 ms would hold about fifteen of them, so a daemon that still
    // polled the sensor would raise the count of read calls.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(test::read_calls(pid), reads);
    EXPECT_TRUE(control.desktop.rotations().empty());

    // The answer comes after the pass the unlock brings.
    EXPECT_EQ(control.line_of({"unlock"}), status(pid, "left", "270", "unlocked"));
    EXPECT_FALSE(fs::exists(control.lock_file()));
    // Read without waiting: the unlock is answered only after its pass, so the turn to left is
    // already in the log. This is also the first turn of the test, since the lock held during the
    // tilt.
    EXPECT_EQ(control.desktop.rotations().size(), 1U);
    // The display option is accepted before the command, as here, and after it, as in the next
    // lock.
    EXPECT_EQ(control.line_of({"--display", "eDP-1", "status"}), status(pid, "left", "270", "unlocked"));

    // Locking at an orientation turns there first; toggle flips the lock.
    EXPECT_EQ(control.line_of({"lock", "inverted", "--display", "eDP-1"}),
              status(pid, "inverted", "inverted", "locked"));
    EXPECT_EQ(test::read_file(control.lock_file()), "inverted\n");
    EXPECT_EQ(control.line_of({"toggle"}), status(pid, "left", "270", "unlocked"));
    // The three turns are left from the unlock, inverted from the lock at an orientation, and left
    // again from the toggle, whose pass finds the sensor still tilted left. The second toggle
    // locks where the screen already is and adds no turn.
    EXPECT_EQ(control.desktop.rotations().size(), 3U);
    EXPECT_EQ(control.line_of({"toggle"}), status(pid, "left", "270", "locked"));
    EXPECT_THAT(control.desktop.rotations(), ElementsAre("left", "inverted", "left"));
    daemon.send_signal(SIGTERM);
    const ProcessResult result = daemon.wait();
    // The daemon dies of the signal itself instead of exiting with a status, so whoever started it
    // can see why it ended.
    EXPECT_EQ(result.signal, SIGTERM);
    EXPECT_EQ(result.err, "");
}

TEST(Control, ALockMayNameAnOrientationTheSensorMayNotTurnTo) {
    // The user's explicit choice: --orientations limits the sensor only.
    const ControlDesktop control;
    // Inverted is missing from this list on purpose: the lock below must reach it all the same.
    RunningProcess daemon(control.daemon({"--sleep", "20", "--orientations", "normal,left,right"}));
    ASSERT_TRUE(control.listening()) << daemon.err_so_far();
    EXPECT_EQ(control.line_of({"lock", "inverted"}), status(daemon.pid(), "inverted", "inverted", "locked"));
    EXPECT_EQ(control.desktop.rotations(), std::vector<std::string>{"inverted"});
    // Unlocked and held upside down, the screen stays where the lock left it.
    control.desktop.sensor().inverted();
    EXPECT_EQ(control.line_of({"unlock"}), status(daemon.pid(), "inverted", "inverted", "unlocked"));
    EXPECT_EQ(control.desktop.rotations(), std::vector<std::string>{"inverted"});
}

TEST(Control, RequestsAreServedInALongPauseAndUnlockRunsAPassAtOnce) {
    const ControlDesktop control;
    // Ten minutes between passes: only the wait can answer in time.
    RunningProcess daemon(control.daemon({"--sleep", "600000"}));
    // Even this first status request depends on the daemon serving its socket while it waits. One
    // that looked at the socket only between passes would leave it unanswered for up to 600000 ms.
    ASSERT_TRUE(control.listening()) << daemon.err_so_far();
    EXPECT_EQ(control.line_of({"lock"}), status(daemon.pid(), "normal", "normal", "locked"));
    control.desktop.sensor().inverted();
    // Inverted in the answer shows that the unlock started a pass of its own and read the sensor:
    // the next regular pass is minutes away.
    EXPECT_EQ(control.line_of({"unlock"}), status(daemon.pid(), "inverted", "inverted", "unlocked"));
    EXPECT_EQ(control.desktop.rotations(), std::vector<std::string>{"inverted"});
}

// Lines sent in one write are each carried out before their answer: the
// unlock behind a lock whose turn waited for xrandr is not queued behind
// that lock.
TEST(Control, RequestsSentTogetherAreEachCarriedOutAndAnsweredInOrderNoneQueued) {
    const ControlDesktop control;
    RunningProcess daemon(control.daemon());
    ASSERT_TRUE(control.listening()) << daemon.err_so_far();
    // Each tavoctl run sends one command, so the test speaks to the socket itself to put several
    // requests in one write. The result has two layers, an error or an optional connection, and
    // both are checked before it is used.
    auto connection = ControlConnection::connect(control.socket().string());
    ASSERT_TRUE(connection && connection.value());
    ControlConnection& client = *connection.value();
    // Three line feeds separate four requests; the one that ends the last request comes from
    // send_line.
    ASSERT_TRUE(client.send_line("lock left\nunlock\nlock inverted\nstatus"));
    std::vector<std::string> said;
    for (int line = 0; line < 4; ++line) {
        // Three outcomes: an error, an empty optional when the daemon hung up, or a line. The
        // failure message tells the first two apart.
        const auto read = client.read_line(10s);
        ASSERT_TRUE(read && read.value()) << (read ? "hung up" : read.error());
        const ControlAnswer answer = parse_answer(*read.value());
        ASSERT_TRUE(std::holds_alternative<DaemonStatus>(answer)) << *read.value();
        const auto& status = std::get<DaemonStatus>(answer);
        // Each answer is recorded with the state it reports, so a daemon that carried out all four
        // requests first and then answered would show inverted locked four times and fail the
        // comparison below.
        said.push_back(status.orientation + (status.locked ? " locked" : " unlocked") +
                       (status.queued ? " queued" : ""));
    }
    // The unlock's pass brings the upright sensor's normal back.
    EXPECT_THAT(said, ElementsAre("left locked", "normal unlocked", "inverted locked", "inverted locked"));
    // Four requests make three turns: the final status only reports.
    EXPECT_THAT(control.desktop.rotations(), ElementsAre("left", "normal", "inverted"));
}

TEST(Control, ALockWhoseTurnIsRefusedStaysUnlockedAndAnUnsavedLockIsSaid) {
    const ControlDesktop control;
    // The replacement xrandr refuses to turn but still lists the screen. Without the listing the
    // daemon could not learn its display, and the test would stop at start-up instead of at the
    // refused turn.
    control.desktop.script("xrandr", "if [[ $1 == -o ]]; then echo 'xrandr: cannot turn' >&2; exit 1; fi\necho '" +
                                         test::xrandr_listing("") + "'\n");
    RunningProcess daemon(control.daemon());
    ASSERT_TRUE(control.listening()) << daemon.err_so_far();
    const ProcessResult refused = control.tavoctl({"lock", "left"});
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(refused.out, "");
    // The message is built in layers: tavoctl's name, the display, what the daemon could not do,
    // the command with its exit status, and last what xrandr itself printed.
    EXPECT_EQ(refused.err, "tavoctl: eDP-1: cannot turn the display to left: the screen did not turn: xrandr -o left "
                           "exited with status 1: xrandr: cannot turn\n");
    EXPECT_EQ(control.line_of({"status"}), status(daemon.pid(), "normal", "normal", "unlocked"));
    // A refused lock must leave no file, or the next start would come up locked at an orientation
    // the user never got.
    EXPECT_FALSE(fs::exists(control.lock_file()));

    // A state folder that cannot be made: locked all the same, and said.
    test::write_file(control.state() / "tavo", "a file where the folder goes");
    // This lock names no orientation, so it needs no turn and the refusing xrandr does not matter;
    // only the saving can fail. The exit status is 1 although the screen is locked, because part
    // of what was asked did not happen.
    const ProcessResult unsaved = control.tavoctl({"lock"});
    EXPECT_EQ(unsaved.exit_status, 1);
    const std::string why = "cannot create " + (control.state() / "tavo").string() + ": Not a directory";
    EXPECT_EQ(unsaved.err, "tavoctl: eDP-1: locked, but not remembered across restarts: " + why + "\n");
    EXPECT_EQ(control.line_of({"status"}), status(daemon.pid(), "normal", "normal", "locked"));
    EXPECT_THAT(daemon.err_so_far(), HasSubstr("tavo: the lock is not remembered across restarts: " + why + "\n"));
}

TEST(Control, ALockWithNoStateFolderSaysWhyThereIsNone) {
    for (const auto& [home, why] : {std::pair<std::string, std::string>{"", "neither XDG_STATE_HOME nor HOME is set"},
                                    {"HOME=rel", "HOME (rel) is not an absolute path"}}) {
        const ControlDesktop control;
        // The command is put together here because ControlDesktop::daemon() always sets
        // XDG_STATE_HOME. Without that variable the daemon falls back on HOME, and a relative HOME
        // is refused with its value named in the reason.
        std::vector<std::string> env{"XDG_RUNTIME_DIR=" + control.desktop.runtime_dir().string()};
        if (!home.empty()) {
            env.push_back(home);
        }
        RunningProcess daemon(control.desktop.command({"--sleep", "20"}, env));
        ASSERT_TRUE(control.listening()) << daemon.err_so_far();
        const ProcessResult lock = control.tavoctl({"lock"});
        EXPECT_EQ(lock.exit_status, 1);
        EXPECT_EQ(lock.err, "tavoctl: eDP-1: locked, but not remembered across restarts: " + why + "\n");
    }
}

TEST(Control, TheLockSurvivesAKillAndTheRestartTurnsTheScreenBack) {
    const ControlDesktop control;
    {
        RunningProcess daemon(control.daemon());
        ASSERT_TRUE(control.listening()) << daemon.err_so_far();
        EXPECT_EQ(control.line_of({"lock", "right"}), status(daemon.pid(), "right", "90", "locked"));
        // SIGKILL cannot be caught, so the daemon has no moment to save anything on its way out.
        // The lock survives only because the file was written when the lock was made.
        daemon.send_signal(SIGKILL);
        daemon.wait();
    }
    ASSERT_TRUE(fs::exists(control.socket())) << "a killed daemon leaves its socket";
    // The socket file is still there but nobody listens on it. tavoctl must report this as a
    // daemon that is not running, and the restart below must be able to take the path over.
    const ProcessResult gone = control.tavoctl({"status"});
    EXPECT_EQ(gone.exit_status, 1);
    EXPECT_EQ(gone.err, "tavoctl: tavo is not running\n");

    // The X11 stub still lists the screen as normal: the restart turns it back.
    control.desktop.sensor().left();
    // The hook run before the turn creates this file and then sleeps for 3 s. That keeps the turn
    // open long enough to ask for the status in the middle of it, and the file tells the test when
    // that moment has come.
    const fs::path turning = control.desktop.root() / "turning";
    RunningProcess restarted(
        control.daemon({"--sleep", "20", "--beforehooks", "touch '" + turning.string() + "'; sleep 3"}));
    ASSERT_TRUE(control.listening()) << restarted.err_so_far();
    // It answers while it turns back, already locked.
    ASSERT_TRUE(wait_until([&] { return fs::exists(turning); })) << restarted.err_so_far();
    EXPECT_EQ(control.line_of({"status"}),
              "eDP-1: normal (normal), locked, x11, pid " + std::to_string(restarted.pid()) + ", turning to right\n");
    // The lock holds once the turn is done, which a loaded machine makes take
    // a while.
    const std::string settled = status(restarted.pid(), "right", "90", "locked");
    EXPECT_TRUE(wait_until([&] { return control.tavoctl({"status"}).out == settled; })) << control.line_of({"status"});
    // Room for about ten more passes at 20 ms each, in which a daemon that followed the sensor
    // would turn to left.
    std::this_thread::sleep_for(200ms);
    // The stubs log the turns of both daemons in one list: the first right is from the lock before
    // the kill, the second from the restart. The sensor's left never appears.
    EXPECT_THAT(control.desktop.rotations(), ElementsAre("right", "right"));
    EXPECT_EQ(restarted.err_so_far(), "");
}

TEST(Control, ASecondDaemonForTheSameDisplayIsAStartUpErrorAnotherDisplayIsFine) {
    const ControlDesktop control;
    // The second name holds a space and a slash, which must not end up in a file name as they are:
    // they become %20 and %2F in the names of both the socket and the lock file.
    control.desktop.set_listing(test::xrandr_panel_line("eDP-1", "") + "\n" + test::xrandr_panel_line("DSI 1/2", "") +
                                "\n");
    RunningProcess first(control.daemon());
    ASSERT_TRUE(control.listening()) << first.err_so_far();
    // run_command waits for the process to end, so the second daemon has to give up by itself
    // while the first keeps running.
    const ProcessResult second = test::run_command(control.daemon());
    EXPECT_EQ(second.exit_status, 1);
    EXPECT_EQ(second.err,
              "Error: \"tavo is already running for display eDP-1 (pid " + std::to_string(first.pid()) + ")\"\n");

    RunningProcess other(control.daemon({"--sleep", "20", "--display", "DSI 1/2"}));
    ASSERT_TRUE(wait_until([&] { return fs::exists(control.desktop.runtime_dir() / "tavo/DSI%201%2F2.socket"); }))
        << other.err_so_far();
    // Both answer, in the order of their display names.
    ASSERT_TRUE(wait_until([&] { return control.tavoctl({"status"}).out.size() > 60; }));
    // More than 60 characters means that both lines have come: one line has at most 53, even with
    // a seven-digit pid, and two have at least 92. DSI comes first although it was started second,
    // as a capital D sorts before a small e.
    EXPECT_EQ(control.line_of({"status"}), "DSI 1/2: normal (normal), unlocked, x11, pid " +
                                               std::to_string(other.pid()) + "\n" +
                                               status(first.pid(), "normal", "normal", "unlocked"));
    EXPECT_EQ(control.line_of({"--display", "DSI 1/2", "lock"}),
              "DSI 1/2: normal (normal), locked, x11, pid " + std::to_string(other.pid()) + "\n");
    EXPECT_TRUE(fs::exists(control.state() / "tavo/DSI%201%2F2.lock"));
    const ProcessResult missing = control.tavoctl({"--display", "HDMI-A-1", "status"});
    EXPECT_EQ(missing.exit_status, 1);
    EXPECT_EQ(missing.err, "tavoctl: tavo is not running for display HDMI-A-1\n");
}

TEST(Control, ALockFileWithGarbageIsIgnoredWithOneLine) {
    const ControlDesktop control;
    fs::create_directories(control.lock_file().parent_path());
    // Written before the daemon starts, because a remembered lock is taken up at start-up. The
    // word is a line of its own but names no orientation, and bytes that are not text follow it.
    test::write_file(control.lock_file(), "sideways\n\x01\x02");
    RunningProcess daemon(control.daemon());
    ASSERT_TRUE(control.listening()) << daemon.err_so_far();
    EXPECT_EQ(control.line_of({"status"}), status(daemon.pid(), "normal", "normal", "unlocked"));
    // Compared whole, so a complaint repeated on later passes would fail here as well.
    EXPECT_EQ(daemon.err_so_far(),
              "tavo: ignoring the lock file " + control.lock_file().string() + ": it holds no orientation word\n");
}

TEST(Control, ALockFileOrStateFolderOthersCouldWriteIsNotObeyedNorRemoved) {
    // In the reasons below %s stands for the folder and %f for the lock file, since the real paths
    // differ from case to case. Each case has two texts because reading the file at start and
    // saving a new lock report the same obstacle in different words.
    const struct {
        bool foreign_folder; ///< else the file is the user's, but 0666
        bool foreign_file;   ///< in the user's own folder
        std::string why;
        std::string why_not_remembered;
    } cases[] = {
        {true, true, "the folder %s does not belong to this user", "the folder %s does not belong to this user"},
        {false, true, "it does not belong to this user", "the file %f does not belong to this user"},
        {false, false, "it can be written by other users", "the file %f can be written by other users"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const ControlDesktop control;
        const fs::path folder = control.lock_file().parent_path();
        fs::create_directories(folder);
        test::write_file(control.lock_file(), "inverted\n");
        // All permissions without the three execute bits is 0777 less 0111, or 0666. It is set
        // explicitly so that the umask in force when the file was written has no say.
        fs::permissions(control.lock_file(),
                        fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec & ~fs::perms::others_exec);
        if (c.foreign_folder) {
            // Planted by user 65534 in a shared XDG_STATE_HOME.
            fs::permissions(control.state(), fs::perms::all | fs::perms::sticky_bit);
            // Giving files away needs root, so this test must run as root; the daemon, started by
            // it, then finds a folder of another user.
            ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        }
        if (c.foreign_file) {
            ASSERT_EQ(::chown(control.lock_file().c_str(), 65534, 65534), 0);
            // Mode 0600 takes the write permission of others out of the picture, which leaves the
            // ownership as the only reason to ignore the file.
            fs::permissions(control.lock_file(), fs::perms::owner_read | fs::perms::owner_write);
        }
        // Puts the real paths in place of the marks; 2 is the length of a mark. A text without
        // marks, such as the one about the file's permissions, comes back unchanged.
        const auto named = [&](std::string text) {
            for (const auto& [mark, path] : {std::pair{"%s", folder}, {"%f", control.lock_file()}}) {
                if (const auto at = text.find(mark); at != std::string::npos) {
                    text.replace(at, 2, path.string());
                }
            }
            return text;
        };
        const std::string why = named(c.why);
        RunningProcess daemon(control.daemon());
        ASSERT_TRUE(control.listening()) << daemon.err_so_far();
        EXPECT_EQ(control.line_of({"status"}), status(daemon.pid(), "normal", "normal", "unlocked"));
        EXPECT_TRUE(control.desktop.rotations().empty()) << "not turned upside down";
        // Compared before the lock request on purpose: a lock that cannot be saved adds a line of
        // its own to the daemon's errors.
        EXPECT_EQ(daemon.err_so_far(),
                  "tavo: ignoring the lock file " + control.lock_file().string() + ": " + why + "\n");
        // Neither replaced by a lock nor removed by an unlock.
        const ProcessResult lock = control.tavoctl({"lock"});
        EXPECT_EQ(lock.exit_status, 1);
        EXPECT_EQ(lock.err,
                  "tavoctl: eDP-1: locked, but not remembered across restarts: " + named(c.why_not_remembered) + "\n");
        // line_of expects status 0 and no error text. The file stays behind, but the next start
        // would ignore it too, so there is nothing to warn about.
        EXPECT_EQ(control.line_of({"unlock"}), status(daemon.pid(), "normal", "normal", "unlocked"));
        EXPECT_EQ(test::read_file(control.lock_file()), "inverted\n") << "the file stays";
    }
}

TEST(Control, UnlockSaysTheNextStartWillBeLockedOnlyWhenItWill) {
    {
        SCOPED_TRACE("the lock file cannot be removed and would be read");
        ControlDesktop control;
        // As user 65534, whom its own read-only folder stops (root's would not).
        ASSERT_EQ(::chown(control.state().c_str(), 65534, 65534), 0);
        test::Command command = control.desktop.command_as_nobody({"--sleep", "20"});
        // The daemon's user must own the state folder, which the chown above saw to, and must be
        // told of it here, since only the arguments are passed when the command is made.
        command.env.push_back("XDG_STATE_HOME=" + control.state().string());
        RunningProcess daemon(command);
        // Root's tavoctl talks to the user's daemon.
        ASSERT_TRUE(control.listening()) << daemon.err_so_far();
        EXPECT_EQ(control.line_of({"lock"}), status(daemon.pid(), "normal", "normal", "locked"));
        // Done after the lock, which had to create the file. Removing a file needs write
        // permission on its folder, not on the file, so mode 0500 blocks the removal while the
        // file stays readable: the next start really would be locked.
        fs::permissions(control.lock_file().parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
        const ProcessResult unlock = control.tavoctl({"unlock"});
        EXPECT_EQ(unlock.exit_status, 1);
        EXPECT_EQ(unlock.err, "tavoctl: eDP-1: unlocked, but the next start will be locked: cannot remove " +
                                  control.lock_file().string() + ": Permission denied\n");
    }
    {
        SCOPED_TRACE("what stays is no lock file the next start reads");
        const ControlDesktop control;
        RunningProcess daemon(control.daemon());
        ASSERT_TRUE(control.listening()) << daemon.err_so_far();
        EXPECT_EQ(control.line_of({"lock"}), status(daemon.pid(), "normal", "normal", "locked"));
        // The lock file is swapped for a folder with something in it. Removing that as a file
        // fails as well, but no start could read a lock from it, so the unlock must report plain
        // success.
        fs::remove(control.lock_file());
        fs::create_directories(control.lock_file() / "kept");
        EXPECT_EQ(control.line_of({"unlock"}), status(daemon.pid(), "normal", "normal", "unlocked"));
    }
}

TEST(Control, TwoDaemonsStartingTogetherCannotBothListen) {
    const ControlDesktop control;
    // strace (scripts/packages.txt) holds the first for 3 s between its bind
    // and its listen.
    test::Command slow = control.daemon();
    // Only the listen call is delayed, and -f follows the daemon strace starts. In that gap the
    // socket file exists but refuses connections, exactly like one left by a killed daemon, so a
    // refused connection alone must not let the second daemon take over.
    slow.argv.insert(slow.argv.begin(), {"/usr/bin/strace", "-f", "-o", "/dev/null", "-e", "trace=listen", "-e",
                                         "inject=listen:delay_enter=3s"});
    RunningProcess first(slow);
    // Waits for the file and not for listening(), which gets its answer only after the delay, when
    // the moment to be tested has passed.
    ASSERT_TRUE(wait_until([&] { return fs::exists(control.socket()); })) << first.err_so_far();
    const ProcessResult second = test::run_command(control.daemon());
    EXPECT_EQ(second.exit_status, 1);
    // The number after "pid" is left out of the comparison because first.pid() is strace's own
    // process and not the daemon below it.
    EXPECT_THAT(second.err, HasSubstr("Error: \"tavo is already running for display eDP-1 (pid "));
    ASSERT_TRUE(control.listening()) << first.err_so_far();
    // strace's trace goes to /dev/null, so anything found here would come from the daemon.
    EXPECT_EQ(first.err_so_far(), "");
}

TEST(Tavoctl, SendsNothingToASocketServedByAnotherUser) {
    const ControlDesktop control;
    const fs::path folder = control.socket().parent_path();
    // No daemon runs in this test, so the folder is made by hand with mode 0700. It has to look
    // right to tavoctl, or tavoctl would stop at the folder and never get as far as asking who
    // serves the socket.
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all);
    const auto address = socket_address(control.socket().string());
    ASSERT_TRUE(address);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&*address), sizeof *address), 0);
    // Bound by root in root's folder, listened to by user 65534: the peer
    // credentials are those of the listen. The child says when it listens:
    // a connection before that is refused, whoever serves the socket.
    int listening[2];
    // The child reports over this pipe. Both ends are close-on-exec, so the tavoctl started later
    // does not inherit them.
    ASSERT_EQ(::pipe2(listening, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // The group goes first: once the user is no longer root, the process may not change its
        // group. The child leaves through _exit on each path, so it never returns into the test
        // runner or flushes output buffered by the parent.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0 ||
            ::listen(listener, 1) != 0 || ::write(listening[1], "l", 1) != 1) {
            ::_exit(10);
        }
        // A connection is expected, since tavoctl can ask for the peer's credentials only on a
        // connected socket. What must not follow is a byte: recv gives 0 when tavoctl closes
        // without sending, and only that ends in status 0.
        const int served = ::accept(listener, nullptr, nullptr);
        char byte = 0;
        ::_exit(served < 0 ? 11 : ::recv(served, &byte, 1, 0) == 0 ? 0 : 12);
    }
    ::close(listener);
    ::close(listening[1]);
    char said = 0;
    // If the child exits early, read returns 0 instead of waiting forever. That works only because
    // the parent closed its own write end first; while one is open, no end of file comes.
    const bool listens = ::read(listening[0], &said, 1) == 1;
    ::close(listening[0]);
    if (!listens) {
        ::waitpid(child, nullptr, 0);
        FAIL() << "the child did not listen";
    }
    const ProcessResult result = control.tavoctl({"lock"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "tavoctl: " + control.socket().string() +
                              " is served by a process of user 65534, not by tavo of user 0; nothing was sent\n");
    int child_status = -1;
    // The child's verdict counts as much as tavoctl's message: the message says that nothing was
    // sent, and the exit status proves it from the receiving side.
    ASSERT_EQ(::waitpid(child, &child_status, 0), child);
    EXPECT_TRUE(WIFEXITED(child_status));
    EXPECT_EQ(WEXITSTATUS(child_status), 0) << "10: no listen; 11: no connection; 12: received a request";
}

TEST(Control, WithoutAUsableRuntimeFolderTheDaemonRunsWithoutControl) {
    const ControlDesktop control;
    const fs::path others = control.desktop.root() / "others";
    fs::create_directory(others);
    ASSERT_EQ(::chown(others.c_str(), 65534, 65534), 0);
    const fs::path open = control.desktop.root() / "open";
    fs::create_directories(open / "tavo");
    // This is the 0711 of the message below: others can pass through but not list. With the tavo
    // folder inside at 0777, they could then create files in it.
    fs::permissions(open, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(open / "tavo", fs::perms::all);
    const struct {
        std::vector<std::string> env;
        std::string message;
    } cases[] = {
        {{}, "tavo: no control socket: XDG_RUNTIME_DIR is not set\n"},
        {{"XDG_RUNTIME_DIR="}, "tavo: no control socket: XDG_RUNTIME_DIR is not set\n"},
        {{"XDG_RUNTIME_DIR=run/user/0"},
         "tavo: no control socket: XDG_RUNTIME_DIR (run/user/0) is not an absolute path\n"},
        {{"XDG_RUNTIME_DIR=" + others.string()},
         "tavo: no control socket: XDG_RUNTIME_DIR (" + others.string() + ") does not belong to this user\n"},
        // Others may pass through it: one who can write tavo/ in it could
        // put a socket of their own where tavoctl looks.
        {{"XDG_RUNTIME_DIR=" + open.string()},
         "tavo: no control socket: XDG_RUNTIME_DIR (" + open.string() +
             ") is open to other users (mode 0711); it must be 0700\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.env));
        test::Command command = control.daemon();
        // Only the case's value, if any.
        command.env.erase(std::remove_if(command.env.begin(), command.env.end(),
                                         [](const std::string& v) { return v.starts_with("XDG_RUNTIME_DIR="); }),
                          command.env.end());
        // The runtime folder that daemon() sets was taken out just before, so a case with no entry
        // really runs without the variable instead of with the usual value.
        command.env.insert(command.env.end(), c.env.begin(), c.env.end());
        RunningProcess daemon(command);
        // No socket means listening() cannot tell whether the daemon runs. A followed tilt can,
        // and it also shows that rotation works without control.
        control.desktop.sensor().left();
        ASSERT_TRUE(wait_until([&] { return !control.desktop.rotations().empty(); })) << daemon.err_so_far();
        EXPECT_EQ(daemon.err_so_far(), c.message);
        // Puts things back for the next case, which shares this desktop. The log is cleared only
        // after the daemon is gone: it may still turn the screen back to normal before the kill,
        // and that entry would make the next case's wait end too early.
        control.desktop.sensor().normal();
        daemon.send_signal(SIGKILL);
        daemon.wait();
        control.desktop.clear_log();
    }
}

TEST(Control, AnUnwritableRuntimeFolderMeansNoControlNotAFailure) {
    // As user 65534 with a runtime folder of its own that it may not write:
    // root would write it anyway.
    const ControlDesktop control;
    test::Command command = control.desktop.command_as_nobody({"--sleep", "20"});
    // Mode 0500 gives other users nothing and the owner stays the same, so the checks of owner and
    // openness pass and the failure comes only when the daemon tries to create its folder.
    fs::permissions(control.desktop.runtime_dir(), fs::perms::owner_read | fs::perms::owner_exec);
    RunningProcess daemon(command);
    control.desktop.sensor().left();
    ASSERT_TRUE(wait_until([&] { return !control.desktop.rotations().empty(); })) << daemon.err_so_far();
    EXPECT_EQ(daemon.err_so_far(), "tavo: no control socket: cannot create " +
                                       (control.desktop.runtime_dir() / "tavo").string() + ": Permission denied\n");
}

TEST(Control, AnotherUserIsClosedAtOnceAndTavoctlSaysSo) {
    const ControlDesktop control;
    RunningProcess daemon(control.daemon());
    ASSERT_TRUE(control.listening()) << daemon.err_so_far();
    // Open the folders up, so that only the peer check stands in the way.
    fs::permissions(control.desktop.root(), fs::perms::all);
    fs::permissions(control.desktop.runtime_dir(), fs::perms::all);
    fs::permissions(control.socket().parent_path(), fs::perms::all);
    fs::permissions(control.socket(), fs::perms::all);
    test::Command nobody{
        {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", TAVOCTL_BINARY, "lock"},
        {"XDG_RUNTIME_DIR=" + control.desktop.runtime_dir().string()}};
    // Here tavoctl itself refuses, before any connection: it runs as user 65534 and the runtime
    // folder belongs to root.
    const ProcessResult refused = test::run_command(nobody);
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(refused.err, "tavoctl: no control socket: XDG_RUNTIME_DIR (" + control.desktop.runtime_dir().string() +
                               ") does not belong to this user\n");
    // A client that skips that check is closed before any answer.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
            ::_exit(10);
        }
        // ControlConnection connects to the path it is given without judging the folder, so this
        // client gets as far as the daemon's own check of the peer.
        auto connection = ControlConnection::connect(control.socket().string());
        if (!connection || !connection.value()) {
            ::_exit(11);
        }
        if (!connection.value()->send_line("lock")) {
            ::_exit(0); // closed even before the request went out
        }
        // No line within 5 s is an error and means the daemon kept the connection open; an actual
        // line means it answered. Only an empty optional, the hang-up, counts as success.
        auto line = connection.value()->read_line(5000ms);
        ::_exit(!line ? 12 : line.value() ? 13 : 0);
    }
    int child_status = -1;
    ASSERT_EQ(::waitpid(child, &child_status, 0), child);
    EXPECT_TRUE(WIFEXITED(child_status));
    EXPECT_EQ(WEXITSTATUS(child_status), 0) << "10: no user change; 11: no connection; 12: kept open; 13: answered";
    // Back to 0700, because tavoctl also refuses a runtime folder that is open to others. The
    // status then asked as root shows that the daemon still serves its own user and that the
    // foreign lock request had no effect.
    for (const fs::path& folder : {control.desktop.runtime_dir(), control.socket().parent_path()}) {
        fs::permissions(folder, fs::perms::owner_all);
    }
    EXPECT_EQ(control.line_of({"status"}), status(daemon.pid(), "normal", "normal", "unlocked"));
}

TEST(Control, WatchStreamsEveryChangeForWaybarAndEndsWithTheDaemon) {
    const ControlDesktop control;
    RunningProcess daemon(control.daemon());
    ASSERT_TRUE(control.listening()) << daemon.err_so_far();
    test::Command command{{TAVOCTL_BINARY, "watch", "--waybar"},
                          {"XDG_RUNTIME_DIR=" + control.desktop.runtime_dir().string()}};
    RunningProcess watch(command);
    // The lines of a daemon at rest, where class is a single word. During a turn class is a list
    // of two, as in the text below, so a style can match the turn separately.
    const auto waybar = [](const std::string& orientation, const std::string& lock) {
        return R"({"text":")" + orientation + R"(","alt":")" + lock + R"(","class":")" + lock +
               R"(","tooltip":"tavo: eDP-1 )" + orientation + ", rotation " + lock + "\"}\n";
    };
    const std::string turning_to_left = R"({"text":"normal","alt":"unlocked","class":["unlocked","turning"],)"
                                        R"("tooltip":"tavo: eDP-1 normal, rotation unlocked, turning to left"})"
                                        "\n";
    // The first line is the status now: once it is out, the daemon counts
    // the watcher (a fixed pause would not be enough on a loaded machine).
    ASSERT_TRUE(wait_until([&] { return !watch.out_so_far().empty(); })) << watch.err_so_far();
    EXPECT_EQ(control.line_of({"lock"}), status(daemon.pid(), "normal", "normal", "locked"));
    EXPECT_EQ(control.line_of({"lock"}), status(daemon.pid(), "normal", "normal", "locked")) << "no change, no line";
    control.desktop.sensor().left();
    EXPECT_EQ(control.line_of({"unlock"}), status(daemon.pid(), "left", "270", "unlocked"));
    ASSERT_TRUE(wait_until([&] { return control.desktop.rotations().size() == 1; }));
    // With clients connected, a stop signal still removes the socket file.
    RunningProcess idle({{TAVOCTL_BINARY, "watch"}, {"XDG_RUNTIME_DIR=" + control.desktop.runtime_dir().string()}});
    // Connected and counted once its first line is out; a fixed pause is
    // too short for a loaded machine to start tavoctl at all.
    ASSERT_TRUE(wait_until([&] { return !idle.out_so_far().empty(); })) << idle.err_so_far();
    daemon.send_signal(SIGTERM);
    // The wait comes before the look at the socket: the file is removed while the daemon shuts
    // down, so an earlier look could still find it.
    EXPECT_EQ(daemon.wait().signal, SIGTERM);
    EXPECT_FALSE(fs::exists(control.socket()));
    const ProcessResult watched = watch.wait();
    EXPECT_EQ(watched.exit_status, 0) << watched.err;
    // Five lines for five states: the status on connecting, the lock, the unlock, the start of the
    // turn to left and its end. The second lock changed nothing and has no line, and the unlock is
    // shown before the turn it leads to.
    EXPECT_EQ(watched.out, waybar("normal", "unlocked") + waybar("normal", "locked") + waybar("normal", "unlocked") +
                               turning_to_left + waybar("left", "unlocked"));
    const ProcessResult plain = idle.wait();
    EXPECT_EQ(plain.exit_status, 0);
    // This watcher joined after the turn, so it has just the status it was greeted with. Shutting
    // down adds no line; both watchers end with status 0 when the daemon closes the connection.
    EXPECT_EQ(plain.out, status(daemon.pid(), "left", "270", "unlocked"));
}

TEST(Control, WatchShowsEachLineAsItArrivesNotAtTheNextChange) {
    const ControlDesktop control;
    RunningProcess daemon(control.daemon());
    ASSERT_TRUE(control.listening()) << daemon.err_so_far();
    test::Command watcher{{TAVOCTL_BINARY, "watch"}, {"XDG_RUNTIME_DIR=" + control.desktop.runtime_dir().string()}};
    watcher.own_group = true; // stopped below
    RunningProcess watch(watcher);
    const pid_t pid = daemon.pid();
    // The first line must be out before the watcher is stopped, or the daemon might not have
    // counted it yet and it would miss the changes.
    ASSERT_TRUE(wait_until([&] { return watch.out_so_far() == status(pid, "normal", "normal", "unlocked"); }));
    // A lock at an orientation is three changes back to back: the turn's
    // start and end, then the lock. Stopped meanwhile, the watcher finds all
    // of them waiting at once.
    watch.send_signal(SIGSTOP);
    // Answered while the watcher is stopped: the daemon does not wait for a slow reader before it
    // serves others.
    EXPECT_EQ(control.line_of({"lock", "left"}), status(pid, "left", "270", "locked"));
    watch.send_signal(SIGCONT);
    const std::string expected = status(pid, "normal", "normal", "unlocked") +
                                 "eDP-1: normal (normal), unlocked, x11, pid " + std::to_string(pid) +
                                 ", turning to left\n" + status(pid, "left", "270", "unlocked") +
                                 status(pid, "left", "270", "locked");
    // Nothing changes after the lock, so a watcher that printed one line per wake-up and kept the
    // rest for the next change would stay short of this text until the wait runs out.
    EXPECT_TRUE(wait_until([&] { return watch.out_so_far() == expected; })) << watch.out_so_far();
}

TEST(Control, AWatcherThatNeverReadsIsDroppedWhileTheScreenTurnsAThousandTimes) {
    const ControlDesktop control;
    RunningProcess daemon(control.daemon({"--sleep", "20"}));
    ASSERT_TRUE(control.listening()) << daemon.err_so_far();
    auto sleeper = ControlConnection::connect(control.socket().string());
    // This connection asks to watch and is then left unread until the turns are over, so what the
    // daemon sends it piles up.
    ASSERT_TRUE(sleeper && sleeper.value() && sleeper.value()->send_line("watch"));
    auto driver = ControlConnection::connect(control.socket().string());
    ASSERT_TRUE(driver && driver.value());
    const long start_kib = test::status_kib(daemon.pid(), "VmRSS");
    // Left and right alternate so that each request is a real turn. Each answer is read before the
    // next request goes out, which keeps the driver itself from falling behind and makes the count
    // of exactly 1000 turns hold.
    for (int turn = 0; turn < 1000; ++turn) {
        ASSERT_TRUE(driver.value()->send_line(turn % 2 == 0 ? "lock left" : "lock right"));
        const auto answer = driver.value()->read_line(10s);
        ASSERT_TRUE(answer && answer.value()) << turn;
        ASSERT_THAT(*answer.value(), HasSubstr(R"("locked":true)")) << turn;
    }
    EXPECT_EQ(control.desktop.rotations().size(), 1000U);
    // Dropped: what it was sent ends, and the daemon stayed small.
    std::size_t received = 0;
    // What was sent before the drop can still be read, so the loop empties that first and ends at
    // the hang-up. If the watcher were still connected, read_line would run into its 5 s limit,
    // give an error and fail the assertion.
    for (;;) {
        const auto line = sleeper.value()->read_line(5s);
        ASSERT_TRUE(line);
        if (!line.value()) {
            break;
        }
        // read_line hands over the line without its line feed, so 1 is added to count the bytes
        // that were really sent.
        received += line.value()->size() + 1;
    }
    EXPECT_LT(received, 64U * 1024U);
    if (memory_is_meaningful) {
        // The starting value was taken with both connections open. 512 KiB over 1000 turns is
        // about half a KiB for each, so even a small loss per turn would show.
        EXPECT_LT(test::status_kib(daemon.pid(), "VmRSS"), start_kib + 512);
    }
    EXPECT_EQ(daemon.err_so_far(), "");
}

TEST(Control, OneshotNeverListensAndHooksInheritNoControlDescriptor) {
    const ControlDesktop control;
    const fs::path fds = control.desktop.root() / "fds";
    control.desktop.sensor().left();
    const ProcessResult oneshot = test::run_command(control.daemon({"--oneshot"}));
    EXPECT_EQ(oneshot.exit_status, 0) << oneshot.err;
    // Not even the folder for the socket may be there. The sensor was tilted first so that the
    // single pass has a turn to make.
    EXPECT_FALSE(fs::exists(control.desktop.runtime_dir() / "tavo"));

    // Upright again, as the stub lists the screen: the daemon then has no turn to make at start,
    // and the hook first runs for the lock below, with the client connected.
    control.desktop.sensor().normal();
    // $$ is the shell that runs the hook, so its descriptors are listed and not those of ls, which
    // holds one more open on the folder it reads.
    RunningProcess daemon(control.daemon({"--sleep", "20", "--hooks", "ls /proc/$$/fd > " + fds.string()}));
    ASSERT_TRUE(control.listening()) << daemon.err_so_far();
    // A hook run while a client is connected gets the standard three only.
    auto client = ControlConnection::connect(control.socket().string());
    ASSERT_TRUE(client && client.value() && client.value()->send_line("lock left"));
    // The answer comes after the turn and its hook, so the file is complete once this line has
    // been read.
    ASSERT_TRUE(client.value()->read_line(10s));
    std::string listed = test::read_file(fds);
    std::replace(listed.begin(), listed.end(), '\n', ' ');
    EXPECT_EQ(listed, "0 1 2 ");
}

TEST(Control, IdleConnectionsAreDroppedAndAFullDaemonSaysSoToTavoctl) {
    const ControlDesktop control;
    RunningProcess daemon(control.daemon());
    ASSERT_TRUE(control.listening()) << daemon.err_so_far();
    const auto connect = [&control] {
        auto connection = ControlConnection::connect(control.socket().string());
        EXPECT_TRUE(connection && connection.value());
        return std::move(*connection.value());
    };
    // Sixteen connections that send nothing take every place, but not for long.
    std::vector<ControlConnection> idle;
    for (int i = 0; i < 16; ++i) {
        idle.push_back(connect());
    }
    // Each client gets the reason and then the hang-up, hence two reads. Once all sixteen are gone
    // their places are free, which the status request after the loop relies on.
    for (auto& client : idle) {
        EXPECT_EQ(client.read_line(20s).value(), R"({"error":"no complete request within 5 s"})");
        EXPECT_EQ(client.read_line(20s).value(), std::nullopt);
    }
    EXPECT_EQ(control.tavoctl({"status"}).exit_status, 0);

    // Sixteen watchers keep their places: tavoctl hears the daemon's refusal,
    // whether it came before or after its request was sent.
    std::vector<ControlConnection> watchers;
    // Reading the first line before opening the next connection makes sure the daemon has taken
    // this one as a watcher. A watcher has sent a complete request, so the 5 s limit no longer
    // frees its place.
    for (int i = 0; i < 16; ++i) {
        watchers.push_back(connect());
        ASSERT_TRUE(watchers.back().send_line("watch"));
        ASSERT_TRUE(watchers.back().read_line(20s).value());
    }
    for (const char* command : {"status", "watch"}) {
        const ProcessResult refused = control.tavoctl({command});
        EXPECT_EQ(refused.exit_status, 1) << command;
        EXPECT_EQ(refused.err, "tavoctl: eDP-1: too many clients\n") << command;
    }
}

TEST(Tavoctl, ADaemonThatNeverEndsItsLineIsAnErrorNotAGrowingBuffer) {
    const ControlDesktop control;
    fs::create_directory(control.desktop.runtime_dir() / "tavo");
    fs::permissions(control.desktop.runtime_dir() / "tavo", fs::perms::owner_all);
    const Descriptor listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un address = socket_address(control.socket().string()).value();
    ASSERT_EQ(::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening.get(), 1), 0);
    std::atomic<bool> serving = true;
    std::thread fake_daemon([&] {
        // The poll has a limit of 20000 ms so that the thread ends even if tavoctl never connects;
        // with a plain accept the join below would wait forever.
        pollfd incoming{.fd = listening.get(), .events = POLLIN, .revents = 0};
        if (::poll(&incoming, 1, 20'000) != 1) {
            return;
        }
        const Descriptor client(::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
        // Sixteen chunks of 4096 bytes make 64 KiB, so the next one takes the unfinished line over
        // tavoctl's limit. When tavoctl then closes, send fails, and MSG_NOSIGNAL makes that an
        // error instead of a SIGPIPE that would end the whole test program.
        const std::string chunk(4096, 'x');
        while (serving && ::send(client.get(), chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
        }
    });
    const ProcessResult result = control.tavoctl({"status"});
    // Stops a sender whose writes still succeed. The join has to come before the listening
    // descriptor goes out of scope, since the thread uses it.
    serving = false;
    fake_daemon.join();
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "tavoctl: eDP-1: the daemon sent more than 64 KiB without a line feed\n");
}

TEST(Tavoctl, OutputThatDoesNotArriveIsAFailure) {
    const ControlDesktop control;
    RunningProcess daemon(control.daemon());
    ASSERT_TRUE(control.listening()) << daemon.err_so_far();
    // Writing to /dev/full fails with "No space left on device", and >&- starts the program with
    // standard output closed. The version and help texts are printed by another path than the
    // status, so their message also gives the system's reason.
    const struct {
        std::string redirected;
        std::string err;
    } cases[] = {
        {"--version >/dev/full", "tavoctl: Unable to write to standard output: No space left on device\n"},
        {"--help >&-", "tavoctl: Unable to write to standard output: Bad file descriptor\n"},
        {"status >/dev/full", "tavoctl: cannot write to standard output\n"},
        // Closed: the connection must not take descriptor 1 and get the line.
        {"status >&-", "tavoctl: cannot write to standard output\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.redirected);
        // bash is there only for the redirection. Error output is not redirected, so it still
        // reaches the test.
        const ProcessResult result =
            test::run_command({{"/bin/bash", "-c", std::string(TAVOCTL_BINARY) + " " + c.redirected},
                               {"XDG_RUNTIME_DIR=" + control.desktop.runtime_dir().string()}});
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.err, c.err);
    }
}

TEST(Tavoctl, DisplayNamesAndTheDaemonsTextsAreEscaped) {
    const ControlDesktop control;
    const std::string name = "eDP\x1b]0;owned\x07";
    const std::string shown = "eDP\\u{1b}]0;owned\\u{7}";
    const ProcessResult none = control.tavoctl({"--display", name, "status"});
    EXPECT_EQ(none.exit_status, 1);
    EXPECT_EQ(none.err, "tavoctl: tavo is not running for display " + shown + "\n");

    control.desktop.set_listing(test::xrandr_panel_line(name, "") + "\n");
    RunningProcess daemon(control.daemon({"--sleep", "20", "--display", name}));
    ASSERT_TRUE(control.listening()) << daemon.err_so_far();
    EXPECT_EQ(control.line_of({"status"}),
              shown + ": normal (normal), unlocked, x11, pid " + std::to_string(daemon.pid()) + "\n");
    // Swapped in after start-up, so the daemon has already found its display. This time the
    // control character is in what xrandr prints, and it passes through the daemon's error answer
    // on its way to tavoctl.
    control.desktop.script("xrandr", "if [[ $1 == -o ]]; then printf 'no\\033[2J\\n' >&2; exit 1; fi\necho '" +
                                         test::xrandr_panel_line(name, "") + "'\n");
    const ProcessResult refused = control.tavoctl({"lock", "left"});
    EXPECT_EQ(refused.exit_status, 1);
    // Only the absence of a raw escape and the start of the message are checked, which leaves the
    // wording of the rest free.
    EXPECT_EQ(refused.err.find('\x1b'), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("tavoctl: " + shown + ": cannot turn the display to left: "), std::string::npos)
        << refused.err;
}

TEST(Tavoctl, UsageVersionAndNoDaemon) {
    const ControlDesktop control;
    // Status 2 is for a wrong command line and 1 for a request that found no daemon. No daemon
    // runs here, so a 2 also shows that the arguments are judged before any socket is looked for.
    // The texts are only the beginnings of what is printed.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out_start;
        std::string err_start;
    } cases[] = {
        {{"--version"}, 0, "tavoctl 1.0.1\n", ""},
        {{"--help"}, 0, "Lock and unlock tavo's screen rotation", ""},
        {{"status", "--help"}, 0, "Print each daemon's status line", ""},
        {{}, 2, "", "a command is required (status, lock, unlock, toggle, watch, tablet)\n"},
        {{"frobnicate"}, 2, "", "unknown command \"frobnicate\" (status, lock, unlock, toggle, watch, tablet)\n"},
        {{"-d", "eDP-1"}, 2, "", "a command is required"},
        {{"lock", "sideways"}, 2, "", "ORIENTATION: sideways not in {normal,left,inverted,right}"},
        {{"status", "--waybar"}, 2, "", "The following argument was not expected: --waybar"},
        {{"lock", "left", "right"}, 2, "", "The following argument was not expected: right"},
        {{"tablet"}, 2, "", "MODE is required"},
        {{"tablet", "maybe"}, 2, "", "MODE: maybe not in {on,off,auto}"},
        {{"status"}, 1, "", "tavoctl: tavo is not running\n"},
        {{"watch", "--waybar"}, 1, "", "tavoctl: tavo is not running\n"},
        {{"-d", "eDP-1", "unlock"}, 1, "", "tavoctl: tavo is not running for display eDP-1\n"},
    };
    for (const auto& c : cases) {
        const ProcessResult result = control.tavoctl(c.args);
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(result.exit_status, c.status) << result.err;
        EXPECT_TRUE(result.out.starts_with(c.out_start)) << result.out;
        EXPECT_TRUE(result.err.starts_with(c.err_start)) << result.err;
    }
}

} // namespace
} // namespace tavo
