// Arithmetic of the skeleton window: geometry, text and rectangle positions.
// Pure functions on plain values, so tests check them without a server.
// The unsigned wrap-arounds are deliberate: they are what the window shows
// when a text is wider than a window no ConfigureNotify has reported yet.
#pragma once

#include <cstdint>

namespace velmo {

struct Rect {
    int x, y;
    std::uint32_t width, height;
};

// No window may be 0 wide or high, however small the screen.
constexpr std::uint32_t at_least_one(std::uint32_t size) { return size == 0 ? 1 : size; }

// A third of the screen across and down, a third wide, a quarter high.
constexpr Rect window_geometry(std::uint32_t screen_w, std::uint32_t screen_h)
{
    return {int(screen_w / 3), int(screen_h / 3), at_least_one(screen_w / 3), at_least_one(screen_h >> 2)};
}

constexpr std::uint32_t min_width = 350, min_height = 250;
constexpr unsigned border_width = 4;
constexpr unsigned icon_size = 40;

constexpr bool below_minimum(std::uint32_t w, std::uint32_t h,
                             std::uint32_t min_w, std::uint32_t min_h)
{
    return w < min_w || h < min_h;
}

// x of a line of text_w pixels centred in a window w pixels wide.
constexpr int centred_x(std::uint32_t w, std::uint32_t text_w)
{
    return int((w - text_w) >> 1);
}

// Baselines of the two instruction lines near the bottom.
constexpr int instruction1_y(std::uint32_t h) { return int(h) - 35; }
constexpr int instruction2_y(std::uint32_t h) { return int(h) - 15; }
constexpr int greeting_y = 20;

// The screen report: four lines one font height apart, a quarter across.
struct Block {
    int x, y0, line_height;
    constexpr int y(int line) const { return y0 + line * line_height; }
};

constexpr Block report_block(std::uint32_t w, std::uint32_t h, int ascent, int descent)
{
    const int f = ascent + descent;
    return {std::int32_t(w) / 4, int(h >> 1) - f - descent, f};
}

// The dashed rectangle: three quarters wide, half high, centred.
constexpr Rect dashed_rect(std::uint32_t w, std::uint32_t h)
{
    const std::uint32_t wr = (3 * w) >> 2, hr = h >> 1;
    return {int((w >> 1) - (wr >> 1)), int(hr - (hr >> 1)), wr, hr};
}

struct Point {
    int x, y;
};

constexpr Point too_small_origin(int ascent) { return {2, ascent + 2}; }

} // namespace velmo
