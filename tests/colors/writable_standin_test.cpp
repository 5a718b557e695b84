// colors-writable on screens no real server here offers, and with a colour
// database or colormap that fails it.
#include <gtest/gtest.h>

#include "colors.h"
#include "standin.h"

extern "C" {
// The globals a velmo program defines, defined here for the allocator object to link against and
// for the tests to read.
Display *display;
int screen_num;
char *progname;
unsigned long foreground_pixel, background_pixel, border_pixel;
}

namespace {

class WritableAllocator : public testing::Test {
protected:
    void SetUp() override
    {
        standin::reset();
        progname = const_cast<char *>("velmo-test");
        // 99 matches none of black, white or first_cell+i, so any pixel left unassigned shows up.
        foreground_pixel = background_pixel = border_pixel = 99;
    }
};

}  // namespace

TEST_F(WritableAllocator, ChoosesBlackAndWhiteSilentlyWithoutWritableVisuals)
{
    struct Case {
        const char *what;
        int depth, default_class;
        std::vector<int> classes;
    } cases[] = {
        {"monochrome", 1, StaticGray, {StaticGray}},
        {"TrueColor only", 24, TrueColor, {TrueColor}},
        {"grey scale default", 8, GrayScale, {GrayScale, StaticGray, StaticColor, TrueColor}},
    };
    for (const auto &c : cases) {
        standin::reset();
        standin::server().depth = c.depth;
        standin::server().default_class = c.default_class;
        standin::server().classes = c.classes;
        const auto [out, result] = standin::run(get_colors);
        EXPECT_EQ(out, "") << c.what;
        EXPECT_EQ(result, 0) << c.what;
        EXPECT_EQ(border_pixel, standin::server().black) << c.what;
        EXPECT_EQ(background_pixel, standin::server().white) << c.what;
        EXPECT_EQ(foreground_pixel, standin::server().black) << c.what;
        // No cell is asked for; only PseudoColor and DirectColor are tried.
        std::vector<std::string> expected;
        // A 1-bit screen makes no visual query. Otherwise the log must be exactly the PseudoColor
        // (3) and DirectColor (5) queries in that order, so any extra call fails the comparison.
        if (c.depth != 1)
            expected = {"XMatchVisualInfo 3", "XMatchVisualInfo 5"};
        EXPECT_EQ(standin::server().calls, expected) << c.what;
    }
}

TEST_F(WritableAllocator, StoresRedYellowGreenInThreeWritableCells)
{
    // DirectColor beside a TrueColor default passes the visual test too; the
    // cells still come from the default colormap.
    for (const auto &classes : {std::vector<int>{PseudoColor}, std::vector<int>{TrueColor, DirectColor}}) {
        standin::reset();
        // The first class listed becomes the default.
        standin::server().default_class = classes.front();
        standin::server().classes = classes;
        const auto [out, result] = standin::run(get_colors);
        // The prefix expected is "velmo", not the progname set in SetUp.
        EXPECT_EQ(out, "velmo: allocated 3 read/write color cells\n");
        EXPECT_EQ(result, 1);
        const auto &calls = standin::server().calls;
        // This guards the indexing below.
        ASSERT_GE(calls.size(), 5u);
        // Three pixels and no planes, four calls before the last one, which stores all three
        // colours at once.
        EXPECT_EQ(calls[calls.size() - 5], "XAllocColorCells 3 0");
        EXPECT_EQ(calls.back(), "XStoreColors 3");

        const auto &stored = standin::server().stored;
        ASSERT_EQ(stored.size(), 3u);
        const unsigned short want[3][3] = {{65535, 0, 0}, {65535, 65535, 0}, {0, 65535, 0}};
        for (int i = 0; i < 3; i++) {
            // The cells come from XAllocColorCells in order: 16, 17 and 18, for Red, Yellow and
            // Green.
            EXPECT_EQ(stored[i].pixel, standin::first_cell + i);
            EXPECT_EQ(stored[i].red, want[i][0]);
            EXPECT_EQ(stored[i].green, want[i][1]);
            EXPECT_EQ(stored[i].blue, want[i][2]);
            EXPECT_EQ(stored[i].flags, DoRed | DoGreen | DoBlue);
        }
        // So border is Red, background Yellow and foreground Green.
        EXPECT_EQ(border_pixel, standin::first_cell);
        EXPECT_EQ(background_pixel, standin::first_cell + 1);
        EXPECT_EQ(foreground_pixel, standin::first_cell + 2);
    }
}

TEST_F(WritableAllocator, NoFreeCellsEndsWith255AndSaysWhy)
{
    // Three cells are needed and only two are free, so XAllocColorCells returns 0. exit(-1) gives
    // status 255, and ^ and $ allow no other output.
    standin::server().free_cells = 2;
    EXPECT_EXIT(standin::run_to_exit(get_colors), testing::ExitedWithCode(255),
                "^velmo: cannot allocate 3 read/write color cells in the default colormap\n$");
}

TEST_F(WritableAllocator, NameMissingFromDatabaseEndsWith255)
{
    // The cells are already allocated and reported before Green's lookup fails.
    standin::server().unknown_names = {"Green"};
    // The allocated line comes first; the message has no newline.
    EXPECT_EXIT(standin::run_to_exit(get_colors), testing::ExitedWithCode(255),
                "^velmo: allocated 3 read/write color cells\nvelmo: color name Green not in database$");
}
