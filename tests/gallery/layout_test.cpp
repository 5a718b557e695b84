// The gallery's arithmetic, checked without a server.
#include <gtest/gtest.h>

#include <vector>

#include "gallery_layout.h"

using namespace gallery;

namespace {

// Label origins row by row: `first` tiles in the first row from x 5, then
// `per_row` in each later row from x 4, rows 94 apart from baseline 12.
std::vector<velmo::Point> rows_of(int first, int per_row)
{
    std::vector<velmo::Point> out;
    for (int row = 0, i = 0; i < stipple_count; row++) {
        const int n = row == 0 ? first : per_row;
        for (int col = 0; col < n && i < stipple_count; col++, i++)
            out.push_back({(row == 0 ? 5 : 4) + 120 * col, 12 + 94 * row});
    }
    return out;
}

} // namespace

TEST(GalleryArithmetic, WindowIsHalfWideAndFourFifthsHigh)
{
    struct Case {
        std::uint32_t sw, sh, w, h;
    };
    for (const Case c : {Case{1280, 1024, 640, 819}, Case{700, 313, 350, 250},
                         Case{1281, 1023, 640, 818}, Case{960, 720, 480, 576},
                         Case{1, 1, 1, 1}, Case{2, 2, 1, 1}, Case{3, 1, 1, 1}}) {
        const velmo::Rect r = window_geometry(c.sw, c.sh);
        EXPECT_EQ(r.x, 0);
        EXPECT_EQ(r.y, 0);
        EXPECT_EQ(r.width, c.w) << c.sw << "x" << c.sh;
        EXPECT_EQ(r.height, c.h) << c.sw << "x" << c.sh;
    }
}

TEST(GalleryArithmetic, GridLinesStopShortOfTheEdge)
{
    struct Case {
        std::uint32_t extent;
        int pitch, lines;
    };
    for (const Case c : {Case{640, 120, 5}, Case{819, 94, 8}, Case{350, 120, 2}, Case{250, 94, 2},
                         Case{360, 120, 2}, Case{376, 94, 3}, Case{361, 120, 3}, Case{120, 120, 0},
                         Case{1, 120, 0}, Case{0, 120, 0}})
        EXPECT_EQ(grid_lines(c.extent, c.pitch), c.lines) << c.extent << " / " << c.pitch;
}

TEST(GalleryArithmetic, TilesFillRowsUpToTheMargin)
{
    struct Case {
        std::uint32_t width;
        int first, per_row;
    };
    // 640: the worked example, seven rows. 350: the minimum, fourteen rows.
    // 399: 365 passes 364 but 364 stays. 400: 365 equals 400 - 35 and stays.
    for (const Case c : {Case{640, 6, 6}, Case{350, 3, 3}, Case{399, 3, 4}, Case{400, 4, 4},
                         Case{519, 4, 5}, Case{520, 5, 5}}) {
        const auto tiles = tile_origins(c.width);
        const auto expected = rows_of(c.first, c.per_row);
        for (int i = 0; i < stipple_count; i++) {
            EXPECT_EQ(tiles[size_t(i)].x, expected[size_t(i)].x) << "width " << c.width << " tile " << i;
            EXPECT_EQ(tiles[size_t(i)].y, expected[size_t(i)].y) << "width " << c.width << " tile " << i;
        }
    }
    EXPECT_EQ(tile_origins(640).back().y, 576);
    EXPECT_EQ(tile_origins(350).back().y, 12 + 94 * 13);
}

TEST(GalleryArithmetic, NarrowWindowsWrapTheMarginTest)
{
    // Below 35 pixels the width minus the margin wraps around, so no tile
    // ever starts a new row; at 35 and above every tile but the first does.
    const auto narrow = tile_origins(34);
    EXPECT_EQ(narrow[0].x, 5);
    EXPECT_EQ(narrow[39].x, 5 + 39 * 120);
    EXPECT_EQ(narrow[39].y, 12);
    const auto tight = tile_origins(40);
    EXPECT_EQ(tight[0].x, 5);
    EXPECT_EQ(tight[0].y, 12);
    EXPECT_EQ(tight[1].x, 4);
    EXPECT_EQ(tight[1].y, 106);
    EXPECT_EQ(tight[39].y, 12 + 94 * 39);
}

TEST(GalleryArithmetic, BitmapSitsBelowItsLabel)
{
    // 9x15 descends 3 pixels below the baseline.
    EXPECT_EQ(bitmap_origin({5, 12}, 3).x, 7);
    EXPECT_EQ(bitmap_origin({5, 12}, 3).y, 19);
    EXPECT_EQ(bitmap_origin({4, 106}, 3).x, 6);
    EXPECT_EQ(bitmap_origin({4, 106}, 3).y, 113);
}
