// The change a button press makes to the foreground colour: pure
// arithmetic, so tests check the wraps without a server.
#pragma once

#include <cstdint>

namespace velmo {

constexpr std::uint16_t red_step = 5000, green_step = 5000, blue_step = 3000;

// Red and blue up, green down, each wrapping modulo 2^16. Works on XColor
// and on any record with 16-bit red, green and blue members.
template <class Colour>
constexpr void step_colour(Colour &c)
{
    c.red = std::uint16_t(c.red + red_step);
    c.green = std::uint16_t(c.green - green_step);
    c.blue = std::uint16_t(c.blue + blue_step);
}

} // namespace velmo
