// The skeleton's arithmetic, checked without a server.
#include <gtest/gtest.h>

#include "layout.h"

using namespace velmo;

// The expected position is w/3 by h/3 and the size w/3 by h/4, each truncated. Only the size is
// raised to 1 where it would truncate to 0, so 5x3 gets a height of 1 where 3/4 is 0.
TEST(Layout, WindowGeometryTruncates)
{
    struct Case {
        std::uint32_t w, h;
        int x, y;
        std::uint32_t width, height;
    };
    for (const Case c : {Case{960, 720, 320, 240, 320, 180}, Case{800, 600, 266, 200, 266, 150},
                         Case{640, 479, 213, 159, 213, 119},
                         // Never 0 wide or high; the position as computed.
                         Case{1, 1, 0, 0, 1, 1}, Case{2, 2, 0, 0, 1, 1}, Case{3, 4, 1, 1, 1, 1},
                         Case{5, 3, 1, 1, 1, 1}}) {
        const Rect r = window_geometry(c.w, c.h);
        EXPECT_EQ(r.x, c.x) << c.w << "x" << c.h;
        EXPECT_EQ(r.y, c.y) << c.w << "x" << c.h;
        EXPECT_EQ(r.width, c.width) << c.w << "x" << c.h;
        EXPECT_EQ(r.height, c.height) << c.w << "x" << c.h;
    }
}

TEST(Layout, WorkedExampleOf426By256)
{
    // 9x15: every glyph 9 wide, largest ascent 12 and descent 3.
    EXPECT_EQ(centred_x(426, 30 * 9), 78);
    // (426 − 315) / 2 is 55.5 and is expected as 55, just as (426 − 279) / 2 = 73.5 is expected as
    // 73.
    EXPECT_EQ(centred_x(426, 35 * 9), 55);
    EXPECT_EQ(centred_x(426, 31 * 9), 73);
    // Both baselines are a fixed distance above the bottom edge: 35 pixels for the first and 15
    // for the second.
    EXPECT_EQ(instruction1_y(256), 221);
    EXPECT_EQ(instruction2_y(256), 241);
    // The block starts at a quarter of the width, 426 / 4 = 106. Its first baseline is 256 / 2 −
    // 15 − 3 = 110, and each later line is one ascent plus descent, 15, lower.
    const Block b = report_block(426, 256, 12, 3);
    EXPECT_EQ(b.x, 106);
    EXPECT_EQ(b.y(0), 110);
    EXPECT_EQ(b.y(1), 125);
    EXPECT_EQ(b.y(2), 140);
    EXPECT_EQ(b.y(3), 155);
    // The width is three quarters of 426, truncated from 319.5. Then x is 426 / 2 − 319 / 2 = 213
    // − 159 = 54, with each half rounded down on its own. The height is half of 256, and y is 128
    // − 64.
    const Rect r = dashed_rect(426, 256);
    EXPECT_EQ(r.x, 54);
    EXPECT_EQ(r.y, 64);
    EXPECT_EQ(r.width, 319u);
    EXPECT_EQ(r.height, 128u);
    // The origin is 2 in from the left, with its baseline at 2 plus the ascent.
    EXPECT_EQ(too_small_origin(12).x, 2);
    EXPECT_EQ(too_small_origin(12).y, 14);
}

TEST(Layout, OddSizesRoundDownAtEachStep)
{
    // 427 × 3 / 4 truncates to 320, and 213 − 160 gives 53, one less than for a 426 wide window.
    // 257 / 2 truncates to 128, so the height and y match the 256 high case.
    const Rect r = dashed_rect(427, 257);
    EXPECT_EQ(r.width, 320u);
    EXPECT_EQ(r.x, 53);
    EXPECT_EQ(r.height, 128u);
    EXPECT_EQ(r.y, 64);
}

TEST(Layout, TextWiderThanWindowWrapsUnsigned)
{
    // 315 pixels of text in a 100 pixel window: 2^31 - ceil(215 / 2).
    EXPECT_EQ(centred_x(100, 315), 2147483648 - 108);
    EXPECT_EQ(centred_x(100, 314), 2147483648 - 107);
}

TEST(Layout, LowWindowsGiveNegativeBaselines)
{
    // 20 − 35 gives −15, and the result is signed, so a baseline above the window is expected as
    // is rather than clamped.
    EXPECT_EQ(instruction1_y(20), -15);
    EXPECT_EQ(report_block(400, 20, 12, 3).y(0), 10 - 15 - 3);
}

TEST(Layout, MinimumIsStrict)
{
    // Equal sizes are not below the minimum, but one pixel short in either dimension alone is.
    EXPECT_FALSE(below_minimum(350, 250, 350, 250));
    EXPECT_TRUE(below_minimum(349, 250, 350, 250));
    EXPECT_TRUE(below_minimum(350, 249, 350, 250));
    EXPECT_FALSE(below_minimum(300, 200, 300, 200));
    EXPECT_TRUE(below_minimum(299, 200, 300, 200));
}
