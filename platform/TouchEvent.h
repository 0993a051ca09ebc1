// Touch records that the GL view hands to the event dispatcher: one batch per
// platform touch event, each point carrying its touch slot (0 to 9) and its
// position in framebuffer pixels with the origin at the top left.
#pragma once

#include <cstdint>
#include <vector>

namespace engine {

struct TouchPoint {
    float x = 0;
    float y = 0;
    int32_t index = 0;
};

struct TouchBatch {
    enum Phase : uint8_t { Began = 0, Moved = 1, Ended = 2, Cancelled = 3 };

    std::vector<TouchPoint> points;
    uint8_t phase = Began;
};

}  // namespace engine
