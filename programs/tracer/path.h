// velmo-tracer's record of the pointer: the first positions in order of
// arrival, and the last one, where the next segment starts.
#pragma once

#include <array>

#include <X11/Xlib.h>

#include "trail.h"

namespace trail {

struct Path {
    std::array<XPoint, history_size> points{};
    int count = 0;
    int previous_x = 0, previous_y = 0;  // meaningful once count is not 0

    // Past the capacity a position still becomes the previous one, but is
    // no longer recorded.
    constexpr void add(int x, int y)
    {
        if (count < history_size)
            points[count++] = {short(x), short(y)};
        previous_x = x;
        previous_y = y;
    }
};

} // namespace trail
