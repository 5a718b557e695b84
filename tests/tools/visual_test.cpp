// velmo-visual against real servers: which displays can serve the programs
// that need writable colour cells, and which need a nested 8-bit one.
#include <gtest/gtest.h>

#include <X11/Xatom.h>

#include "harness.h"

using namespace vt;

namespace {

const std::string tool = std::string(VELMO_BUILD_DIR) + "/tests/tools/velmo-visual";

// Publishes an RGB_BEST_MAP on the default colormap, as a colormap manager would.
void publish_standard_map(Display *dpy)
{
    XStandardColormap map{};
    map.colormap = DefaultColormap(dpy, 0);
    map.red_max = map.green_max = map.blue_max = 255;
    map.red_mult = 65536;
    map.green_mult = 256;
    map.blue_mult = 1;
    map.visualid = XVisualIDFromVisual(DefaultVisual(dpy, 0));
    XSetRGBColormaps(dpy, DefaultRootWindow(dpy), &map, 1, XA_RGB_BEST_MAP);
    XSync(dpy, False);
}

}  // namespace

TEST(Visual, TellsWhichDisplaysHaveWritableCells)
{
    struct Case {
        unsigned depth;
        int default_class;
        bool standard_map_asked, standard_map_published;
        std::string printed;
        int status;
    } cases[] = {
        {24, -1, false, false, "TrueColor 24: no writable cells in this visual", 1},
        {24, DirectColor, false, false, "DirectColor 24", 0},
        {8, -1, false, false, "PseudoColor 8", 0},
        {8, GrayScale, false, false, "GrayScale 8", 0},
        {8, StaticColor, false, false, "StaticColor 8: no writable cells in this visual", 1},
        {8, StaticGray, false, false, "StaticGray 8: no writable cells in this visual", 1},
        // velmo-stdmap needs no cells of its own where a standard map is published.
        {24, -1, true, false, "TrueColor 24: no writable cells in this visual", 1},
        {24, -1, true, true, "TrueColor 24", 0},
        {24, -1, false, true, "TrueColor 24: no writable cells in this visual", 1},
    };
    for (const Case &c : cases) {
        XServer x({.depth = c.depth, .default_class = c.default_class});
        if (c.standard_map_published)
            publish_standard_map(x.dpy());
        Launch launch{.path = tool, .display = x.name()};
        if (c.standard_map_asked)
            launch.args = {"--standard-map"};
        Program p(launch);
        EXPECT_EQ(p.wait_exit(), c.status) << c.printed << " map " << c.standard_map_published;
        EXPECT_EQ(p.out(), c.printed + "\n");
        EXPECT_EQ(p.err(), "");
    }
}

// Another client (a window manager, as xfwm4 and fluxbox do at depth 8)
// holds all but `left` cells of the default colormap.
TEST(Visual, TellsWhenTheCellsAreTaken)
{
    struct Case {
        int left;
        std::vector<std::string> args;
        std::string printed;
        int status;
    } cases[] = {
        {0, {}, "PseudoColor 8: no free cells left", 1},
        {2, {}, "PseudoColor 8: no free cells left", 1},
        {3, {}, "PseudoColor 8", 0},
        // velmo-planes' two cells and a plane are four cells, in a pattern.
        {3, {"--planes"}, "PseudoColor 8: no free cells left", 1},
        {256, {"--planes"}, "PseudoColor 8", 0},
        // A published standard map serves velmo-stdmap all the same.
        {0, {"--standard-map"}, "PseudoColor 8", 0},
    };
    for (const Case &c : cases) {
        XServer x({.depth = 8});
        const Colormap cmap = DefaultColormap(x.dpy(), 0);
        std::vector<unsigned long> taken;
        for (unsigned long pixel; XAllocColorCells(x.dpy(), cmap, False, nullptr, 0, &pixel, 1);)
            taken.push_back(pixel);
        const size_t given_back = std::min(taken.size(), size_t(c.left));
        XFreeColors(x.dpy(), cmap, taken.data() + taken.size() - given_back, int(given_back), 0);
        if (c.args == std::vector<std::string>{"--standard-map"})
            publish_standard_map(x.dpy());
        XSync(x.dpy(), False);
        Program p({.path = tool, .args = c.args, .display = x.name()});
        EXPECT_EQ(p.wait_exit(), c.status) << c.printed << ", " << c.left << " left";
        EXPECT_EQ(p.out(), c.printed + "\n");
        // What it took to tell, it gave back.
        unsigned long pixel;
        for (size_t i = 0; i < given_back; i++)
            EXPECT_TRUE(XAllocColorCells(x.dpy(), cmap, False, nullptr, 0, &pixel, 1)) << c.left << " left";
    }
}

TEST(Visual, NoDisplay)
{
    for (const std::optional<std::string> &display : {std::optional<std::string>{}, std::optional<std::string>{":987"}}) {
        Program p({.path = tool, .display = display});
        EXPECT_EQ(p.wait_exit(), 2);
        EXPECT_EQ(p.out(), "");
        EXPECT_NE(p.err().find("velmo-visual: cannot open display"), std::string::npos);
    }
}
