// SPDX-License-Identifier: MIT
// Which accelerometer folders may give the screen's axes, when the --device
// pattern finds several: a convertible's keyboard base has a sensor of its
// own, which must never turn the screen.
#pragma once

#include "sensors/sensor_location.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tavo {

/// Why a folder gives no axis.
enum class SetAside {
    no,                ///< offered: gives the axes that no later offered folder gives
    at_base,           ///< it sits in the keyboard base
    display_elsewhere, ///< it says nothing, and another folder says it is in the display
};

struct CandidateFolder {
    std::string folder;
    /// Where it sits; unstated and never asked when only one folder was found.
    FoundLocation location;
    bool all_axes = false; ///< in_accel_x_raw, _y_ and _z_ are all among the matches
    SetAside set_aside = SetAside::no;
};

struct FolderSelection {
    /// Every folder with at least one axis file among the matches, in match order.
    std::vector<CandidateFolder> folders;
    /// The matches that lie in offered folders, in their order.
    std::vector<std::string> offered;
    /// A start-up error text when tavo cannot tell which folder is the
    /// screen's (two display sensors; only base sensors); "" otherwise.
    std::string error;
};

/// Sorts the axis-file `matches` of `device` by folder. With one folder
/// every match is offered and nothing else is looked at. With more, each
/// folder's location is found (udev asked, see find_sensor_location): base
/// folders are set aside; when any folder is in the display, only display
/// folders are offered, and two of them with all three axes are an error;
/// else every folder is offered, as with one. With `ask_one`, a single
/// folder is asked too (and refused when it sits in the base): a sensor
/// found again after it went may be the base's alone.
FolderSelection select_sensor_folders(const std::vector<std::string>& matches, std::string_view device,
                                      bool ask_one = false);

/// The axis a match stands for by its file name ('x', 'y', 'z'), or 0.
char axis_of_match(std::string_view match);

} // namespace tavo
