// The overlay's arithmetic, checked without a server.
#include <gtest/gtest.h>

#include "layout.h"
#include "overlay.h"

// Each case pairs a window size with the rectangle expected: 427 x 257 moves the left edge one
// pixel left and widens it by one against 426 x 256, and a 1 x 1 window gives an empty rectangle
// at the origin.
TEST(PlanesOverlayRect, CoversTheDashedRectangle)
{
    struct Case {
        std::uint32_t w, h;
        int x, y;
        std::uint32_t width, height;
    };
    for (const Case c : {Case{426, 256, 54, 64, 319, 128}, Case{350, 250, 44, 63, 262, 125},
                         Case{427, 257, 53, 64, 320, 128}, Case{1, 1, 0, 0, 0, 0}}) {
        const planes::Rect r = planes::overlay_rect(c.w, c.h);
        EXPECT_EQ(r.x, c.x) << c.w << "x" << c.h;
        EXPECT_EQ(r.y, c.y) << c.w << "x" << c.h;
        EXPECT_EQ(r.width, c.width) << c.w << "x" << c.h;
        EXPECT_EQ(r.height, c.height) << c.w << "x" << c.h;
    }
}
