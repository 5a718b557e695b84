// colors-shared on screens no real server here offers, and with a colour
// database or colormap that fails it.
#include <gtest/gtest.h>

#include "colors.h"
#include "standin.h"

extern "C" {
// The globals a velmo program defines for itself, defined here with C linkage so the allocator
// object links against them and the tests can read the pixels it chose.
Display *display;
int screen_num;
char *progname;
unsigned long foreground_pixel, background_pixel, border_pixel;
}

namespace {

// Every test starts from a fresh default Server. The three pixels are set to 99, which matches
// neither black, white nor any handed-out cell, so a pixel the allocator never assigned shows up
// in an EXPECT.
class SharedAllocator : public testing::Test {
protected:
    void SetUp() override
    {
        standin::reset();
        progname = const_cast<char *>("velmo-test");
        foreground_pixel = background_pixel = border_pixel = 99;
    }

    // This is the fallback the allocator must choose: border and foreground take the screen's
    // black pixel and the background takes its white one. A default Server has black 0 and white
    // 1.
    void expect_black_and_white()
    {
        EXPECT_EQ(border_pixel, standin::server().black);
        EXPECT_EQ(background_pixel, standin::server().white);
        EXPECT_EQ(foreground_pixel, standin::server().black);
    }
};

}  // namespace

TEST_F(SharedAllocator, ChoosesBlackAndWhiteWithoutColourVisuals)
{
    // Each case is a screen whose visuals at the default depth have no colour class. The output
    // expected is just the notice of the visual found, or nothing on a 1-bit screen.
    struct Case {
        const char *what;
        int depth, default_class;
        std::vector<int> classes;
        std::string output;
    } cases[] = {
        {"monochrome", 1, StaticGray, {StaticGray}, ""},
        {"grey scale best", 8, GrayScale, {GrayScale, StaticGray},
         "velmo-test: found a GrayScale class visual at default_depth.\n"},
        {"static grey only", 8, StaticGray, {StaticGray},
         "velmo-test: found a StaticGray class visual at default_depth.\n"},
    };
    for (const auto &c : cases) {
        // SetUp runs once per TEST_F, not once per loop iteration, so each case resets here.
        // Without this, calls would pile up across cases and a later case would inherit an earlier
        // case's fields.
        standin::reset();
        standin::server().depth = c.depth;
        standin::server().default_class = c.default_class;
        standin::server().classes = c.classes;
        const auto [out, result] = standin::run(get_colors);
        EXPECT_EQ(out, c.output) << c.what;
        EXPECT_EQ(result, 0) << c.what;
        expect_black_and_white();
        // Every recorded call must be a visual query. Any XParseColor or XAllocColor in the log
        // would mean a colour cell was asked for.
        for (const auto &call : standin::server().calls)
            EXPECT_TRUE(call.starts_with("XMatchVisualInfo")) << c.what << ": " << call;
    }
}

TEST_F(SharedAllocator, DefaultPseudoColorAloneGivesNoNotice)
{
    const auto [out, result] = standin::run(get_colors);
    EXPECT_EQ(out,
              "velmo-test: found a PseudoColor class visual at default_depth.\n"
              "allocating Red\n"
              "The RGB values from the database are 65535, 0, 0\n"
              "The RGB values actually allocated are 65535, 0, 0\n"
              "allocating Yellow\n"
              "The RGB values from the database are 65535, 65535, 0\n"
              "The RGB values actually allocated are 65535, 65535, 0\n"
              "allocating Green\n"
              "The RGB values from the database are 0, 65535, 0\n"
              "The RGB values actually allocated are 0, 65535, 0\n"
              "velmo-test: allocated 3 read-only color cells\n");
    // A result of 1 means colours were allocated, against 0 for the black-and-white cases.
    EXPECT_EQ(result, 1);
    // The stand-in hands out one pixel per call; Red, Yellow, Green in order.
    EXPECT_LT(border_pixel, background_pixel);
    // Each colour costs an XParseColor and an XAllocColor, and the pixel is first_cell plus the
    // call count. So if Red's XAllocColor is call n, Red gets 16+n, Yellow 16+n+2 and Green
    // 16+n+4. Border is then Red, background Yellow and foreground Green.
    EXPECT_LT(background_pixel, foreground_pixel);
}

TEST_F(SharedAllocator, NameMissingFromDatabaseEndsWith255)
{
    // Red is still known, so the run gets past the first colour before it fails.
    standin::server().unknown_names = {"Yellow"};
    // The Yellow allocating line comes first, the message has no newline.
    EXPECT_EXIT(standin::run_to_exit(get_colors), testing::ExitedWithCode(255),
                "allocating Red\n(.*\n)*allocating Yellow\nvelmo-test: color name Yellow not in database$");
}

TEST_F(SharedAllocator, FullColormapEndsWith255)
{
    // XAllocColor refuses from its first call, so Red's database line is the last stdout line
    // before the message.
    standin::server().alloc_color_fails = true;
    EXPECT_EXIT(standin::run_to_exit(get_colors), testing::ExitedWithCode(255),
                "The RGB values from the database are 65535, 0, 0\n"
                "velmo-test: can't allocate color: all colorcells allocated and no matching cell found.\n$");
}

TEST_F(SharedAllocator, StaticColorAsTheBestClassAllocatesReadOnlyCells)
{
    // The highest class at the default depth is read-only colour: shared
    // cells still work there, so the colour path is taken.
    standin::server().default_class = StaticColor;
    // StaticGray is offered as well, so the run shows the allocator does not fall back to grey
    // when a read-only colour class is the default.
    standin::server().classes = {StaticColor, StaticGray};
    const auto [out, result] = standin::run(get_colors);
    // Only the start and end of the output are checked here.
    EXPECT_TRUE(out.starts_with("velmo-test: found a StaticColor class visual at default_depth.\n"
                                "allocating Red\n"))
        << out;
    EXPECT_TRUE(out.ends_with("velmo-test: allocated 3 read-only color cells\n")) << out;
    EXPECT_EQ(result, 1);
    EXPECT_LT(border_pixel, background_pixel);
    EXPECT_LT(background_pixel, foreground_pixel);
}
