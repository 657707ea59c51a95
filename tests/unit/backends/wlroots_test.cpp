// SPDX-License-Identifier: MIT
#include "backends/wlroots.hpp"

#include "base/exit.hpp"
#include "base/orientation.hpp"
#include "test_compositor.hpp"
#include "test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace tavo {
namespace {

using test::AnnouncedOutput;
using test::CompositorSetup;
using test::OnBind;
using test::TestCompositor;
using test::Verdict;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

// Runs the wlroots backend against a test compositor and checks the requests it sends, the results
// it returns and the errors it raises. A test starts a compositor on a socket in a temporary
// directory, connects through the environment variables and compares the compositor's recorded
// request lines with the expected ones. Recording happens on the compositor's side, so a roundtrip
// has to pass before requests that got no answer of their own can be counted on to be in the list.
// A failed turn comes back as a text, while a lost connection or an invalid transform is thrown as
// FatalError.
const std::string manager1 = "zwlr_output_manager_v1#1.";
const std::string configuration = "zwlr_output_configuration_v1.";
const std::string set_transform = "zwlr_output_configuration_head_v1.set_transform ";

/// Clears the three connection variables for one test and puts them back.
class WaylandEnvironment {
public:
    WaylandEnvironment() {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (const char* value = std::getenv(names[i])) {
                // Copied into a string before the variable is removed, because getenv returns a
                // pointer into the environment itself.
                saved_[i] = value;
            }
            ::unsetenv(names[i]);
        }
    }
    ~WaylandEnvironment() {
        for (std::size_t i = 0; i < names.size(); ++i) {
            // An empty optional means the variable was not set before, so whatever the test set is
            // removed again; a variable that was set but empty comes back as empty.
            if (saved_[i]) {
                ::setenv(names[i], saved_[i]->c_str(), 1);
            } else {
                ::unsetenv(names[i]);
            }
        }
    }
    // A copy would restore the variables a second time, possibly in the middle of another test.
    WaylandEnvironment(const WaylandEnvironment&) = delete;
    WaylandEnvironment& operator=(const WaylandEnvironment&) = delete;

private:
    static constexpr std::array<const char*, 3> names{"WAYLAND_SOCKET", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"};
    // Parallel to names: entry i holds the earlier value of names[i], so both arrays need the same
    // length.
    std::array<std::optional<std::string>, 3> saved_;
};

/// Sends standard error to a file while alive; text() tells what was written.
class StderrCapture {
public:
    // Redirects descriptor 2 itself rather than the stdio stream, so output that a library writes
    // to standard error is caught too. The flush comes first, so that text buffered earlier still
    // goes to the old destination.
    explicit StderrCapture(const std::filesystem::path& file) : file_(file) {
        std::fflush(stderr);
        // Keeps the original standard error open under another number; without it there would be
        // nothing to go back to.
        saved_ = ::dup(2);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    // Ends the capture before it reads the file, so it belongs after the last call whose output
    // matters. What is written later goes to the original standard error.
    std::string text() {
        restore();
        return test::read_file(file_);
    }

private:
    // Runs from text() and again from the destructor. The first run sets saved_ to -1, which turns
    // the second into a no-op instead of closing a descriptor number that may by then belong to
    // something else.
    void restore() {
        if (saved_ >= 0) {
            // Pushes buffered text into the file while descriptor 2 still points there.
            std::fflush(stderr);
            ::dup2(saved_, 2);
            ::close(saved_);
            saved_ = -1;
        }
    }
    std::filesystem::path file_;
    int saved_ = -1;
};

// Holds what a test needs around its backend. Members are destroyed in reverse order: first the
// compositor, then the directory with its socket, and last the environment is put back. A backend
// that is a plain local of the test body is gone before any of them, so it closes while its
// compositor still exists.
class WlrootsTest : public testing::Test {
protected:
    /// Starts a compositor and points WAYLAND_DISPLAY at its socket.
    TestCompositor& start(CompositorSetup setup, const std::string& socket_name = "wayland-test") {
        // emplace destroys a compositor that is still held before it builds the new one, so a
        // reference returned by an earlier start() is dead after this.
        compositor_.emplace(std::move(setup), dir_ / socket_name);
        ::setenv("WAYLAND_DISPLAY", compositor_->socket_path().c_str(), 1);
        return *compositor_;
    }

    // The default setup of the tests: one enabled head, eDP-1, with transform 0. The serial starts
    // at 7, which gives the expected lines their numbers: a configuration quotes 7 while nothing
    // has changed and 8 after one change.
    static CompositorSetup laptop(std::vector<AnnouncedOutput> heads = {{"eDP-1", true, 0}}) {
        CompositorSetup setup;
        setup.heads = std::move(heads);
        setup.serial = 7;
        return setup;
    }

    // Throws instead of using ASSERT, which only works in functions returning void; the test
    // framework reports the exception as a failure. start() must have run before, since the
    // compositor is used here.
    WlrootsBackend connect_or_fail(const std::string& display = "eDP-1") {
        auto backend = WlrootsBackend::connect(display);
        if (!backend) {
            throw std::runtime_error("connect failed: " + backend.error());
        }
        // Drops the registry, bind and sync lines of the connect, so that tests see only what
        // follows.
        compositor_->clear_requests();
        return std::move(backend.value());
    }

    /// One roundtrip: the compositor has read everything sent before it.
    static void settle(WlrootsBackend& backend) { (void)backend.read_orientation(); }

    /// The requests since the last clear, without the roundtrips' syncs.
    std::vector<std::string> configuration_requests() const {
        std::vector<std::string> lines;
        for (auto& line : compositor_->requests()) {
            // Syncs are dropped because their number depends on how many roundtrips a test makes;
            // the other requests keep their order.
            if (line != "wl_display.sync") {
                lines.push_back(line);
            }
        }
        return lines;
    }

    // Declared first, so the variables are cleared before a compositor starts and restored after
    // everything else is gone.
    WaylandEnvironment environment_;
    test::TempDir dir_;
    std::optional<TestCompositor> compositor_;
};

TEST_F(WlrootsTest, ConnectTakesTwoRoundtripsAndTheLatestSerial) {
    auto& compositor = start(laptop({{"eDP-1", true, 3}}));
    auto backend = WlrootsBackend::connect("eDP-1");
    ASSERT_TRUE(backend) << backend.error();
    // The first roundtrip brings the list of globals, the second follows the bind and brings the
    // heads with their state. That is why the transform 3 and the serial 7 are known once connect
    // returns.
    EXPECT_THAT(compositor.requests(), ElementsAre("wl_display.get_registry", "wl_display.sync",
                                                   "wl_registry.bind 1 zwlr_output_manager_v1 4", "wl_display.sync"));
    EXPECT_EQ(backend.value().read_orientation().value(), 3U);
    compositor.clear_requests();
    EXPECT_EQ(backend.value().apply_orientation(Orientation::left), std::nullopt);
    EXPECT_EQ(configuration_requests().front(), manager1 + "create_configuration 7");
}

// The bound version is the smaller of the announced one and 4: an announced 2 is bound as 2, while
// 7 is bound as 4.
TEST_F(WlrootsTest, BindsAtTheAnnouncedVersionUpToFour) {
    for (const auto& [announced, bound] :
         std::vector<std::pair<std::uint32_t, std::string>>{{1, "1"}, {2, "2"}, {4, "4"}, {7, "4"}}) {
        CompositorSetup setup = laptop();
        setup.manager_version = announced;
        auto& compositor = start(setup);
        auto backend = WlrootsBackend::connect("eDP-1");
        ASSERT_TRUE(backend) << backend.error();
        EXPECT_THAT(compositor.requests(), testing::Contains("wl_registry.bind 1 zwlr_output_manager_v1 " + bound))
            << "announced " << announced;
        // Heads get the manager's version: version-1 heads carry no make, model
        // or adaptive sync, and the transform still arrives.
        EXPECT_EQ(backend.value().read_orientation().value(), 0U);
        compositor_.reset();
    }
}

// The second roundtrip takes place even with nothing bound, so the missing manager is reported
// after both syncs and not after the first.
TEST_F(WlrootsTest, WithoutTheManagerGlobalConnectFailsAfterTwoRoundtrips) {
    CompositorSetup setup = laptop();
    setup.managers = 0;
    auto& compositor = start(setup);
    auto backend = WlrootsBackend::connect("eDP-1");
    ASSERT_FALSE(backend);
    EXPECT_EQ(backend.error(), "Compositor does not support wlr_output_management_v1.");
    EXPECT_THAT(compositor.requests(), ElementsAre("wl_display.get_registry", "wl_display.sync", "wl_display.sync"));
}

// The compositor breaks the connection when it handles the bind, which falls between the two
// roundtrips, so the failure reaches the second one. It is returned as an error; a loss after
// connect is thrown instead.
TEST_F(WlrootsTest, ConnectionLostDuringConnectIsACommunicationFailure) {
    for (const OnBind on_bind : {OnBind::close, OnBind::protocol_error}) {
        CompositorSetup setup = laptop();
        setup.on_bind = on_bind;
        start(setup);
        StderrCapture stderr_capture(dir_ / "stderr");
        auto backend = WlrootsBackend::connect("eDP-1");
        const std::string printed = stderr_capture.text();
        ASSERT_FALSE(backend);
        EXPECT_THAT(backend.error(), StartsWith("Failed to communicate with the wayland socket: "));
        if (on_bind == OnBind::protocol_error) {
            // The compositor's own text, which only the log handler sees.
            EXPECT_THAT(backend.error(), HasSubstr("test compositor refuses the manager"));
        }
        // By default libwayland's client side prints its log to standard error; here the text has
        // to end up in the returned error alone.
        EXPECT_EQ(printed, "");
        compositor_.reset();
    }
}

TEST_F(WlrootsTest, TheLaterOfTwoManagersIsHeld) {
    CompositorSetup setup = laptop();
    setup.managers = 2;
    start(setup);
    auto backend = connect_or_fail();
    backend.apply_orientation(Orientation::left);
    // Called for its roundtrip; the value does not matter here.
    backend.read_orientation();
    const auto requests = configuration_requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front(), "zwlr_output_manager_v1#2.create_configuration 7");
}

TEST_F(WlrootsTest, HeadNamesMatchByteForByte) {
    // Near misses of eDP-1: other case, one character more, one character less, and a leading
    // space. Trimming, ignoring case or comparing prefixes would each pick a wrong head.
    start(laptop({{"edp-1", true, 1}, {"eDP-10", true, 2}, {"eDP-", true, 3}, {" eDP-1", true, 1}}));
    // Connecting succeeds without a matching head; the missing target only shows when a turn or a
    // read asks for it.
    auto backend = connect_or_fail("eDP-1");
    EXPECT_EQ(backend.apply_orientation(Orientation::left), "the compositor has no output eDP-1 to turn");
    const auto rotation = backend.read_orientation();
    ASSERT_FALSE(rotation);
    EXPECT_EQ(rotation.error(), "Failed to get current display rotation");
    // The hint lists the outputs in the order they were announced, and the quotes make the leading
    // space of the last one visible.
    EXPECT_EQ(rotation.error_text().hint, "the compositor has no output named \"eDP-1\"; its outputs: \"edp-1\", "
                                          "\"eDP-10\", \"eDP-\", \" eDP-1\" (choose one with --display)");
    EXPECT_THAT(configuration_requests(), IsEmpty()) << "nothing is sent without a target head";
}

TEST_F(WlrootsTest, ApplySendsOneConfigurationInOrderAndWaitsForItsAnswer) {
    auto& compositor = start(laptop());
    auto connected = connect_or_fail();
    WlrootsBackend backend = std::move(connected); // held by value elsewhere: must survive a move
    // A turn starts with a roundtrip of its own, the first sync in the list below, which takes in
    // changes made since the last call. Only then is the configuration created, so it quotes the
    // current serial. Orientation::left travels as transform 1.
    EXPECT_EQ(backend.apply_orientation(Orientation::left), std::nullopt);
    EXPECT_EQ(backend.read_orientation().value(), 1U);
    // The sync after apply tells a compositor that ignores the configuration
    // from one that answers nothing; the answer is destroyed at once.
    EXPECT_THAT(compositor.requests(),
                ElementsAre("wl_display.sync", manager1 + "create_configuration 7", configuration + "enable_head eDP-1",
                            set_transform + "1", configuration + "apply", "wl_display.sync", configuration + "destroy",
                            "wl_display.sync"));
    EXPECT_EQ(compositor.transform_of("eDP-1"), 1);

    // The same transform again still sends a whole configuration, quoting the
    // serial of the done that followed the first one.
    compositor.clear_requests();
    // The first turn changed the output's state, so the compositor's serial went from 7 to 8, and
    // this turn has to quote 8.
    EXPECT_EQ(backend.apply_orientation(Orientation::left), std::nullopt);
    // Nothing answers the final destroy, so without this roundtrip it might not be in the recorded
    // list yet.
    settle(backend);
    EXPECT_THAT(configuration_requests(),
                ElementsAre(manager1 + "create_configuration 8", configuration + "enable_head eDP-1",
                            set_transform + "1", configuration + "apply", configuration + "destroy"));
}

TEST_F(WlrootsTest, TheLastConfigurationIsReadBeforeTheConnectionCloses) {
    // With --oneshot the backend goes right after its rotation; a compositor
    // that sees the hang-up first would drop the configuration unread.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // A lost race need not show in a single try, hence the repetition with a fresh compositor.
        auto& compositor = start(laptop());
        {
            // The inner block destroys the backend before the checks, and the test adds no
            // roundtrip after the turn, so the configuration has to arrive through the backend's
            // own waiting.
            auto backend = connect_or_fail();
            backend.apply_orientation(Orientation::left);
        }
        EXPECT_THAT(configuration_requests(), testing::Contains(configuration + "apply")) << "attempt " << attempt;
        EXPECT_EQ(compositor.transform_of("eDP-1"), 1);
        compositor_.reset();
    }
}

TEST_F(WlrootsTest, QuotesTheSerialOfTheLatestDone) {
    auto& compositor = start(laptop());
    auto backend = connect_or_fail();
    // One change from outside moves the serial from 7 to 8; the configuration below must quote 8,
    // not the value seen at connect.
    compositor.set_transform("eDP-1", 5); // the user turned it: new state, new serial
    EXPECT_EQ(backend.read_orientation().value(), 5U) << "flipped transforms are reported unchanged";
    compositor.clear_requests();
    backend.apply_orientation(Orientation::inverted);
    backend.read_orientation();
    EXPECT_EQ(configuration_requests().front(), manager1 + "create_configuration 8");
    EXPECT_EQ(compositor.transform_of("eDP-1"), 2);
}

TEST_F(WlrootsTest, ATargetSwitchedOffIsNeverSwitchedOnAndTheObserverHearsOfIt) {
    auto& compositor = start(laptop());
    auto backend = connect_or_fail();
    std::vector<bool> heard;
    // The flag is true when the output is found switched off and false when it is back on.
    const auto hear = [&heard](DisplayReport report, bool on) {
        EXPECT_EQ(report, DisplayReport::output_disabled);
        heard.push_back(on);
    };
    backend.watch_reports(hear);
    compositor.set_enabled("eDP-1", false);
    compositor.clear_requests();
    // No roundtrip separates the switch-off from this call: the turn's own leading roundtrip has
    // to bring the news before anything is configured.
    EXPECT_EQ(backend.apply_orientation(Orientation::left), "eDP-1 is switched off; it is left alone");
    EXPECT_THAT(configuration_requests(), ElementsAre());
    EXPECT_FALSE(compositor.enabled("eDP-1"));
    compositor.set_enabled("eDP-1", true);
    EXPECT_EQ(backend.apply_orientation(Orientation::left), std::nullopt);
    EXPECT_THAT(heard, ElementsAre(true, false));
    // A new observer of a target already off hears of it at once.
    compositor.set_enabled("eDP-1", false);
    (void)backend.read_orientation();
    backend.watch_reports(hear);
    // The first two entries are the off and on of the turns above. The third is the first observer
    // hearing of the second switch-off during read_orientation, the fourth is the new observer
    // told inside watch_reports.
    EXPECT_THAT(heard, ElementsAre(true, false, true, true));
}

TEST_F(WlrootsTest, NamesEveryOtherLiveHeadAsLastReported) {
    auto& compositor =
        start(laptop({{"HDMI-A-1", true, 0}, {"eDP-1", true, 0}, {"DP-2", false, 0}, {"DP-3", true, 0}}));
    auto backend = connect_or_fail();
    compositor.remove_head("DP-3");
    // The backend has not read the removal yet; it does so at the start of the turn. The releases
    // are therefore sent after this clear and lead the list, and the removal is also what raises
    // the serial to 8.
    compositor.clear_requests();
    backend.apply_orientation(Orientation::right);
    // The target comes first, then the others in announced order, each enabled or disabled as it
    // was: HDMI-A-1 stays on, DP-2 stays off, and DP-3 is no longer named.
    settle(backend);
    // The compositor enforces unconfigured_head: a configuration naming only
    // the target would end the connection instead. The removed head and its
    // mode were released when the compositor finished them.
    EXPECT_THAT(configuration_requests(),
                ElementsAre("zwlr_output_mode_v1.release", "zwlr_output_head_v1.release",
                            manager1 + "create_configuration 8", configuration + "enable_head eDP-1",
                            set_transform + "3", configuration + "enable_head HDMI-A-1",
                            configuration + "disable_head DP-2", configuration + "apply", configuration + "destroy"));
    EXPECT_EQ(compositor.transform_of("eDP-1"), 3);
    EXPECT_TRUE(compositor.enabled("HDMI-A-1"));
    EXPECT_FALSE(compositor.enabled("DP-2"));
    EXPECT_EQ(backend.read_orientation().value(), 3U);
}

TEST_F(WlrootsTest, ARefusedOrCancelledConfigurationIsAFailedTurn) {
    const struct {
        Verdict verdict;
        const char* failure;
    } cases[] = {
        {Verdict::failed, "the compositor refused to turn eDP-1 to 270"},
        {Verdict::cancelled, "the compositor cancelled the turn of eDP-1 to 270: its outputs changed meanwhile"},
    };
    for (const auto& c : cases) {
        CompositorSetup setup = laptop();
        setup.verdict = c.verdict;
        start(setup);
        auto backend = connect_or_fail();
        EXPECT_EQ(backend.apply_orientation(Orientation::left), c.failure);
        // The second turn shows that an unsuccessful one leaves the backend usable. The outputs
        // did not change, so both configurations quote serial 7.
        EXPECT_EQ(backend.apply_orientation(Orientation::left), c.failure);
        settle(backend);
        EXPECT_EQ(backend.read_orientation().value(), 0U);
        // Each turn is one configuration, destroyed once answered.
        EXPECT_THAT(configuration_requests(),
                    ElementsAre(manager1 + "create_configuration 7", configuration + "enable_head eDP-1",
                                set_transform + "1", configuration + "apply", configuration + "destroy",
                                manager1 + "create_configuration 7", configuration + "enable_head eDP-1",
                                set_transform + "1", configuration + "apply", configuration + "destroy"));
        compositor_.reset();
    }
}

TEST_F(WlrootsTest, TransformOutsideTheEnumerationEndsTheProcess) {
    // Passes only if the call throws a FatalError that names both the enumeration and the
    // offending value. The protocol defines transforms 0 to 7, so 99 is outside.
    const auto expect_invalid_transform = [](const auto& call) {
        try {
            call();
            ADD_FAILURE() << "no FatalError";
        } catch (const FatalError& error) {
            EXPECT_THAT(error.what(), HasSubstr("wl_output.transform"));
            EXPECT_THAT(error.what(), HasSubstr("99"));
        }
    };
    // At connect, from the target or from any other head.
    for (const auto& heads : std::vector<std::vector<AnnouncedOutput>>{{{"eDP-1", true, 99}},
                                                                       {{"eDP-1", true, 0}, {"HDMI-A-1", true, 99}}}) {
        start(laptop(heads));
        expect_invalid_transform([] { (void)WlrootsBackend::connect("eDP-1"); });
        compositor_.reset();
    }
    // Later, in a refresh.
    auto& compositor = start(laptop());
    auto backend = connect_or_fail();
    // The bad value waits in the socket until the next roundtrip, so the exception comes from the
    // read and not from here.
    compositor.set_transform("eDP-1", 99);
    expect_invalid_transform([&] { (void)backend.read_orientation(); });
}

TEST_F(WlrootsTest, ConnectionLostBetweenRotationsEndsTheProcess) {
    struct Case {
        const char* name;
        // A pointer to the member function that breaks the connection, so that both ways of losing
        // it run through the same checks.
        void (TestCompositor::*break_it)();
        const char* cause;
    };
    for (const Case& c : {Case{"closed", &TestCompositor::close_clients, ""},
                          Case{"protocol error", &TestCompositor::send_protocol_error, "test compositor error"}}) {
        auto& compositor = start(laptop());
        auto backend = connect_or_fail();
        (compositor.*c.break_it)();
        try {
            // The loss is met in the roundtrip that opens the turn, hence a message about reading
            // display changes rather than about the turn.
            backend.apply_orientation(Orientation::left);
            ADD_FAILURE() << c.name << ": no FatalError";
        } catch (const FatalError& error) {
            EXPECT_THAT(error.what(), StartsWith("Failed to read display changes.: ")) << c.name;
            EXPECT_THAT(error.what(), HasSubstr(c.cause)) << c.name;
        }
        compositor_.reset();
    }
}

TEST_F(WlrootsTest, DisplayVariablesFollowTheConnectionRules) {
    start(laptop(), "wayland-0");
    const std::string dir = dir_.path().string();
    // Absolute paths padded with "/." so that they name the same socket at a
    // chosen length: a socket address holds 107 bytes and the terminator.
    const auto padded = [&dir](std::size_t length) {
        const std::string tail = dir + "/wayland-0";
        std::string padding;
        // Adds "/." as long as two more bytes fit, then one "/" if a single byte is left. With a
        // tail of 30 bytes and a length of 107, the loop stops at 76 bytes of padding, 106 in all,
        // and the slash makes it 107; for 108 the loop alone reaches 78 and needs no slash.
        while (padding.size() + tail.size() + 2 <= length) {
            padding += "/.";
        }
        if (padding.size() + tail.size() < length) {
            padding += "/";
        }
        return padding + tail;
    };
    struct Case {
        const char* name;
        std::optional<std::string> wayland_display;
        std::optional<std::string> runtime_dir;
        bool connects;
    };
    const std::vector<Case> cases = {
        {"nothing set: no default socket name", std::nullopt, dir, false},
        {"relative name in the runtime dir", "wayland-0", dir, true},
        {"runtime dir ending in a slash", "wayland-0", dir + "/", true},
        {"relative name without runtime dir", "wayland-0", std::nullopt, false},
        {"relative name with relative runtime dir", "wayland-0", "tmp", false},
        {"absolute name ignores the runtime dir", dir + "/wayland-0", "relative/dir", true},
        {"absolute name of 107 bytes", padded(107), std::nullopt, true},
        {"absolute name of 108 bytes", padded(108), std::nullopt, false},
        {"missing socket", dir + "/wayland-9", std::nullopt, false},
    };
    // The helper can only lengthen a path. If the temporary directory's path were already too
    // long, the two boundary cases would test other lengths than they name, so the test stops
    // here.
    ASSERT_EQ(padded(107).size(), 107U);
    ASSERT_EQ(padded(108).size(), 108U);
    StderrCapture stderr_capture(dir_ / "stderr");
    // Both variables are removed at the start of a round, so a case that leaves one unset does not
    // inherit it from the round before or from start().
    for (const Case& c : cases) {
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("XDG_RUNTIME_DIR");
        if (c.wayland_display) {
            ::setenv("WAYLAND_DISPLAY", c.wayland_display->c_str(), 1);
        }
        if (c.runtime_dir) {
            ::setenv("XDG_RUNTIME_DIR", c.runtime_dir->c_str(), 1);
        }
        const auto backend = WlrootsBackend::connect("eDP-1");
        if (c.connects) {
            EXPECT_TRUE(backend) << c.name << ": " << backend.error();
        } else {
            ASSERT_FALSE(backend) << c.name;
            EXPECT_EQ(backend.error(), "Could not connect to wayland socket.") << c.name;
        }
    }
    EXPECT_EQ(stderr_capture.text(), "") << "connect prints nothing";
}

TEST_F(WlrootsTest, WaylandSocketIsTakenOutOfTheEnvironment) {
    auto& compositor = start(laptop());
    int sockets[2];
    // Created without close-on-exec, unlike the other socket pairs here, so that the flag found
    // after connect must have been set by the connect.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    // The compositor serves this end directly. With WAYLAND_DISPLAY unset, the backend can reach
    // it only through the inherited descriptor.
    compositor.add_client(sockets[0]);
    ::setenv("WAYLAND_SOCKET", std::to_string(sockets[1]).c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    auto backend = WlrootsBackend::connect("eDP-1");
    ASSERT_TRUE(backend) << backend.error();
    // A child process that inherited the variable would take the number for a connection of its
    // own.
    EXPECT_EQ(std::getenv("WAYLAND_SOCKET"), nullptr);
    EXPECT_TRUE(::fcntl(sockets[1], F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(backend.value().read_orientation().value(), 0U);
}

// A WAYLAND_SOCKET that is set decides alone: a bad value is an error, with no fallback to the
// display that would work.
TEST_F(WlrootsTest, BadWaylandSocketFailsEvenWithAWorkingDisplay) {
    start(laptop()); // WAYLAND_DISPLAY names a working socket throughout
    // Open descriptors that are no Unix socket: a file, a pipe, an IP socket.
    const int file = ::open((dir_ / "file").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    int pipe_ends[2];
    ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
    const int ip_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Yields a number that is no longer open. The file, the pipe and the IP socket were opened
    // before, so none of them can have been given it.
    const int closed = ::dup(0);
    ::close(closed);
    const std::string not_a_number = " is not a descriptor number";
    const std::string not_a_socket = " names a descriptor that is not a Unix socket";
    const struct {
        std::string value;
        std::string hint_end;
    } cases[] = {
        {"abc", not_a_number},
        {"", not_a_number},
        {"12abc", not_a_number},
        {" 3", not_a_number},
        {"-1", not_a_number},
        {"99999999999", not_a_number},
        {std::to_string(closed), ": Bad file descriptor"},
        {std::to_string(file), not_a_socket},
        {std::to_string(pipe_ends[0]), not_a_socket},
        {std::to_string(ip_socket), not_a_socket},
    };
    // Connect removes the variable even when it fails, so it is set anew for each case. The parser
    // takes nothing but a whole descriptor number: 12abc fails for its tail, and 99999999999
    // because it does not fit a 32-bit int.
    for (const auto& c : cases) {
        ::setenv("WAYLAND_SOCKET", c.value.c_str(), 1);
        const auto backend = WlrootsBackend::connect("eDP-1");
        ASSERT_FALSE(backend) << '"' << c.value << '"';
        EXPECT_EQ(backend.error(), "Could not connect to wayland socket.");
        // The error text is the same for every bad value; the hint tells them apart by quoting the
        // value and adding the reason.
        EXPECT_EQ(backend.error_text().hint, "WAYLAND_SOCKET=" + quote_error_text(c.value) + c.hint_end);
        EXPECT_EQ(std::getenv("WAYLAND_SOCKET"), nullptr) << "a read WAYLAND_SOCKET is never passed on";
    }
    for (const int fd : {file, pipe_ends[0], pipe_ends[1], ip_socket}) {
        ::close(fd);
    }
    // A standard stream that is a Unix socket (the journal's, under systemd)
    // is no compositor either.
    int stream_ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stream_ends), 0);
    // Descriptor 0 is about to be replaced by one end of the pair; this copy is what brings the
    // real standard input back.
    const int saved_stdin = ::dup(0);
    ::dup2(stream_ends[0], 0);
    ::setenv("WAYLAND_SOCKET", "0", 1);
    const auto backend = WlrootsBackend::connect("eDP-1");
    ::dup2(saved_stdin, 0);
    for (const int fd : {saved_stdin, stream_ends[0], stream_ends[1]}) {
        ::close(fd);
    }
    // Checked only after standard input is restored and the descriptors are closed, because a
    // failing ASSERT leaves the test at once and would skip that cleanup.
    ASSERT_FALSE(backend);
    // The descriptor is a genuine Unix socket, so the socket check alone would let it through; it
    // is refused for its number.
    EXPECT_EQ(backend.error_text().hint, "WAYLAND_SOCKET=\"0\" names a standard stream, not the compositor's socket");
}

} // namespace
} // namespace tavo
