// SPDX-License-Identifier: MIT
#include "control/lock_file.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>

namespace tavo {
namespace {

namespace fs = std::filesystem;

/// No file may grow while it lives: every write fails with EFBIG, as on a
/// full disk, and SIGXFSZ is ignored so that the process lives on.
class NoFileMayGrow {
public:
    // The signal is ignored before the limit drops, because by default SIGXFSZ ends the process.
    NoFileMayGrow() : handler_(std::signal(SIGXFSZ, SIG_IGN)) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit none = saved_;
        // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the
        // soft one again without privileges.
        none.rlim_cur = 0;
        ::setrlimit(RLIMIT_FSIZE, &none);
    }
    // Undone in reverse: the limit is back before the signal regains its old handler.
    ~NoFileMayGrow() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, handler_);
    }
    // A copy would restore the limit and the handler a second time, perhaps while another guard is
    // still in force.
    NoFileMayGrow(const NoFileMayGrow&) = delete;
    NoFileMayGrow& operator=(const NoFileMayGrow&) = delete;

private:
    void (*handler_)(int);
    rlimit saved_{};
};

TEST(LockFile, WrittenAtomicallyInPrivateFoldersReadBackAndRemoved) {
    const test::TempDir dir;
    const std::string path = (dir / "state/tavo/eDP-1.lock").string();
    // A missing file is a successful read of nothing, distinct from the error a bad file gives.
    EXPECT_EQ(read_lock_file(path).value(), std::nullopt) << "no file: not locked";
    ASSERT_EQ(write_lock_file(path, "left"), std::nullopt);
    EXPECT_EQ(test::read_file(path), "left\n");
    EXPECT_EQ(read_lock_file(path).value(), "left");
    ASSERT_EQ(write_lock_file(path, "inverted"), std::nullopt);
    EXPECT_EQ(read_lock_file(path).value(), "inverted");
    // Only the lock file itself: no temporary file stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "state/tavo"), fs::directory_iterator{}), 1);
    // The write made this folder itself, open to its owner only.
    EXPECT_EQ(fs::status(dir / "state").permissions(), fs::perms::owner_all);
    EXPECT_EQ(remove_lock_file(path), std::nullopt);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(remove_lock_file(path), std::nullopt) << "already gone is no error";
}

TEST(LockFile, AWriteThatFailsLeavesTheOldLockWhole) {
    const test::TempDir dir;
    const std::string path = (dir / "eDP-1.lock").string();
    ASSERT_EQ(write_lock_file(path, "left"), std::nullopt);
    std::optional<std::string> problem;
    {
        // The limit binds the whole process, test output to a file included, so the scope holds
        // just the write and the checks come after it.
        const NoFileMayGrow full;
        problem = write_lock_file(path, "inverted");
    }
    ASSERT_TRUE(problem);
    // The new content goes to a temporary beside the lock, named with the process id: process 4242
    // would use eDP-1.lock.tmp4242. The old lock is therefore untouched when the write fails.
    EXPECT_EQ(*problem, "cannot write " + path + ".tmp" + std::to_string(::getpid()) + ": File too large");
    EXPECT_EQ(test::read_file(path), "left\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1) << "no temporary stays";
}

TEST(LockFile, AnythingButOneOrientationWordIsAnError) {
    const test::TempDir dir;
    const fs::path path = dir / "eDP-1.lock";
    // One trailing line feed is accepted, a second is not. The last case passes length 5 to keep
    // its NUL byte; without it the string would end as a valid "left".
    const struct {
        std::string content;
        std::string error;
    } cases[] = {
        {"", "it holds no orientation word"},
        {"sideways\n", "it holds no orientation word"},
        {"left\n\n", "it holds no orientation word"},
        {" left", "it holds no orientation word"},
        {"LEFT", "it holds no orientation word"},
        {std::string(100, 'x'), "it holds no orientation word"},
        {std::string("left\0", 5), "it holds no orientation word"},
    };
    for (const auto& c : cases) {
        test::write_file(path, c.content);
        const auto read = read_lock_file(path.string());
        ASSERT_FALSE(read) << c.content;
        EXPECT_EQ(read.error(), c.error);
    }
    test::write_file(path, "right");
    EXPECT_EQ(read_lock_file(path.string()).value(), "right") << "the line feed is optional";
    // The file has to go first, as a directory cannot be made over it.
    fs::remove(path);
    fs::create_directory(path);
    EXPECT_EQ(read_lock_file(path.string()).error(), "it is not a regular file");
}

TEST(TabletFile, OnAndOffReadBackAsTheForcedModeAndAutoRemovesIt) {
    const test::TempDir dir;
    const std::string path = (dir / "state/tavo/eDP-1.tablet").string();
    EXPECT_EQ(read_tablet_file(path).value(), std::nullopt) << "no file: nothing forced";
    for (const bool tablet : {true, false}) {
        ASSERT_EQ(write_tablet_file(path, tablet), std::nullopt);
        EXPECT_EQ(test::read_file(path), tablet ? "on\n" : "off\n");
        // Compared as an optional, so that a forced false is told apart from nothing forced.
        EXPECT_EQ(read_tablet_file(path).value(), std::optional<bool>(tablet));
    }
    // No value means auto: the file is removed, not written empty.
    ASSERT_EQ(write_tablet_file(path, std::nullopt), std::nullopt);
    EXPECT_FALSE(fs::exists(path));
    // An orientation word is a lock's, not a mode.
    test::write_file(path, "left\n");
    EXPECT_EQ(read_tablet_file(path).error(), "it holds neither on nor off");
}

TEST(LockFile, AFolderThatCannotBeMadeIsAnErrorText) {
    const test::TempDir dir;
    test::write_file(dir / "state", "a file where the folder should be");
    const auto problem = write_lock_file((dir / "state/tavo/eDP-1.lock").string(), "left");
    ASSERT_TRUE(problem);
    // The error names the first folder on the path that could not be used, not the deeper tavo
    // folder or the lock file.
    EXPECT_EQ(*problem, "cannot create " + (dir / "state").string() + ": Not a directory");
}

} // namespace
} // namespace tavo
