// Arithmetic of a standard colormap record: which case it is, the size of
// its colour cube, the cube's ramps and the window's pixels. No server
// needed, so tests check broken and hostile records directly.
#pragma once

#include <cstdint>
#include <initializer_list>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velmo {

enum class Record {
    missing_data_with_colormap,  // a colormap but no red_max
    complete,                    // a colormap to share as it is
    missing_data,                // neither colormap nor visual
    to_create,                   // a visual but no colormap yet
};

constexpr Record record_kind(const XStandardColormap &m)
{
    if (m.colormap != None)
        return m.red_max == 0 ? Record::missing_data_with_colormap : Record::complete;
    return m.visualid == 0 ? Record::missing_data : Record::to_create;
}

// A colormap the program can fill: one whose cells are writable, of the
// depth the window is created in.
constexpr bool fillable(int visual_class, int depth, int default_depth)
{
    return depth == default_depth &&
           (visual_class == GrayScale || visual_class == PseudoColor || visual_class == DirectColor);
}

// Entries the colour array needs, the cube indexed by pixel from
// base_pixel on, when that fits in a colormap of `entries`; else 0. Any
// client can write the property, so nothing here may overflow.
constexpr std::uint64_t cube_entries(const XStandardColormap &m, std::uint64_t entries)
{
    if (m.base_pixel > entries)
        return 0;
    const std::uint64_t room = entries - m.base_pixel;
    std::uint64_t size = 1;
    for (const std::uint64_t max : {m.red_max, m.green_max, m.blue_max}) {
        if (max >= room / size)
            return 0;
        size *= max + 1;
    }
    return m.base_pixel + size;
}

// Intensity of step `index` of a primary whose top step is `max`; a
// primary with a single step stays at 0 rather than dividing by zero.
constexpr unsigned short ramp(std::uint32_t index, std::uint32_t max)
{
    return max == 0 ? 0 : static_cast<unsigned short>(index * 65535u / max);
}

// The cube, red varying fastest, from entry base_pixel on; the entries
// below it stay as they are (zero: no flags, so a store leaves them alone).
// `colors` has room for cube_entries().
constexpr void fill_cube(const XStandardColormap &m, XColor *colors)
{
    unsigned long p = m.base_pixel;
    for (std::uint32_t b = 0; b <= m.blue_max; b++)
        for (std::uint32_t g = 0; g <= m.green_max; g++)
            for (std::uint32_t r = 0; r <= m.red_max; r++, p++)
                colors[p] = {p,
                             ramp(r, std::uint32_t(m.red_max)),
                             ramp(g, std::uint32_t(m.green_max)),
                             ramp(b, std::uint32_t(m.blue_max)),
                             DoRed | DoGreen | DoBlue,
                             0};
}

struct Pixels {
    unsigned long background, foreground, border;
};

// White is the cube's full corner; the foreground a half-intensity green,
// the border a half-intensity blue. 32-bit, as the record's fields are.
constexpr Pixels record_pixels(const XStandardColormap &m)
{
    const auto u = [](unsigned long v) { return std::uint32_t(v); };
    const std::uint32_t base = u(m.base_pixel);
    return {base + u(m.red_max) * u(m.red_mult) + u(m.green_max) * u(m.green_mult) +
                u(m.blue_max) * u(m.blue_mult),
            u(m.green_max) * u(m.green_mult) / 2 + base,
            u(m.blue_max) * u(m.blue_mult) / 2 + base};
}

} // namespace velmo
