// The arithmetic of a standard colormap record, checked without a server.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "cube.h"

using namespace velmo;

namespace {

// The worked record: a 4 x 4 x 4 cube, red fastest.
XStandardColormap cube4(unsigned long base_pixel = 0)
{
    // Value-initialising leaves colormap, visualid and killid at zero. Steps of 1, 4 and 16 put
    // the largest pixel 3 + 12 + 48 = 63 above base_pixel.
    XStandardColormap m{};
    m.red_max = 3, m.red_mult = 1, m.green_max = 3, m.green_mult = 4;
    m.blue_max = 3, m.blue_mult = 16, m.base_pixel = base_pixel;
    return m;
}

// A red-fastest cube of these maxima.
XStandardColormap maxima(unsigned long r, unsigned long g, unsigned long b, unsigned long base = 0)
{
    XStandardColormap m{};
    m.red_max = r, m.green_max = g, m.blue_max = b, m.base_pixel = base;
    // Each multiplier is the product of the step counts of the faster primaries. For example,
    // maxima(7, 7, 3) gives 1, 8 and 64, so its pixels run from base_pixel to base_pixel + 255
    // with no gaps.
    m.red_mult = 1, m.green_mult = r + 1, m.blue_mult = (r + 1) * (g + 1);
    return m;
}

// Any multipliers can be given here, for layouts that are not red fastest, that leave gaps, or
// whose steps overlap.
XStandardColormap record(unsigned long rmax, unsigned long rmult, unsigned long gmax, unsigned long gmult,
                         unsigned long bmax, unsigned long bmult, unsigned long base = 0)
{
    XStandardColormap m{};
    m.red_max = rmax, m.red_mult = rmult, m.green_max = gmax, m.green_mult = gmult;
    m.blue_max = bmax, m.blue_mult = bmult, m.base_pixel = base;
    return m;
}

// The xstdcmap layout of an 8-bit screen: blue fastest.
const XStandardColormap blue_fastest = record(7, 32, 7, 4, 3, 1);

}  // namespace

// With a nonzero colormap, red_max alone chooses between complete and missing data. With colormap
// 0, a nonzero visualid gives to_create and a zero one gives missing_data.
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

// Each expected count is base_pixel + red_max × red_mult + green_max × green_mult + blue_max ×
// blue_mult + 1, or 0 when that sum exceeds map_entries or wraps. The worked cube gives 3 + 12 +
// 48 + 1 = 64, and maxima(7, 7, 3) with base 1 gives 257, one entry over.
TEST(StdmapRecord, CubeEntriesReachTheLargestPixelTheRecordNames)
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
        {"blue fastest, exactly full", blue_fastest, 256, 256},
        {"maxima of 0", maxima(0, 0, 0), 256, 1},
        {"one entry over", maxima(7, 7, 3, 1), 256, 0},
        {"base_pixel past the end", cube4(300), 256, 0},
        {"base_pixel the last entry", maxima(0, 0, 0, 255), 256, 256},
        // 256 cells red fastest, but the gaps name pixels up to 503.
        {"gapped past the end", record(7, 1, 7, 16, 3, 128), 256, 0},
        {"gapped within", record(3, 2, 3, 10, 1, 50), 256, 87},
        {"a multiplier of 0 names no further pixel", record(3, 0, 0, 1, 0, 1), 256, 1},
        // 2^32 red steps: 32-bit arithmetic would make this a cube of 0.
        {"red_max 2^32-1", maxima(u32, 0, 0), 256, 0},
        {"wraps 64 bits", record(u32, u32 + 1, u32, u32 + 1, 2, 1), UINT64_MAX, 0},
        {"everything at the top", record(u32, u32, u32, u32, u32, u32, u32), UINT64_MAX, 0},
        {"a 2^24 cube in 2^24 entries", maxima(255, 255, 255), 1u << 24, 1u << 24},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cube_entries(c.record, c.map_entries), c.expected) << c.what;
}

// ramp(i, max) is i × 65535 / max, truncated, so 65535 / 7 = 9362.14 becomes 9362. A max of 0
// yields 0 instead of dividing.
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
    // The vector is sized by cube_entries, 74 for base 10. Entries below base_pixel stay as
    // constructed.
    std::vector<XColor> colors(cube_entries(m, 256));
    ASSERT_TRUE(fill_cube(m, colors.data()));
    ASSERT_EQ(colors.size(), 74u);
    for (unsigned long p = 0; p < 10; p++) {
        EXPECT_EQ(colors[p].pixel, 0u) << p;
        EXPECT_EQ(colors[p].flags, 0) << p;
    }
    // Entry p holds step i = p − 10, read as i % 4 red, i / 4 % 4 green and i / 16 blue, so for
    // example pixel 31 is i = 21: red 1, green 1, blue 1.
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
    // maxima(0, 1, 0) has green_mult 1, so pixel 1 is the one green step at full intensity. Red
    // and blue, with maxima of 0, stay at ramp 0.
    XColor two[2]{};
    EXPECT_TRUE(fill_cube(flat, two));
    EXPECT_EQ(two[1].green, 65535);
    EXPECT_EQ(two[1].red, 0);
    EXPECT_EQ(two[1].blue, 0);
}

// Every (r, g, b) step is mapped to its pixel with the record's own formula, and that pixel must
// hold the step's three ramps and all three flags. Any pixel the record never names must keep
// flags 0, which catches writes into gaps and a wrong primary order. For example, the gapped
// record spans 3 + 6 + 30 + 50 + 1 = 90 entries.
TEST(StdmapRecord, EveryPixelTheRecordNamesHoldsItsColour)
{
    struct Case {
        const char *what;
        XStandardColormap record;
    } cases[] = {
        {"red fastest", cube4(10)},
        {"blue fastest", blue_fastest},
        {"gapped", record(3, 2, 3, 10, 1, 50, 3)},
        {"green fastest, red a single step", record(0, 1, 5, 1, 2, 6)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const XStandardColormap &m = c.record;
        std::vector<XColor> colors(cube_entries(m, 256));
        ASSERT_FALSE(colors.empty());
        ASSERT_TRUE(fill_cube(m, colors.data()));
        std::vector<bool> named(colors.size());
        for (unsigned long b = 0; b <= m.blue_max; b++)
            for (unsigned long g = 0; g <= m.green_max; g++)
                for (unsigned long r = 0; r <= m.red_max; r++) {
                    const unsigned long p = m.base_pixel + r * m.red_mult + g * m.green_mult + b * m.blue_mult;
                    named[p] = true;
                    EXPECT_EQ(colors[p].pixel, p);
                    EXPECT_EQ(colors[p].red, ramp(unsigned(r), unsigned(m.red_max))) << p;
                    EXPECT_EQ(colors[p].green, ramp(unsigned(g), unsigned(m.green_max))) << p;
                    EXPECT_EQ(colors[p].blue, ramp(unsigned(b), unsigned(m.blue_max))) << p;
                    EXPECT_EQ(colors[p].flags, DoRed | DoGreen | DoBlue) << p;
                }
        for (size_t p = 0; p < colors.size(); p++)
            EXPECT_TRUE(named[p] || colors[p].flags == 0) << "pixel " << p << " is not the record's";
    }
    // Pixel 1 of the blue-fastest map is a dark blue, not a dark red.
    std::vector<XColor> colors(256);
    // This layout has blue_mult 1, so pixel 1 is blue step 1 of 3.
    fill_cube(blue_fastest, colors.data());
    EXPECT_EQ(colors[1].blue, ramp(1, 3));
    EXPECT_EQ(colors[1].red, 0);
}

// Each record sends two different steps to one pixel, and fill_cube returns false even though
// colors is large enough. A multiplier of 0 puts every red step on one pixel. With red_mult 1 and
// green_mult 2, red step 2 and green step 1 both land on pixel 2.
TEST(StdmapRecord, TwoColoursOnOnePixelCannotBeHonoured)
{
    struct Case {
        const char *what;
        XStandardColormap record;
    } cases[] = {
        {"a multiplier of 0", record(3, 0, 3, 4, 3, 16)},
        {"overlapping steps", record(3, 1, 3, 2, 0, 1)},
        {"a 2^32-1 cube on one pixel", record(0xffffffff, 0, 0, 1, 0, 1)},
    };
    for (const auto &c : cases) {
        std::vector<XColor> colors(cube_entries(c.record, 256));
        ASSERT_FALSE(colors.empty()) << c.what;
        EXPECT_FALSE(fill_cube(c.record, colors.data())) << c.what;
    }
}

// base_pixel 0x010203 puts indices 1, 2 and 3 in the red, green and blue bytes. Each primary gets
// one entry per step, whose pixel is its field's index plus the step, with the other fields zero.
// All three intensities of an entry are equal, and only its own primary is flagged; for example,
// blue step 1 of 2 is 65535 / 2 = 32767.
TEST(StdmapRecord, DirectColorStoresEachPrimaryAtItsOwnIndices)
{
    const Masks masks24{0xff0000, 0xff00, 0xff};
    // The 24-bit layout: each primary's steps in its own byte.
    const XStandardColormap m = record(5, 0x10000, 3, 0x100, 2, 1, 0x010203);
    const std::vector<XColor> colors = direct_colors(m, masks24, 256);
    ASSERT_EQ(colors.size(), 6u + 4u + 3u);
    std::vector<std::pair<unsigned long, unsigned short>> reds, greens, blues;
    for (const XColor &c : colors) {
        EXPECT_EQ(c.red, c.green);
        EXPECT_EQ(c.green, c.blue);
        auto &list = c.flags == DoRed ? reds : c.flags == DoGreen ? greens : blues;
        // An entry with any other flag value would already have been filed with blue above, so
        // this assertion is what reports it.
        ASSERT_TRUE(c.flags == DoRed || c.flags == DoGreen || c.flags == DoBlue) << int(c.flags);
        list.push_back({c.pixel, c.red});
    }
    EXPECT_EQ(reds, (std::vector<std::pair<unsigned long, unsigned short>>{
                        {0x010000, 0}, {0x020000, 13107}, {0x030000, 26214},
                        {0x040000, 39321}, {0x050000, 52428}, {0x060000, 65535}}));
    EXPECT_EQ(greens, (std::vector<std::pair<unsigned long, unsigned short>>{
                          {0x0200, 0}, {0x0300, 21845}, {0x0400, 43690}, {0x0500, 65535}}));
    EXPECT_EQ(blues, (std::vector<std::pair<unsigned long, unsigned short>>{
                         {0x03, 0}, {0x04, 32767}, {0x05, 65535}}));
}

// In every honoured case with steps, each multiplier is the low bit of its primary's mask, and
// base_pixel's index plus the largest step fits in that mask. The single-step case is honoured
// although its multipliers match no mask. With masks8, base 0x20 gives red index 1, and 1 + 7 = 8
// overflows the three-bit field. Bit 24 lies in no mask. 256 steps per primary do not fit 128
// entries.
TEST(StdmapRecord, DirectColorRefusesStepsThatLeaveTheirField)
{
    const Masks masks24{0xff0000, 0xff00, 0xff};
    const Masks masks8{0xe0, 0x1c, 0x03};
    struct Case {
        const char *what;
        XStandardColormap record;
        Masks masks;
        bool honoured;
        std::uint64_t entries = 256;
    } cases[] = {
        {"every step of a 24-bit map", record(255, 0x10000, 255, 0x100, 255, 1), masks24, true},
        {"3-3-2 bits of an 8-bit map", record(7, 32, 7, 4, 3, 1), masks8, true},
        {"a single step anywhere", record(0, 0x12345, 0, 7, 0, 0), masks24, true},
        // Every step in the blue byte: the red and green indices never move.
        {"red fastest", cube4(), masks24, false},
        {"a step off its field's low bit", record(3, 0x18000, 3, 0x100, 3, 1), masks24, false},
        {"a step of 0", record(3, 0, 3, 0x100, 3, 1), masks24, false},
        {"steps past the field's top", record(3, 0x600000, 3, 0x100, 3, 1), masks24, false},
        {"base_pixel's field and steps past the top", record(7, 32, 7, 4, 3, 1, 0x20), masks8, false},
        {"base_pixel outside the masks", record(1, 0x10000, 1, 0x100, 1, 1, 0x1000000), masks24, false},
        {"more steps than colormap entries", record(255, 0x10000, 255, 0x100, 255, 1), masks24, false, 128},
    };
    for (const auto &c : cases)
        EXPECT_EQ(!direct_colors(c.record, c.masks, c.entries).empty(), c.honoured) << c.what;
}

// The record's ten fields run colormap, red_max, red_mult, green_max, green_mult, blue_max,
// blue_mult, base_pixel, visualid, killid. An eight-long property grows to ten, while a 30-long
// one has only its first ten replaced and its last twenty kept.
TEST(StdmapRecord, PublishedPropertyReplacesOnlyTheFirstRecord)
{
    XStandardColormap mine = cube4();
    mine.colormap = mine.killid = 0x400001, mine.visualid = 0x21;
    const std::vector<long> fields = {0x400001, 3, 1, 3, 4, 3, 16, 0, 0x21, 0x400001};
    const std::vector<long> old_form = {0, 3, 1, 3, 4, 3, 16, 0};
    EXPECT_EQ(with_first_record(old_form.data(), old_form.size(), mine), fields);

    std::vector<long> three(30);
    // Values of i − 5 make every long distinct, negatives included, so a shifted or dropped long
    // would show.
    for (size_t i = 0; i < three.size(); i++)
        three[i] = long(i) - 5;
    std::vector<long> expected = fields;
    expected.insert(expected.end(), three.begin() + 10, three.end());
    EXPECT_EQ(with_first_record(three.data(), three.size(), mine), expected);
}

// In brace order, the expected values are: base plus the sum of all three max × mult; base plus
// half of green_max × green_mult; and base plus half of blue_max × blue_mult. The peer's 8-bit map
// gives 224 + 28 + 3 = 255, then 28 / 2 = 14 and 3 / 2 = 1.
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

// Only GrayScale, PseudoColor and DirectColor are fillable, and only at a depth equal to the
// default depth, given as 8. 4-bit PseudoColor and 24-bit DirectColor are refused on depth alone.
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
