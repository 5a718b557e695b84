// velmo-dots' record of the pointer: the last positions, in a history that
// wraps back to its first entry.
#pragma once

#include <array>

#include "trail.h"

namespace trail {

struct History {
    std::array<int, history_size> x{}, y{};
    int write_index = 0;
    int full = 0;  // set the first time the write index wraps, never cleared

    constexpr void add(int px, int py)
    {
        x[write_index] = px;
        y[write_index] = py;
        if (write_index == history_size - 1) {
            write_index = 0;
            full = 1;
        } else {
            write_index++;
        }
    }

    // Entries to replay, from index 0 on.
    constexpr int size() const { return full ? history_size : write_index; }
};

} // namespace trail
