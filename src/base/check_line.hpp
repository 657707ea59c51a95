// SPDX-License-Identifier: MIT
// One line of `tavo --check`: a verdict, the concern, what was found and,
// where not all is well, the one thing to do.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavo {

/// How a concern stands: ok; a warning (a run starts, but something will not
/// work as one may expect); fail (a continuous run would not start).
enum class CheckVerdict { ok, warning, fail };

struct CheckLine {
    CheckVerdict verdict = CheckVerdict::ok;
    std::string concern; ///< "accelerometer", "display", ...
    std::string found;   ///< what tavo found, as one sentence
    std::string todo;    ///< the one thing to do; "" when there is none
};

/// "ok", "warning" or "fail".
std::string_view verdict_word(CheckVerdict verdict);

/// The lines as they are printed, one each: "<verdict> <concern>: <found>"
/// and, when there is a thing to do, "; try: <todo>". The verdict is padded
/// to one width so that the concerns line up; control characters (a name
/// from sysfs or a compositor) are escaped.
std::string check_text(const std::vector<CheckLine>& lines);

/// The words joined by ", ", as the lines list names.
std::string comma_list(const std::vector<std::string>& words);

/// Whether any line fails.
bool any_failed(const std::vector<CheckLine>& lines);

} // namespace tavo
