// SPDX-License-Identifier: MIT
#include "control/lock_file.hpp"

#include "base/descriptor.hpp"
#include "base/exit.hpp"
#include "control/control_paths.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>

namespace tavo {

namespace {

// A lock file holds one short word; anything longer is not ours.
constexpr std::size_t longest_content = 64;

/// mkdir -p with mode 0700 for the folders it makes.
std::optional<std::string> make_folders(const std::string& folder) {
    // Starting the search at index 1 keeps the leading slash from giving an empty first prefix.
    // "/a/b" is made as "/a", then "/a/b": once no slash is left, substr(0, npos) is the whole
    // folder and the loop ends after it.
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string prefix = folder.substr(0, slash);
        if (::mkdir(prefix.c_str(), 0700) != 0) {
            struct stat info {};
            if (errno != EEXIST) {
                return os_error("cannot create " + prefix, errno);
            }
            // stat follows links, so a link to a folder will do here. ENOTDIR is given outright
            // because a stat that succeeds on a plain file leaves no errno of its own to report.
            if (::stat(prefix.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
                return os_error("cannot create " + prefix, ENOTDIR);
            }
        }
        if (slash == std::string::npos) {
            return std::nullopt;
        }
    }
}

// "/a/b/lock" gives "/a/b". For "/lock" the slash is at 0 and substr would give an empty string,
// so "/" is returned instead.
std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

/// Why the folder is not this user's own to keep a lock in, or nothing. A
/// lock another user could plant would turn the screen and hold it there.
std::optional<std::string> untrusted_folder(const std::string& folder) {
    struct stat info {};
    // lstat looks at a link itself, so a link in the folder's place fails the S_ISDIR check below.
    // A missing folder is no problem here: the reader's open and the remover's unlink then meet
    // ENOENT themselves.
    if (::lstat(folder.c_str(), &info) != 0) {
        return errno == ENOENT ? std::nullopt : std::optional<std::string>(os_error("cannot use " + folder, errno));
    }
    if (!S_ISDIR(info.st_mode)) {
        return "the folder " + folder + " is not a folder";
    }
    if (auto problem = foreign_or_shared(info, ::geteuid())) {
        return "the folder " + folder + " " + *problem;
    }
    return std::nullopt;
}

/// Why the file at `path` is not ours to replace or remove, or nothing: one
/// of another user, or one others may write, is ignored at start and left
/// as it is, so that it is never taken for a lock of ours.
std::optional<std::string> untrusted_file(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    if (auto problem = foreign_or_shared(info, ::geteuid())) {
        return "the file " + path + " " + *problem;
    }
    return std::nullopt;
}

// One write may take only part of the text, so the view is moved past what was taken until it is
// empty. On false, errno is still that of the failed write, for the caller to report.
bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

/// What a state file says: nothing when there is none, else one of
/// `words`; `wrong` is the error text for one that holds anything else.
Expected<std::optional<std::string>>
read_word_file(const std::string& path, std::initializer_list<std::string_view> words, std::string_view wrong) {
    if (auto problem = untrusted_folder(folder_of(path))) {
        return ErrorText{*problem};
    }
    // O_NOFOLLOW makes a link at `path` an error, and O_NONBLOCK keeps the open of a FIFO without
    // a writer from hanging before the file type can be checked.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (file.get() < 0) {
        if (errno == ENOENT) {
            return std::optional<std::string>{};
        }
        return ErrorText{os_error("cannot open it", errno)};
    }
    struct stat info {};
    // fstat asks about the open descriptor, so these checks hold for the very file read below,
    // even if `path` is replaced meanwhile.
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return ErrorText{"it is not a regular file"};
    }
    if (auto problem = foreign_or_shared(info, ::geteuid())) {
        return ErrorText{"it " + *problem};
    }
    // Reading stops at the end of the file or at 65 bytes. A longer file thus leaves at least 64
    // bytes to compare, which no short word equals.
    std::array<char, longest_content + 1> buffer{};
    std::size_t size = 0;
    while (size < buffer.size()) {
        const ssize_t got = ::read(file.get(), buffer.data() + size, buffer.size() - size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return ErrorText{os_error("cannot read it", errno)};
        }
        if (got == 0) {
            break;
        }
        size += static_cast<std::size_t>(got);
    }
    std::string_view content(buffer.data(), size);
    // Just one line feed is dropped: "left\n" matches "left", "left\n\n" does not. An empty file
    // is an error, unlike a missing one.
    if (!content.empty() && content.back() == '\n') {
        content.remove_suffix(1);
    }
    if (std::find(words.begin(), words.end(), content) == words.end()) {
        return ErrorText{std::string(wrong)};
    }
    return std::optional<std::string>{std::string(content)};
}

/// The one writer of the state files: `word` and a line feed, atomically.
std::optional<std::string> write_word_file(const std::string& path, std::string_view word) {
    const std::string folder = folder_of(path);
    if (auto problem = make_folders(folder)) {
        return problem;
    }
    if (auto problem = untrusted_folder(folder)) {
        return problem;
    }
    if (auto problem = untrusted_file(path)) {
        return problem;
    }
    const std::string temporary = path + ".tmp" + std::to_string(::getpid());
    Descriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (file.get() < 0) {
        return os_error("cannot create " + temporary, errno);
    }
    const std::string content = std::string(word) + "\n";
    if (!write_all(file.get(), content) || ::fsync(file.get()) != 0) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        return os_error("cannot write " + temporary, saved);
    }
    file.reset();
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        return os_error("cannot rename " + temporary + " to " + path, saved);
    }
    // The rename itself reaches the disk only with the folder's entry.
    const Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0) {
        ::fsync(directory.get());
    }
    return std::nullopt;
}

/// Removes a state file of ours; one that is gone, or not ours, is no error.
std::optional<std::string> remove_word_file(const std::string& path) {
    // Not ours to remove: the next start ignores it anyway.
    if (untrusted_folder(folder_of(path)) || untrusted_file(path)) {
        return std::nullopt;
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return os_error("cannot remove " + path, errno);
    }
    return std::nullopt;
}

} // namespace

Expected<std::optional<std::string>> read_lock_file(const std::string& path) {
    return read_word_file(path, {"normal", "left", "inverted", "right"}, "it holds no orientation word");
}

std::optional<std::string> write_lock_file(const std::string& path, std::string_view orientation) {
    return write_word_file(path, orientation);
}

std::optional<std::string> remove_lock_file(const std::string& path) {
    return remove_word_file(path);
}

Expected<std::optional<bool>> read_tablet_file(const std::string& path) {
    const auto word = read_word_file(path, {"on", "off"}, "it holds neither on nor off");
    if (!word) {
        return word.error_text();
    }
    if (!word.value()) {
        return std::optional<bool>{};
    }
    return std::optional<bool>{*word.value() == "on"};
}

std::optional<std::string> write_tablet_file(const std::string& path, std::optional<bool> tablet) {
    if (!tablet) {
        return remove_word_file(path);
    }
    return write_word_file(path, *tablet ? "on" : "off");
}

} // namespace tavo
