// SPDX-License-Identifier: MIT
#include "control/control_paths.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace tavo {
namespace {

namespace fs = std::filesystem;

// Each row is read in both directions, so escaping must lose nothing. In "../x" the leading dot
// becomes %2E, the second dot stays, and the slash becomes %2F, which gives "%2E.%2Fx": one file
// name that cannot climb out of its folder.
TEST(DisplayFileName, EscapesEveryByteOutsideTheSafeSetAndALeadingDot) {
    const struct {
        // A std::string rather than a char pointer, so that the row with a NUL inside keeps all
        // its three bytes.
        std::string display;
        std::string file;
    } cases[] = {
        {"eDP-1", "eDP-1"},
        {"HDMI-A-1", "HDMI-A-1"},
        {"a.b_c", "a.b_c"},
        {".hidden", "%2Ehidden"},
        {"..", "%2E."},
        {"../x", "%2E.%2Fx"},
        {"a b/c%", "a%20b%2Fc%25"},
        {"\xc3\xa9", "%C3%A9"},
        {std::string("a\0b", 3), "a%00b"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape_display_name(c.display), c.file) << c.display;
        EXPECT_EQ(unescape_display_name(c.file), c.display) << c.file;
    }
    // Spellings escape_display_name never makes are not daemon sockets.
    for (const char* odd : {"%2e.", "%2", "%G0", "a b", ".x", "%41"}) {
        // In turn: a lowercase hex digit, an escape cut short, a digit that is not hex, a bare
        // space, a bare leading dot, and an escape for "A", which needs none. Refusing them leaves
        // each display exactly one file name.
        EXPECT_EQ(unescape_display_name(odd), std::nullopt) << odd;
    }
}

TEST(ControlFolder, NeedsAnAbsoluteFolderOfThisUserAndMakesTavoInItPrivate) {
    const test::TempDir dir;
    test::write_file(dir / "file", "");
    fs::create_directory(dir / "other");
    // Giving a folder to another user takes root; without it the test ends here.
    ASSERT_EQ(::chown((dir / "other").c_str(), 65534, 65534), 0);
    const struct {
        // A pointer, because a variable that is not set arrives as null.
        const char* value;
        std::string error;
    } refused[] = {
        {nullptr, "XDG_RUNTIME_DIR is not set"},
        {"", "XDG_RUNTIME_DIR is not set"},
        {"run/user", "XDG_RUNTIME_DIR (run/user) is not an absolute path"},
        {"/nonexistent-runtime", "XDG_RUNTIME_DIR (/nonexistent-runtime) cannot be used: No such file or directory"},
    };
    for (const auto& c : refused) {
        // Creation is asked for here, and the folder is still refused before anything is made in
        // it.
        const auto folder = control_folder(c.value, true);
        ASSERT_FALSE(folder) << folder.value().path;
        EXPECT_EQ(folder.error(), c.error);
    }
    const std::string file = (dir / "file").string();
    EXPECT_EQ(control_folder(file.c_str(), true).error(), "XDG_RUNTIME_DIR (" + file + ") is not a folder");
    const std::string other = (dir / "other").string();
    EXPECT_EQ(control_folder(other.c_str(), true).error(),
              "XDG_RUNTIME_DIR (" + other + ") does not belong to this user");
    // Judged as a daemon's start: root starts none in another's folder.
    EXPECT_EQ(control_folder(other.c_str(), false, true).error(),
              "XDG_RUNTIME_DIR (" + other + ") does not belong to this user");

    const std::string base = dir.path().string();
    // Looking gives the path even while the tavo folder does not exist.
    EXPECT_EQ(control_folder(base.c_str(), false).value().path, base + "/tavo");
    EXPECT_FALSE(fs::exists(dir / "tavo")) << "looking does not create";
    const auto made = control_folder(base.c_str(), true);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made.value().path, base + "/tavo");
    EXPECT_EQ(made.value().owner, ::geteuid());
    struct stat info {};
    ASSERT_EQ(::stat(made.value().path.c_str(), &info), 0);
    // The mask keeps the setuid, setgid and sticky bits too, so the mode must be 0700 with none of
    // them set.
    EXPECT_EQ(info.st_mode & 07777, 0700U);
    EXPECT_EQ(control_folder(base.c_str(), false).value().path, made.value().path);
}

TEST(ControlFolder, FoldersOthersCanUseAreRefusedOrClosed) {
    const test::TempDir dir;
    const std::string base = dir.path().string();
    const std::string tavo = base + "/tavo";
    fs::create_directory(tavo);
    // Another user could replace a socket here and receive the requests.
    fs::permissions(tavo, fs::perms::all);
    // A caller that only looks does not repair the folder; it gets an error instead.
    EXPECT_EQ(control_folder(base.c_str(), false).error(),
              "the control folder (" + tavo + ") can be written by other users");
    ASSERT_TRUE(control_folder(base.c_str(), false, true)) << "a daemon would close its own folder";
    EXPECT_EQ(fs::status(tavo).permissions(), fs::perms::all) << "judging changes nothing";
    ASSERT_TRUE(control_folder(base.c_str(), true)) << "the daemon closes its own folder";
    EXPECT_EQ(fs::status(tavo).permissions(), fs::perms::owner_all);

    // The mode is 0700 again by now, so only the owner can be what is refused.
    ASSERT_EQ(::chown(tavo.c_str(), 65534, 65534), 0);
    // Creating does not help either: a daemon narrows the mode of its own folder but does not take
    // over another user's, even as root.
    for (const bool create : {false, true}) {
        EXPECT_EQ(control_folder(base.c_str(), create).error(),
                  "the control folder (" + tavo + ") does not belong to this user");
    }
    // Search permission alone is enough for a refusal: 0700 with 0010 and 0001 added gives 0711.
    // The tavo folder inside still has the wrong owner, yet the error names the runtime folder,
    // which is judged first.
    fs::permissions(base, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    EXPECT_EQ(control_folder(base.c_str(), true).error(),
              "XDG_RUNTIME_DIR (" + base + ") is open to other users (mode 0711); it must be 0700");
}

// Only the write bits of group and others, 0022 together, decide. 0755 and 0644 have neither and
// pass; 0664 has 0020 and 0702 has 0002, so both are refused. Reading and searching are allowed.
TEST(ControlFolder, WhatTheGroupOrOthersCanWriteIsNotTrusted) {
    // The one rule for the control and state folders and the files in them.
    const struct {
        mode_t mode;
        bool trusted;
    } cases[] = {
        {S_IFDIR | 0700, true},  {S_IFDIR | 0755, true},  {S_IFREG | 0644, true},  {S_IFDIR | 0770, false},
        {S_IFDIR | 0720, false}, {S_IFREG | 0664, false}, {S_IFDIR | 0702, false}, {S_IFREG | 0646, false},
    };
    for (const auto& c : cases) {
        struct stat info {};
        info.st_mode = c.mode;
        // The owner matches the expected user, so a problem can only come from the mode.
        info.st_uid = ::geteuid();
        const auto problem = foreign_or_shared(info, ::geteuid());
        // The function returns a problem or nothing, hence the negation.
        EXPECT_EQ(problem.has_value(), !c.trusted) << std::oct << c.mode;
        if (problem) {
            EXPECT_EQ(*problem, "can be written by other users");
        }
    }
}

TEST(ControlFolder, RootMayLookIntoAnotherUsersFolderButNotListenThere) {
    // The chown calls need root, and so does the rule itself, which is about root looking at
    // another user's daemons.
    ASSERT_EQ(::geteuid(), 0U) << "the tests run as root";
    const test::TempDir dir;
    const std::string base = (dir / "run").string();
    fs::create_directory(base);
    fs::permissions(base, fs::perms::owner_all);
    fs::create_directory(base + "/tavo");
    ASSERT_EQ(::chown(base.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown((base + "/tavo").c_str(), 65534, 65534), 0);
    const auto looked = control_folder(base.c_str(), false);
    ASSERT_TRUE(looked) << looked.error();
    // The owner returned is that of the folder, not of the caller, so that a caller can hold the
    // daemon's user against it.
    EXPECT_EQ(looked.value().owner, 65534U) << "its daemons must run as that user";
    // The same folder is refused as soon as a daemon would be started in it.
    EXPECT_EQ(control_folder(base.c_str(), true).error(),
              "XDG_RUNTIME_DIR (" + base + ") does not belong to this user");
}

TEST(ControlFolder, SocketPathsMustFitAUnixAddress) {
    EXPECT_EQ(control_socket_path("/run/user/1000/tavo", "eDP-1").value(), "/run/user/1000/tavo/eDP-1.socket");
    const std::string folder = "/run/" + std::string(80, 'x');
    // "<folder>/<name>.socket" plus its NUL must fit the 108 bytes.
    const std::size_t longest_name = 107 - folder.size() - std::string_view("/.socket").size();
    EXPECT_EQ(control_socket_path(folder, std::string(longest_name, 'd')).value().size(), 107U);
    const auto too_long = control_socket_path(folder, std::string(longest_name + 1, 'd'));
    ASSERT_FALSE(too_long);
    EXPECT_NE(too_long.error().find("longer than a Unix socket address allows"), std::string::npos);
}

TEST(LockFolder, PrefersAnAbsoluteStateHomeThenHomeAndSaysWhyNeitherServes) {
    const struct {
        const char* state_home;
        const char* home;
        // One field holds either outcome; the test puts "error: " before an error, so that it
        // cannot pass for a folder.
        std::string folder_or_error;
    } cases[] = {
        {"/state", "/home/u", "/state/tavo"},
        {"relative", "/home/u", "/home/u/.local/state/tavo"},
        {nullptr, "/home/u", "/home/u/.local/state/tavo"},
        {nullptr, nullptr, "error: neither XDG_STATE_HOME nor HOME is set"},
        {"", "", "error: neither XDG_STATE_HOME nor HOME is set"},
        {"", "rel", "error: HOME (rel) is not an absolute path"},
        {"state", "rel", "error: HOME (rel) is not an absolute path"},
        {"state", nullptr, "error: XDG_STATE_HOME (state) is not an absolute path, and HOME is not set"},
    };
    for (const auto& c : cases) {
        // A relative XDG_STATE_HOME is passed over in favour of HOME rather than refused at once.
        // It is named in the error only when HOME is not set; a relative HOME is reported by
        // itself.
        const auto folder = lock_folder(c.state_home, c.home);
        EXPECT_EQ(folder ? folder.value() : "error: " + folder.error(), c.folder_or_error);
    }
    // Lock files use the same escaping as sockets, so a display name with a slash stays inside the
    // folder.
    EXPECT_EQ(lock_file_path("/state/tavo", "../x"), "/state/tavo/%2E.%2Fx.lock");
}

} // namespace
} // namespace tavo
