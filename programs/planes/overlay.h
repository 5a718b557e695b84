// Arithmetic of the overlay: the rectangle a button press fills. Pure
// functions, checked without a server.
#pragma once

#include "layout.h"

namespace planes {

using Rect = velmo::Rect;

// The overlay covers exactly the area the dashed rectangle outlines.
constexpr Rect overlay_rect(std::uint32_t w, std::uint32_t h) { return velmo::dashed_rect(w, h); }

} // namespace planes
