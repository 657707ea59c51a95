// SPDX-License-Identifier: MIT
// Small helpers over the test compositor for the process-level tests that
// run the daemon against it.
#pragma once

#include "test_compositor.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tavo::test {

inline const std::string set_transform_request = "zwlr_output_configuration_head_v1.set_transform ";

/// One enabled head, eDP-1, with `transform`.
inline CompositorSetup one_head(std::int32_t transform = 0) {
    CompositorSetup setup;
    setup.heads.push_back({"eDP-1", true, transform});
    return setup;
}

/// The requests the compositor has logged that contain `part`, in order.
inline std::vector<std::string> requests_containing(const TestCompositor& compositor, const std::string& part) {
    std::vector<std::string> found;
    for (const auto& line : compositor.requests()) {
        if (line.find(part) != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

} // namespace tavo::test
