// Arithmetic of a standard colormap record: which case it is, the pixels its
// colour cube names, the colours a colormap must hold for it, the window's
// pixels and the property that publishes it. No server needed, so tests
// check broken and hostile records directly.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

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

// One primary of a record: its top step and the pixel distance of a step.
struct Primary {
    std::uint64_t max, mult;
};

constexpr Primary red(const XStandardColormap &m) { return {m.red_max, m.red_mult}; }
constexpr Primary green(const XStandardColormap &m) { return {m.green_max, m.green_mult}; }
constexpr Primary blue(const XStandardColormap &m) { return {m.blue_max, m.blue_mult}; }

// One past the largest pixel the record names, base_pixel + the three
// max x mult, when that fits in a colormap of `entries`; else 0. Any client
// can write the property, so nothing here may overflow.
constexpr std::uint64_t cube_entries(const XStandardColormap &m, std::uint64_t entries)
{
    if (m.base_pixel >= entries)
        return 0;
    std::uint64_t top = m.base_pixel;
    for (const Primary p : {red(m), green(m), blue(m)}) {
        if (p.max != 0 && p.mult > (entries - 1 - top) / p.max)
            return 0;
        top += p.max * p.mult;
    }
    return top + 1;
}

// Intensity of step `index` of a primary whose top step is `max`; a
// primary with a single step stays at 0 rather than dividing by zero.
constexpr unsigned short ramp(std::uint32_t index, std::uint32_t max)
{
    return max == 0 ? 0 : static_cast<unsigned short>(index * 65535u / max);
}

// The cube indexed by pixel: pixel base_pixel + r*red_mult + g*green_mult +
// b*blue_mult holds the ramps' steps r, g and b, whatever the multipliers.
// Pixels the record does not name stay as they are (zero: no flags, so a
// store leaves them alone). `colors` has room for cube_entries(). False
// when two colours of the cube fall on one pixel, which then cannot hold
// what the record says.
constexpr bool fill_cube(const XStandardColormap &m, XColor *colors)
{
    for (std::uint64_t b = 0; b <= m.blue_max; b++)
        for (std::uint64_t g = 0; g <= m.green_max; g++)
            for (std::uint64_t r = 0; r <= m.red_max; r++) {
                const unsigned long p = m.base_pixel + r * m.red_mult + g * m.green_mult + b * m.blue_mult;
                if (colors[p].flags != 0)
                    return false;
                colors[p] = {p,
                             ramp(std::uint32_t(r), std::uint32_t(m.red_max)),
                             ramp(std::uint32_t(g), std::uint32_t(m.green_max)),
                             ramp(std::uint32_t(b), std::uint32_t(m.blue_max)),
                             DoRed | DoGreen | DoBlue,
                             0};
            }
    return true;
}

// A DirectColor pixel is three indices, one per field of the visual's masks,
// each into its own primary's ramp. The record's pixels show its colours
// when each primary's steps move only its own field, from base_pixel's
// index there, to distinct indices below the colormap's `entries`: then no
// step carries into another field, and a primary is stored at its own
// indices alone.
struct Steps {
    std::uint64_t first, step, max;
    unsigned shift;
};

constexpr bool direct_steps(unsigned long base, Primary p, unsigned long mask, std::uint64_t entries,
                            Steps *steps)
{
    if (mask == 0)
        return false;
    const unsigned shift = unsigned(std::countr_zero(mask));
    const std::uint64_t size = std::min<std::uint64_t>((mask >> shift) + 1, entries);
    const std::uint64_t first = (base & mask) >> shift, step = p.mult >> shift;
    *steps = {first, step, p.max, shift};
    if (first >= size)
        return false;
    if (p.max == 0)
        return true;
    return step << shift == p.mult && step != 0 && step <= (size - 1 - first) / p.max;
}

struct Masks {
    unsigned long red, green, blue;
};

// The colours a DirectColor colormap needs for the record: each primary's
// ramp at its own indices, one entry per step, flagged for that primary
// only. Empty when the record cannot be honoured in this visual (a pixel
// bit outside the masks, or a primary's steps leaving its field).
inline std::vector<XColor> direct_colors(const XStandardColormap &m, Masks masks, std::uint64_t entries)
{
    if ((m.base_pixel & ~(masks.red | masks.green | masks.blue)) != 0)
        return {};
    const struct {
        Primary primary;
        unsigned long mask;
        char flag;
    } primaries[] = {{red(m), masks.red, DoRed}, {green(m), masks.green, DoGreen}, {blue(m), masks.blue, DoBlue}};
    Steps steps[3];
    for (int i = 0; i < 3; i++)
        if (!direct_steps(m.base_pixel, primaries[i].primary, primaries[i].mask, entries, &steps[i]))
            return {};
    std::vector<XColor> colors;
    for (int i = 0; i < 3; i++)
        for (std::uint64_t s = 0; s <= steps[i].max; s++) {
            XColor c{};
            c.pixel = (steps[i].first + s * steps[i].step) << steps[i].shift;
            c.red = c.green = c.blue = ramp(std::uint32_t(s), std::uint32_t(steps[i].max));
            c.flags = primaries[i].flag;
            colors.push_back(c);
        }
    return colors;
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

// Fields of a record in the property, and of the old form without visualid
// and killid.
constexpr unsigned long record_fields = 10, old_record_fields = 8;

// The property's items with its first record replaced by `m`, every other
// record as it stands. The old form holds one record and has no room for a
// killid, so the record replacing it takes the full form.
inline std::vector<long> with_first_record(const long *items, unsigned long count, const XStandardColormap &m)
{
    const unsigned long fields[] = {m.colormap, m.red_max,    m.red_mult,   m.green_max, m.green_mult,
                                    m.blue_max, m.blue_mult, m.base_pixel, m.visualid,  m.killid};
    std::vector<long> out(fields, fields + record_fields);
    if (count > record_fields)
        out.insert(out.end(), items + record_fields, items + count);
    return out;
}

} // namespace velmo
