// Arithmetic of the overlay: the rectangle a button press fills and the
// extent the release clears. Pure functions, checked without a server.
#pragma once

#include <cstdint>

namespace planes {

struct Rect {
    int x, y;
    std::uint32_t width, height;
};

// The area the dashed rectangle outlines: three quarters wide, half high,
// centred; unsigned and rounded down at each step, as the outline is.
constexpr Rect overlay_rect(std::uint32_t w, std::uint32_t h)
{
    const std::uint32_t wr = (3 * w) / 4, hr = h / 2;
    return {int(w / 2 - wr / 2), int(hr - hr / 2), wr, hr};
}

// The release clears the plane over this square from the window's origin:
// larger than any window, so it needs no size.
constexpr unsigned clear_extent = 10000;

} // namespace planes
