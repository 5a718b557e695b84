// Arithmetic of the overlay: the rectangle a button press fills and the
// extent the release clears. Pure functions, checked without a server.
#pragma once

#include "layout.h"

namespace planes {

using Rect = velmo::Rect;

// The overlay covers exactly the area the dashed rectangle outlines.
constexpr Rect overlay_rect(std::uint32_t w, std::uint32_t h) { return velmo::dashed_rect(w, h); }

// The release clears the plane over this square from the window's origin:
// larger than any window, so it needs no size.
constexpr unsigned clear_extent = 10000;

} // namespace planes
