// Inputs the fuzz targets found (fuzz/corpus keeps them as seeds too), pinned
// at the function that failed.
#include "backends/sway.hpp"
#include "exit.hpp"

#include <gtest/gtest.h>

namespace tavo {
namespace {

std::string deserialize_failure(std::string_view listing) {
    try {
        keyboard_identifiers(listing);
    } catch (const FatalError& error) {
        return error.what();
    }
    return "(no failure)";
}

TEST(FuzzRegressions, SwayListingsThatAreNoJsonArrayFailWithTheFixedMessage) {
    const std::string message = "Unable to deserialize swaymsg JSON output: ";
    // fuzz_sway_listing: nlohmann throws out_of_range, not parse_error, for a
    // number beyond double range; uncaught, it aborted the daemon.
    EXPECT_EQ(deserialize_failure(R"([{"type": "pointer", "accel": 1e400}])").rfind(message, 0), 0U);
    EXPECT_EQ(deserialize_failure("77777777777e7777\x18" "1[{15\"").rfind(message, 0), 0U);
    // fuzz_sway_listing: the reader stops at a NUL byte, so text after it
    // (here also not UTF-8) was never looked at and "[]" was accepted.
    EXPECT_EQ(deserialize_failure(std::string("[]\0\x99", 4)).rfind(message, 0), 0U);
    EXPECT_EQ(deserialize_failure(std::string("[]\0 garbage", 11)).rfind(message, 0), 0U);
}

} // namespace
} // namespace tavo
