// SPDX-License-Identifier: MIT
// What a daemon remembers across restarts, one small file per display each:
// the rotation lock (the orientation word it was locked at) and the forced
// tablet mode ("on" or "off"), so that a restarted daemon starts as it was.
#pragma once

#include "base/tavo.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tavo {

/// What a lock file says: nullopt when there is none; otherwise the
/// orientation word it holds ("normal", "left", "inverted", "right"), or an
/// error text when it cannot be read or holds anything else (a line feed
/// after the word is allowed). A file or folder of another user, or one that
/// group or others may write, is an error text too: anyone could have put
/// it there.
Expected<std::optional<std::string>> read_lock_file(const std::string& path);

/// Writes `orientation` and a line feed to `path` atomically: a temporary
/// file in the same folder, fsync, rename over `path`, fsync of the folder.
/// The folder (and missing parents) are created with mode 0700; an existing
/// one that read_lock_file would not trust is an error, and so is a file at
/// `path` it would not trust (another user's is not replaced). Returns an error
/// text when any step fails; a partly written temporary file is removed.
std::optional<std::string> write_lock_file(const std::string& path, std::string_view orientation);

/// Removes the lock file; a file that is already gone is no error, and one
/// that read_lock_file would not trust, or in a folder it would not trust, is
/// left alone (it is not ours, and no start reads it).
std::optional<std::string> remove_lock_file(const std::string& path);

/// The forced tablet mode: nullopt when there is no file, true for "on",
/// false for "off", an error text as read_lock_file's (or "it holds neither
/// on nor off").
Expected<std::optional<bool>> read_tablet_file(const std::string& path);

/// Writes "on" or "off" as write_lock_file writes; nullopt (the mode given
/// back to its source) removes the file as remove_lock_file does.
std::optional<std::string> write_tablet_file(const std::string& path, std::optional<bool> tablet);

} // namespace tavo
