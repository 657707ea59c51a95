// SPDX-License-Identifier: MIT
#include "base/orientation.hpp"

namespace tavo {

[[gnu::hot]] Point to_internal_xy(const AccelSample& sample, const SensorSettings& settings) {
    const float x = settings.invert_x ? -sample.x : sample.x;
    const float y = settings.invert_y ? -sample.y : sample.y;
    const float z = settings.invert_z ? -sample.z : sample.z;
    const auto pick = [&](char axis, float fallback) {
        switch (axis) {
        case 'x': return x;
        case 'y': return y;
        case 'z': return z;
        // Any other character keeps the slot's own axis, x for the first and y for the second.
        default: return fallback;
        }
    };
    // Inversion follows the hardware axis, not the slot: with only invert_x set and map 'y', 'x',
    // sample (1, 2, 0) gives (2, -1).
    return Point{pick(settings.axis_map[0], x), pick(settings.axis_map[1], y)};
}

} // namespace tavo
