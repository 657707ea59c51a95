// SPDX-License-Identifier: MIT
#include "control/control_paths.hpp"

#include "base/exit.hpp"

#include <cerrno>
#include <cstdio>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tavo {

namespace {

// Turns display names into file names and builds the socket, lock and tablet paths from them, and
// checks the folder that holds the sockets. control_folder first has runtime_owner judge the
// runtime folder, then judges the tavo folder inside it against the owner it got back, using
// foreign_or_shared. The path builders join a folder the caller already has with the escaped name,
// so one display has the same stem in each path. The functions share no state but constants, and
// only control_folder with create set changes the file system.
constexpr std::string_view hex_digits = "0123456789ABCDEF";

// The ranges are spelled out, so the locale has no say in what counts as a letter. '%' is not in
// the set: an escape sign in a display name is itself escaped, which keeps unescaping unambiguous.
bool plain_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

// Lower-case digits give -1, since the table holds only upper-case ones; 'A' gives its index, 10.
int hex_value(char c) {
    const auto at = hex_digits.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

std::string os_problem(const std::string& what, const std::string& path, int errno_value) {
    return os_error(what + " (" + path + ") cannot be used", errno_value);
}

} // namespace

std::optional<std::string> foreign_or_shared(const struct stat& info, uid_t owner) {
    if (info.st_uid != owner) {
        return owner == ::geteuid()
                   ? std::string("does not belong to this user")
                   : "belongs to user " + std::to_string(info.st_uid) + ", not to user " + std::to_string(owner);
    }
    // Reading by others is no ground for refusal: mode 0755 passes, while 0775 fails on the
    // group's write bit.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return std::string("can be written by other users");
    }
    return std::nullopt;
}

namespace {

/// The runtime folder's owner, or why it cannot hold control sockets.
Expected<uid_t> runtime_owner(const std::string& base, bool create) {
    const std::string what = "XDG_RUNTIME_DIR (" + base + ")";
    struct stat info {};
    // stat follows a symbolic link, so a linked runtime folder is judged by its target;
    // control_folder uses lstat for the folder inside.
    if (::stat(base.c_str(), &info) != 0) {
        return ErrorText{os_problem("XDG_RUNTIME_DIR", base, errno)};
    }
    if (!S_ISDIR(info.st_mode)) {
        return ErrorText{what + " is not a folder"};
    }
    // Root may talk to any user's daemons (they accept root), never start
    // one in a folder that is not its own.
    if (info.st_uid != ::geteuid() && (create || ::geteuid() != 0)) {
        return ErrorText{what + " does not belong to this user"};
    }
    // One bit for group or others is enough to refuse, reading included: 0750 & 077 leaves 050.
    if ((info.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        return ErrorText{what + " is open to other users (mode " + mode + "); it must be 0700"};
    }
    // When root looks at another user's folder this is that user, so the tavo folder is measured
    // against them and not against root.
    return info.st_uid;
}

} // namespace

std::string escape_display_name(std::string_view display) {
    std::string name;
    name.reserve(display.size());
    for (std::size_t i = 0; i < display.size(); ++i) {
        const char c = display[i];
        // A leading '.' would hide the file and could spell "." or "..".
        if (plain_byte(c) && !(i == 0 && c == '.')) {
            name.push_back(c);
            continue;
        }
        // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
        // ":0" becomes "%3A0": ':' is 0x3A, whose upper four bits pick '3' and lower four 'A'.
        const auto byte = static_cast<unsigned char>(c);
        name.push_back('%');
        name.push_back(hex_digits[byte >> 4U]);
        name.push_back(hex_digits[byte & 0xFU]);
    }
    return name;
}

std::optional<std::string> unescape_display_name(std::string_view file_stem) {
    std::string display;
    for (std::size_t i = 0; i < file_stem.size(); ++i) {
        const char c = file_stem[i];
        if (c != '%') {
            if (!plain_byte(c) || (i == 0 && c == '.')) {
                return std::nullopt;
            }
            display.push_back(c);
            continue;
        }
        // Two digits must follow the '%': in "%3A" i + 2 is 2, below the size 3, while "%3" has
        // size 2 and is refused.
        if (i + 2 >= file_stem.size()) {
            return std::nullopt;
        }
        const int high = hex_value(file_stem[i + 1]);
        const int low = hex_value(file_stem[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        display.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    // Only the one spelling escape_display_name makes counts.
    if (escape_display_name(display) != file_stem) {
        // "%41" decodes to "A", which would have been written plainly, so it is refused; otherwise
        // two file names could stand for one display.
        return std::nullopt;
    }
    return display;
}

Expected<ControlFolder> control_folder(const char* runtime_dir, bool create, bool as_daemon) {
    // Creating is a daemon's act, so create implies the stricter ownership test. as_daemon alone
    // reaches the same tests but skips mkdir and chmod.
    as_daemon = as_daemon || create;
    if (runtime_dir == nullptr || *runtime_dir == '\0') {
        return ErrorText{"XDG_RUNTIME_DIR is not set"};
    }
    const std::string base(runtime_dir);
    if (base.front() != '/') {
        return ErrorText{"XDG_RUNTIME_DIR (" + base + ") is not an absolute path"};
    }
    const auto owner = runtime_owner(base, as_daemon);
    if (!owner) {
        return owner.error_text();
    }
    ControlFolder folder{base + (base.back() == '/' ? "tavo" : "/tavo"), owner.value()};
    const std::string& path = folder.path;
    // EEXIST is let through because whatever already stands there is examined next.
    if (create && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return ErrorText{os_error("cannot create " + path, errno)};
    }
    struct stat info {};
    // lstat does not follow links, so a symbolic link named tavo is refused as no folder, even
    // when it points to one.
    if (::lstat(path.c_str(), &info) != 0) {
        // A client finds no folder before the first daemon: no daemon runs.
        if (!create && errno == ENOENT) {
            return folder;
        }
        return ErrorText{os_problem("the control folder", path, errno)};
    }
    if (!S_ISDIR(info.st_mode)) {
        return ErrorText{"the control folder (" + path + ") is not a folder"};
    }
    auto problem = foreign_or_shared(info, folder.owner);
    // Only its owner could reach it in a private runtime folder: what others
    // could write before is closed again.
    if (problem && info.st_uid == folder.owner && as_daemon && (!create || ::chmod(path.c_str(), 0700) == 0)) {
        // The owner matches here, so the write bits were the only problem. A dry judgement waives
        // them; with create they are waived only once chmod has worked, else the problem stands.
        problem.reset();
    }
    if (problem) {
        return ErrorText{"the control folder (" + path + ") " + *problem};
    }
    return folder;
}

Expected<std::string> control_socket_path(const std::string& folder, std::string_view display) {
    std::string path = folder + "/" + escape_display_name(display) + ".socket";
    // Refusing equality as well leaves one byte of sun_path for the ending null. An escaped byte
    // takes three, so the path can be much longer than the display name suggests.
    if (path.size() >= sizeof(sockaddr_un::sun_path)) {
        return ErrorText{"the socket path " + path + " is longer than a Unix socket address allows"};
    }
    return path;
}

Expected<std::string> lock_folder(const char* state_home, const char* home) {
    // The XDG rule: a relative XDG_STATE_HOME is invalid and ignored.
    if (state_home != nullptr && state_home[0] == '/') {
        return std::string(state_home) + "/tavo";
    }
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/.local/state/tavo";
    }
    // Reached only when neither value is absolute; the flags tell unset or empty from relative, to
    // pick the message. In the second message state_home cannot be null, since one of the two is
    // set and it is not HOME.
    const bool state_set = state_home != nullptr && state_home[0] != '\0';
    const bool home_set = home != nullptr && home[0] != '\0';
    if (!state_set && !home_set) {
        return ErrorText{"neither XDG_STATE_HOME nor HOME is set"};
    }
    if (!home_set) {
        return ErrorText{"XDG_STATE_HOME (" + std::string(state_home) +
                         ") is not an absolute path, and HOME is not set"};
    }
    return ErrorText{"HOME (" + std::string(home) + ") is not an absolute path"};
}

// The escaping can be undone, so two different displays cannot end up with the same lock file.
std::string lock_file_path(const std::string& folder, std::string_view display) {
    return folder + "/" + escape_display_name(display) + ".lock";
}

std::string tablet_file_path(const std::string& folder, std::string_view display) {
    return folder + "/" + escape_display_name(display) + ".tablet";
}

} // namespace tavo
