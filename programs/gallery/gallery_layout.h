// Arithmetic of the gallery window: its geometry, the grid and where each
// tile goes. Pure functions on plain values, so tests check them without a
// server.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "layout.h"

namespace gallery {

// The bitmaps shown, in gallery order; file names and labels at once.
constexpr std::array<std::string_view, 40> filename = {
    "1x1",        "2x2",         "black",        "boxes",     "cntr_ptr",    "cntr_ptrmsk",
    "cross_weave", "dimple1",    "dimple3",      "dot",       "flagdown",    "flagup",
    "flipped_gray", "gray",      "gray1",        "gray3",     "icon",        "left_ptr",
    "left_ptrmsk", "light_gray", "opendot",      "opendotMask", "right_ptr", "right_ptrmsk",
    "root_weave", "scales",      "sipb",         "star",      "starMask",    "stipple",
    "target",     "tie_fighter", "wide_weave",   "weird_size", "wingdogs",   "woman",
    "xfd_icon",   "xlogo16",     "xlogo32",      "xlogo64",
};
constexpr int stipple_count = int(filename.size());

constexpr std::size_t longest_filename()
{
    std::size_t n = 0;
    for (std::string_view name : filename)
        n = name.size() > n ? name.size() : n;
    return n;
}

// At the screen's origin, half the screen wide and four fifths high.
constexpr velmo::Rect window_geometry(std::uint32_t screen_w, std::uint32_t screen_h)
{
    return {0, 0, velmo::at_least_one(screen_w / 2), velmo::at_least_one(screen_h * 4 / 5)};
}

constexpr int column_pitch = 120, row_pitch = 94;
constexpr int right_margin = 35;

// Grid lines sit at every multiple of the pitch strictly inside the extent.
constexpr int grid_lines(std::uint32_t extent, int pitch)
{
    return extent == 0 ? 0 : int((extent - 1) / std::uint32_t(pitch));
}

// The first label starts one pixel further right than later rows do.
constexpr velmo::Point first_tile = {5, 12};
constexpr int row_start_x = 4;

// A tile that would start past the margin opens a new row. The test is
// unsigned, like the width, so a window narrower than the margin keeps every
// tile in one row.
constexpr velmo::Point fit_in_row(velmo::Point p, std::uint32_t width)
{
    if (std::uint32_t(p.x) > width - right_margin)
        return {row_start_x, p.y + row_pitch};
    return p;
}

// Label origins of all tiles, in gallery order, for a window this wide.
constexpr std::array<velmo::Point, stipple_count> tile_origins(std::uint32_t width)
{
    std::array<velmo::Point, stipple_count> tiles{};
    velmo::Point p = first_tile;
    for (velmo::Point &tile : tiles) {
        tile = p = fit_in_row(p, width);
        p.x += column_pitch;
    }
    return tiles;
}

// The bitmap's top-left corner, just below its label.
constexpr velmo::Point bitmap_origin(velmo::Point label, int descent)
{
    return {label.x + 2, label.y + descent + 4};
}

} // namespace gallery
