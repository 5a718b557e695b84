// Every program on the screens a display can name: one the server lacks,
// and screens too small for a third or a quarter of them to be a pixel.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include "harness.h"
#include "programs.h"

using namespace vt;

TEST(EveryProgram, AScreenNumberTheServerLacksIsRefused)
{
    XServer x;
    for (const Subject &s : subjects) {
        for (const std::string screen : {".-1", ".1", ".2147483647"}) {
            const std::string display = x.name() + screen;
            SCOPED_TRACE(std::string(s.name) + " on " + display);
            Program p({.path = program_path(s.name), .display = display, .argv0 = s.name});
            EXPECT_EQ(p.wait_exit(), 255);
            EXPECT_EQ(p.err(), "velmora: cannot connect to X server " + display + "\n");
            EXPECT_EQ(p.out(), "");
        }
    }
    // velmo-gallery's option names a display as the environment does.
    Program p({.path = program_path("velmo-gallery"), .args = {"-display", x.name() + ".-1"}});
    EXPECT_EQ(p.wait_exit(), 255);
    EXPECT_EQ(p.err(), "velmora: cannot connect to X server " + x.name() + ".-1\n");
}

TEST(EveryProgram, TinyScreensGetWindowsAtLeastOnePixelEachWay)
{
    for (const unsigned size : {1u, 2u}) {
        XServer x({.width = size, .height = size});
        for (const Subject &s : subjects) {
            SCOPED_TRACE(std::string(s.name) + " on " + std::to_string(size) + "x" + std::to_string(size));
            Program p({.path = program_path(s.name), .display = x.name(), .argv0 = s.name});
            const Window w = wait_for_window(x.dpy(), s.window);
            p.settle(x.dpy());
            const Geometry g = geometry(x.dpy(), w);
            EXPECT_EQ(g.width, 1u);
            EXPECT_EQ(g.height, 1u);
            EXPECT_EQ(p.err(), "");
            XKillClient(x.dpy(), w);
            XSync(x.dpy(), False);
            EXPECT_EQ(p.wait_exit(), 1);
        }
    }
}
