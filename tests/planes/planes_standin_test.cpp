// The overlay allocator of velmo-planes on screens and colour databases no
// real server here offers, and the cells it stores, read from the stand-in.
#include <gtest/gtest.h>

#include "overlay_colors.h"
#include "standin.h"

extern "C" {
// The globals get_colors writes its choices into, given C linkage so their names are the unmangled
// ones the allocator refers to.
Display *display;
int screen_num;
unsigned long background_pixel, foreground;
unsigned long overlay_pixel_1, overlay_pixel_2, overlay_plane_mask;
}

namespace {

// A value no allocator result is expected to take here, so a test can tell a global left alone
// from one the allocator set.
constexpr unsigned long unset = 99;
constexpr unsigned long p0 = standin::first_cell, p1 = standin::first_cell + 1,
                        p2 = standin::first_cell + 2, m = standin::plane_mask;

// One stored colour cell as the tests compare it: pixel, three 16-bit channels and the flags byte;
// the defaulted == lets EXPECT_EQ compare whole vectors of them.
struct Stored {
    unsigned long pixel;
    unsigned short red, green, blue;
    char flags;
    bool operator==(const Stored &) const = default;
};

// Lets gtest print a Stored in failure messages, with flags widened to int so it prints as a
// number rather than as a character.
std::ostream &operator<<(std::ostream &os, const Stored &s)
{
    return os << "{" << s.pixel << ": " << s.red << "," << s.green << "," << s.blue
              << " flags " << int(s.flags) << "}";
}

// Full-intensity colours with flags 7, that is DoRed | DoGreen | DoBlue, so all three channels of
// the cell were written.
constexpr Stored red(unsigned long pixel) { return {pixel, 65535, 0, 0, 7}; }
constexpr Stored yellow(unsigned long pixel) { return {pixel, 65535, 65535, 0, 7}; }
constexpr Stored green(unsigned long pixel) { return {pixel, 0, 65535, 0, 7}; }

class PlanesAllocator : public testing::Test {
protected:
    void SetUp() override
    {
        standin::reset();
        background_pixel = foreground = unset;
        overlay_pixel_1 = overlay_pixel_2 = overlay_plane_mask = unset;
    }

    static std::vector<Stored> stored()
    {
        std::vector<Stored> out;
        for (const XColor &c : standin::server().stored)
            out.push_back({c.pixel, c.red, c.green, c.blue, c.flags});
        return out;
    }
};

} // namespace

TEST_F(PlanesAllocator, PlaneAndTwoCellsMakeTheOverlay)
{
    const auto [out, result] = standin::run(get_colors);
    EXPECT_EQ(out, "got RGB values\nstored colors\nset f and g\nset can\n");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(standin::server().calls,
              (std::vector<std::string>{"XMatchVisualInfo 3", "XAllocColorCells 2 1",
                                        "XParseColor Red", "XParseColor Yellow",
                                        "XParseColor Green", "XParseColor Green",
                                        "XStoreColors 4"}));
    // Both partners of the base cells hold Green.
    EXPECT_EQ(stored(), (std::vector<Stored>{red(p0), yellow(p1), green(p0 | m), green(p1 | m)}));
    // Background and foreground are the two base cells; each overlay pixel is its base cell with
    // the plane bit set, and the mask is that plane.
    EXPECT_EQ(background_pixel, p0);
    EXPECT_EQ(foreground, p1);
    EXPECT_EQ(overlay_pixel_1, p0 | m);
    EXPECT_EQ(overlay_pixel_2, p1 | m);
    EXPECT_EQ(overlay_plane_mask, m);
}

// A TrueColor default with DirectColor also offered: the lookup for class 3 fails, the one for
// class 5 (DirectColor) succeeds, and the cell allocation goes ahead.
TEST_F(PlanesAllocator, DirectColorBesideTrueColorPassesTheVisualTest)
{
    standin::server().depth = 24;
    standin::server().default_class = TrueColor;
    standin::server().classes = {TrueColor, DirectColor};
    const auto [out, result] = standin::run(get_colors);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(std::vector<std::string>(standin::server().calls.begin(),
                                       standin::server().calls.begin() + 3),
              (std::vector<std::string>{"XMatchVisualInfo 3", "XMatchVisualInfo 5",
                                        "XAllocColorCells 2 1"}));
}

// With only three cells, the request for two cells and a plane fails and the one for three cells
// and no plane succeeds; the result is 0 and the second overlay pixel and the mask stay unset.
TEST_F(PlanesAllocator, ThreeCellsWithoutAPlaneStoreThreeColoursButNoOverlay)
{
    standin::server().free_cells = 3;
    const auto [out, result] = standin::run(get_colors);
    EXPECT_EQ(out, "got RGB values\nstored colors\nset f and g\nset can't\n");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(standin::server().calls,
              (std::vector<std::string>{"XMatchVisualInfo 3", "XAllocColorCells 2 1",
                                        "XAllocColorCells 3 0", "XParseColor Red",
                                        "XParseColor Yellow", "XParseColor Green",
                                        "XStoreColors 3"}));
    // Green goes into the third cell allocated, not into a cell of no one's.
    EXPECT_EQ(stored(), (std::vector<Stored>{red(p0), yellow(p1), green(p2)}));
    EXPECT_EQ(background_pixel, p0);
    EXPECT_EQ(foreground, p1);
    EXPECT_EQ(overlay_pixel_1, p2);
    EXPECT_EQ(overlay_pixel_2, unset);
    EXPECT_EQ(overlay_plane_mask, unset);
}

// Every case ends in black and white with nothing stored; the recorded calls show how far the
// visual and cell tests went before giving up, none at all on a monochrome screen.
TEST_F(PlanesAllocator, ChoosesBlackAndWhiteWithoutWritableCells)
{
    struct Case {
        const char *what;
        int depth, default_class;
        std::vector<int> classes;
        int free_cells;
        std::vector<std::string> calls;
    } cases[] = {
        {"monochrome", 1, StaticGray, {StaticGray}, 256, {}},
        {"TrueColor alone", 24, TrueColor, {TrueColor}, 256,
         {"XMatchVisualInfo 3", "XMatchVisualInfo 5"}},
        {"static classes only", 8, StaticColor, {StaticGray, StaticColor, TrueColor}, 256,
         {"XMatchVisualInfo 3", "XMatchVisualInfo 5"}},
        {"two free cells", 8, PseudoColor, {PseudoColor}, 2,
         {"XMatchVisualInfo 3", "XAllocColorCells 2 1", "XAllocColorCells 3 0"}},
    };
    for (const auto &c : cases) {
        SetUp();
        standin::server().depth = c.depth;
        standin::server().default_class = c.default_class;
        standin::server().classes = c.classes;
        standin::server().free_cells = c.free_cells;
        // Distinct black and white values show which one went where: white to the background and
        // black to the foreground.
        standin::server().black = 5;
        standin::server().white = 6;
        const auto [out, result] = standin::run(get_colors);
        EXPECT_EQ(out, "using black and white\n") << c.what;
        EXPECT_EQ(result, 0) << c.what;
        EXPECT_EQ(standin::server().calls, c.calls) << c.what;
        EXPECT_EQ(background_pixel, 6u) << c.what;
        EXPECT_EQ(foreground, 5u) << c.what;
        EXPECT_EQ(overlay_pixel_1, unset) << c.what;
        EXPECT_EQ(overlay_pixel_2, unset) << c.what;
        EXPECT_EQ(overlay_plane_mask, unset) << c.what;
        EXPECT_TRUE(standin::server().stored.empty()) << c.what;
    }
}

TEST_F(PlanesAllocator, NameMissingFromDatabaseEndsWith255)
{
    // Green is looked up only after Red and Yellow; nothing after the lookups
    // is printed, and the message ends without a newline.
    for (const char *name : {"Red", "Yellow", "Green"}) {
        standin::reset();
        standin::server().unknown_names = {name};
        EXPECT_EXIT(standin::run_to_exit(get_colors), testing::ExitedWithCode(255),
                    std::string("^velmo: color name ") + name + " not in database$")
            << name;
    }
    // On the three-cell path Green is parsed only once, for the third cell, and its absence ends
    // the run with the same message and status.
    standin::reset();
    standin::server().free_cells = 3;
    standin::server().unknown_names = {"Green"};
    EXPECT_EXIT(standin::run_to_exit(get_colors), testing::ExitedWithCode(255),
                "^velmo: color name Green not in database$");
}
