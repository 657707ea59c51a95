// Inputs the fuzz targets found (fuzz/corpus keeps them as seeds too), pinned
// at the function that failed.
#include "backends/sway.hpp"
#include "exit.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavo {
namespace {

using testing::StartsWith;
using testing::ThrowsMessage;

TEST(FuzzRegressions, SwayListingsThatAreNoJsonArrayFailWithTheFixedMessage) {
    const std::string listings[] = {
        // fuzz_sway_listing: the JSON reader throws out_of_range, not
        // parse_error, for a number beyond double range; uncaught, it aborted
        // the daemon.
        R"([{"type": "pointer", "accel": 1e400}])",
        "77777777777e7777\x18" "1[{15\"",
        // fuzz_sway_listing: the reader stops at a NUL byte, so text after it
        // (here also not UTF-8) was never looked at and "[]" was accepted.
        std::string("[]\0\x99", 4),
        std::string("[]\0 garbage", 11),
    };
    for (const auto& listing : listings) {
        EXPECT_THAT([&] { keyboard_identifiers(listing); },
                    ThrowsMessage<FatalError>(StartsWith("Unable to deserialize swaymsg JSON output: ")))
            << listing;
    }
}

} // namespace
} // namespace tavo
