// The arithmetic of a standard colormap record, checked without a server.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cube.h"

using namespace velmo;

namespace {

// The worked record: a 4 x 4 x 4 cube, red fastest.
XStandardColormap cube4(unsigned long base_pixel = 0)
{
    XStandardColormap m{};
    m.red_max = 3, m.red_mult = 1, m.green_max = 3, m.green_mult = 4;
    m.blue_max = 3, m.blue_mult = 16, m.base_pixel = base_pixel;
    return m;
}

XStandardColormap maxima(unsigned long r, unsigned long g, unsigned long b, unsigned long base = 0)
{
    XStandardColormap m{};
    m.red_max = r, m.green_max = g, m.blue_max = b, m.base_pixel = base;
    return m;
}

}  // namespace

TEST(StdmapRecord, KindIsDecidedByColormapThenRedMaxOrVisual)
{
    struct Case {
        Colormap colormap;
        unsigned long red_max;
        VisualID visualid;
        Record kind;
    } cases[] = {
        {0x40, 0, 0x21, Record::missing_data_with_colormap},
        {0x40, 7, 0, Record::complete},
        {0, 7, 0, Record::missing_data},
        {0, 0, 0x21, Record::to_create},  // red_max is not looked at
    };
    for (const auto &c : cases) {
        XStandardColormap m{};
        m.colormap = c.colormap, m.red_max = c.red_max, m.visualid = c.visualid;
        EXPECT_EQ(record_kind(m), c.kind) << c.colormap << " " << c.red_max << " " << c.visualid;
    }
}

TEST(StdmapRecord, CubeEntriesOnlyWhenTheCubeFits)
{
    constexpr std::uint64_t u32 = 0xffffffff;
    struct Case {
        const char *what;
        XStandardColormap record;
        std::uint64_t map_entries, expected;
    } cases[] = {
        {"worked cube", cube4(), 256, 64},
        {"base_pixel 10", cube4(10), 256, 74},
        {"exactly full", maxima(7, 7, 3), 256, 256},
        {"maxima of 0", maxima(0, 0, 0), 256, 1},
        {"one entry over", maxima(7, 7, 3, 1), 256, 0},
        {"base_pixel past the end", cube4(300), 256, 0},
        // 2^32 red steps: 32-bit arithmetic would make this a cube of 0.
        {"red_max 2^32-1", maxima(u32, 0, 0), 256, 0},
        // (2^32)^2 x 3 wraps 64 bits too.
        {"wraps 64 bits", maxima(u32, u32, 2), UINT64_MAX, 0},
        {"everything at the top", maxima(u32, u32, u32, u32), UINT64_MAX, 0},
        {"a 2^24 cube in 2^24 entries", maxima(255, 255, 255), 1u << 24, 1u << 24},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cube_entries(c.record, c.map_entries), c.expected) << c.what;
}

TEST(StdmapRecord, RampsEndAtFullIntensityAndNeverDivideByZero)
{
    EXPECT_EQ((std::vector<unsigned>{ramp(0, 3), ramp(1, 3), ramp(2, 3), ramp(3, 3)}),
              (std::vector<unsigned>{0, 21845, 43690, 65535}));
    EXPECT_EQ(ramp(1, 7), 9362u);
    EXPECT_EQ(ramp(0, 0), 0u);
}

TEST(StdmapRecord, FillWalksBlueGreenRedFromBasePixel)
{
    const XStandardColormap m = cube4(10);
    std::vector<XColor> colors(cube_entries(m, 256));
    fill_cube(m, colors.data());
    ASSERT_EQ(colors.size(), 74u);
    for (unsigned long p = 0; p < 10; p++) {
        EXPECT_EQ(colors[p].pixel, 0u) << p;
        EXPECT_EQ(colors[p].flags, 0) << p;
    }
    for (unsigned long p = 10; p < 74; p++) {
        const unsigned i = unsigned(p - 10);
        EXPECT_EQ(colors[p].pixel, p);
        EXPECT_EQ(colors[p].red, i % 4 * 65535 / 3) << p;
        EXPECT_EQ(colors[p].green, i / 4 % 4 * 65535 / 3) << p;
        EXPECT_EQ(colors[p].blue, i / 16 * 65535 / 3) << p;
        EXPECT_EQ(colors[p].flags, DoRed | DoGreen | DoBlue) << p;
    }
    // A primary of one step stays dark.
    const XStandardColormap flat = maxima(0, 1, 0);
    XColor two[2]{};
    fill_cube(flat, two);
    EXPECT_EQ(two[1].green, 65535);
    EXPECT_EQ(two[1].red, 0);
    EXPECT_EQ(two[1].blue, 0);
}

TEST(StdmapRecord, PixelsFromTheRecord)
{
    const auto record = [](unsigned long rmax, unsigned long rmult, unsigned long gmax,
                           unsigned long gmult, unsigned long bmax, unsigned long bmult,
                           unsigned long base) {
        XStandardColormap m = maxima(rmax, gmax, bmax, base);
        m.red_mult = rmult, m.green_mult = gmult, m.blue_mult = bmult;
        return m;
    };
    struct Case {
        const char *what;
        XStandardColormap record;
        Pixels expected;
    } cases[] = {
        {"worked", cube4(), {63, 6, 24}},
        {"base_pixel 10", cube4(10), {73, 16, 34}},
        {"8-bit best map of a peer", record(7, 32, 7, 4, 3, 1, 0), {255, 14, 1}},
        // (max x mult) / 2, not max / 2 x mult: 9 / 2 and 5 / 2.
        {"halved after the product", record(0, 1, 3, 3, 1, 5, 0), {14, 4, 2}},
    };
    for (const auto &c : cases) {
        const Pixels p = record_pixels(c.record);
        EXPECT_EQ(p.background, c.expected.background) << c.what;
        EXPECT_EQ(p.foreground, c.expected.foreground) << c.what;
        EXPECT_EQ(p.border, c.expected.border) << c.what;
    }
}

TEST(StdmapRecord, OnlyWritableClassesAtTheDefaultDepthAreFilled)
{
    struct Case {
        int visual_class, depth;
        bool fillable;
    } cases[] = {
        {GrayScale, 8, true},    {PseudoColor, 8, true}, {DirectColor, 8, true},
        {StaticGray, 8, false},  {StaticColor, 8, false}, {TrueColor, 8, false},
        {PseudoColor, 4, false}, {DirectColor, 24, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fillable(c.visual_class, c.depth, 8), c.fillable) << c.visual_class << " at " << c.depth;
}
