// SPDX-License-Identifier: MIT
// Where the control files of a daemon live: its socket in the user's runtime
// folder and its lock file in the user's state folder, one of each per
// display, named after the display.
#pragma once

#include "base/tavo.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

namespace tavo {

/// The display name as a file name: every byte outside A-Za-z0-9._- (and a
/// leading '.') written as %XX with upper-case hex. Never empty: "" stays "".
std::string escape_display_name(std::string_view display);

/// The inverse of escape_display_name; nullopt for a name it cannot have
/// made (a bad or lower-case %XX, a byte that should have been escaped).
std::optional<std::string> unescape_display_name(std::string_view file_stem);

/// The control folder and the user whose daemons listen in it.
struct ControlFolder {
    std::string path;
    uid_t owner = 0;
};

/// "<runtime_dir>/tavo", checked: `runtime_dir` (the value of XDG_RUNTIME_DIR,
/// null when unset) must be an absolute path to a folder owned by this user
/// (by anyone when root looks without `create`: root may talk to any user's
/// daemons) that only its owner may use (mode 0700, as the XDG rules
/// demand). The tavo folder in it is created with mode 0700 when `create` is
/// set; an existing one must be a folder of the same owner, and one that
/// others may write is made 0700 when `create` is set and refused when not.
/// Without `create` a missing tavo folder is no error (no daemon ran). The
/// error says why not, e.g. "XDG_RUNTIME_DIR is not set". `as_daemon`
/// judges as `create` does and changes nothing: the verdict of a daemon's
/// start, for `tavo --check`.
Expected<ControlFolder> control_folder(const char* runtime_dir, bool create, bool as_daemon = false);

/// Why a file or folder is not to be trusted with what it says (another
/// user could have made or changed it): "belongs to user N" when `info`'s
/// owner is not `owner`, "can be written by other users" when group or
/// others may write it; nullopt when neither.
std::optional<std::string> foreign_or_shared(const struct stat& info, uid_t owner);

/// "<folder>/<escaped display>.socket", or an error when it does not fit a
/// Unix socket address (107 bytes).
Expected<std::string> control_socket_path(const std::string& folder, std::string_view display);

/// "<state>/tavo" with <state> the absolute XDG_STATE_HOME, else
/// "<home>/.local/state"; when neither is usable, the error says why
/// ("neither XDG_STATE_HOME nor HOME is set", "HOME (rel) is not an absolute
/// path"). An empty value counts as unset. Nothing is created.
Expected<std::string> lock_folder(const char* state_home, const char* home);

/// "<folder>/<escaped display>.lock".
std::string lock_file_path(const std::string& folder, std::string_view display);

/// "<folder>/<escaped display>.tablet", where a forced tablet mode is kept.
std::string tablet_file_path(const std::string& folder, std::string_view display);

} // namespace tavo
