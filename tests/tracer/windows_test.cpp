// The window pair velmo-tracer and velmo-dots share, and how each ends.
#include <csignal>

#include <X11/Xatom.h>
#include <X11/keysym.h>

#include "trail_fixture.h"

using namespace trail_test;

namespace {

struct Kind {
    const char *name;
    bool hinted;          // motion hints: one report per query of the pointer
    bool takes_presses;   // its top window selects button presses
    bool stray_release_climbs;  // a release in the trail window outside a drag
};

const Kind kinds[] = {
    {"velmo-tracer", true, true, true},
    {"velmo-dots", false, false, false},
};

// Black below the trail window: the instructions and the rectangle, which
// "Too Small" in the upper left corner never reaches.
bool shows_contents(const XServer &x, Window top)
{
    for (const auto &[px, py] : black_pixels(x, top))
        if (py >= 90)
            return true;
    return false;
}

bool shows_too_small(const XServer &x, Window top)
{
    const Pixels black = black_pixels(x, top);
    const bool in_corner = std::any_of(black.begin(), black.end(),
                                       [](Pixel p) { return p.first < 90 && p.second < 18; });
    return in_corner && !shows_contents(x, top);
}

} // namespace

TEST(TrailWindows, GeometryFollowsTheScreen)
{
    struct Case {
        unsigned screen_w, screen_h, width, height;
    };
    for (const Kind &kind : kinds) {
        for (const Case c : {Case{960, 720, 320, 180}, Case{1001, 803, 333, 200}}) {
            SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(c.screen_w));
            XServer x({.width = c.screen_w, .height = c.screen_h});
            Trail t = start(x, kind.name);
            const Geometry top = geometry(x.dpy(), t.top);
            EXPECT_EQ(top.x, 0);
            EXPECT_EQ(top.y, 0);
            EXPECT_EQ(top.width, c.width);
            EXPECT_EQ(top.height, c.height);
            EXPECT_EQ(top.border, 4u);

            Window root;
            int tx, ty;
            unsigned tw, th, tb, depth;
            XGetGeometry(x.dpy(), t.trail, &root, &tx, &ty, &tw, &th, &tb, &depth);
            EXPECT_EQ(tx, 20);
            EXPECT_EQ(ty, 20);
            EXPECT_EQ(tw, 50u);
            EXPECT_EQ(th, 50u);
            EXPECT_EQ(tb, 4u);
        }
    }
}

TEST(TrailWindows, PropertiesColoursAndInput)
{
    for (const Kind &kind : kinds) {
        SCOPED_TRACE(kind.name);
        XServer x;
        Display *dpy = x.dpy();
        Trail t = start(x, kind.name);
        EXPECT_TRUE(t.program.pending_lines().empty()) << "only the two exposures at start";

        EXPECT_EQ(wm_name(dpy, t.top), "velmora");
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char *data = nullptr;
        ASSERT_EQ(XGetWindowProperty(dpy, t.top, XA_WM_ICON_NAME, 0, 64, False, AnyPropertyType,
                                     &type, &format, &items, &after, &data),
                  Success);
        EXPECT_EQ(type, XA_STRING) << "the icon name is set, and empty";
        EXPECT_EQ(items, 0u);
        if (data)
            XFree(data);
        EXPECT_NE(wm_icon_pixmap(dpy, t.top), None);
        EXPECT_EQ(wm_command(dpy, t.top), std::vector<std::string>{kind.name});

        const XSizeHints hints = wm_normal_hints(dpy, t.top);
        EXPECT_EQ(hints.flags, PPosition | PSize | PMinSize);
        EXPECT_EQ(hints.x, 0);
        EXPECT_EQ(hints.y, 0);
        EXPECT_EQ(hints.width, 320);
        EXPECT_EQ(hints.height, 180);
        EXPECT_EQ(hints.min_width, 300);
        EXPECT_EQ(hints.min_height, 200);

        const unsigned long black = BlackPixel(dpy, 0), white = WhitePixel(dpy, 0);
        EXPECT_EQ(border_pixel_of(dpy, t.top), black);
        const Image top = get_image(dpy, t.top);
        EXPECT_EQ(top.at(20, 20), black) << "the trail window's border";
        EXPECT_EQ(top.at(1, 1), white);
        EXPECT_EQ(get_image(dpy, t.trail).count(white), 50u * 50u);
    }
}

// The buttons as another client sees them, listening for them on the root
// and on the top window (presses there only where the program does not take
// them: one client at a time may). A drag in the trail window stays with the
// program, press and release; a release in the trail window of a button
// pressed elsewhere, where nobody took the press, climbs to the listeners
// from velmo-tracer's trail window and from nowhere in velmo-dots.
TEST(TrailWindows, ButtonsInTheTrailWindowAsAPeerHearsThem)
{
    for (const Kind &kind : kinds) {
        SCOPED_TRACE(kind.name);
        XServer x;
        Trail t = start(x, kind.name);
        Display *peer = XOpenDisplay(x.name().c_str());
        ASSERT_NE(peer, nullptr);
        XSelectInput(peer, DefaultRootWindow(peer), ButtonReleaseMask);
        XSelectInput(peer, t.top, ButtonReleaseMask | (kind.takes_presses ? 0 : ButtonPressMask));
        XSync(peer, False);
        const auto heard = [&] {
            XSync(peer, False);
            std::vector<int> types;
            for (XEvent e; XPending(peer);) {
                XNextEvent(peer, &e);
                types.push_back(e.type);
            }
            return types;
        };

        move_into(x.dpy(), t.trail, 5, 5);
        button_down(x.dpy(), 1);
        drag(x, t, {{10, 10}, {20, 30}});
        button_up(x.dpy(), 1);
        t.program.settle(x.dpy());
        EXPECT_TRUE(t.program.running());
        EXPECT_FALSE(black_pixels(x, t.trail).empty()) << "the program followed the drag";
        EXPECT_EQ(heard(), std::vector<int>{}) << "a drag in the trail window";

        move_pointer(x.dpy(), 600, 500);  // the bare root, where nobody takes presses
        button_down(x.dpy(), 1);
        move_into(x.dpy(), t.trail, 25, 25);
        button_up(x.dpy(), 1);
        t.program.settle(x.dpy());
        t.program.pending_lines();
        const std::vector<int> climbed = {ButtonRelease};  // to the top window, no further
        EXPECT_EQ(heard(), kind.stray_release_climbs ? climbed : std::vector<int>{})
            << "a release outside a drag";
        EXPECT_TRUE(t.program.running());
        EXPECT_EQ(t.program.err(), "");
        XCloseDisplay(peer);
    }
}

// Motions queue up while the program is stopped. Let go on, velmo-dots
// reports every one; velmo-tracer one hint, and its query finds the pointer
// at rest, so no more until the pointer moves again.
TEST(TrailWindows, QueuedMotionsAreOneHintOrEveryEvent)
{
    constexpr int queued = 40;
    for (const Kind &kind : kinds) {
        SCOPED_TRACE(kind.name);
        XServer x;
        Trail t = start(x, kind.name);
        move_into(x.dpy(), t.trail, 1, 25);
        button_down(x.dpy(), 1);
        t.program.settle(x.dpy());

        kill(t.program.pid(), SIGSTOP);
        for (int i = 0; i < queued; i++)
            move_into(x.dpy(), t.trail, 2 + i, 25);
        kill(t.program.pid(), SIGCONT);
        t.program.settle(x.dpy());
        const std::vector<std::string> reported(kind.hinted ? 1 : queued, "got a motion event");
        EXPECT_EQ(t.program.pending_lines(), reported);

        motion_to(x, t, 45, 45);
        EXPECT_TRUE(t.program.pending_lines().empty());
        button_up(x.dpy(), 1);
        EXPECT_EQ(t.program.err(), "");
    }
}

// The first size is the one at creation, below the minimum: no ConfigureNotify
// has said so yet, so the contents show.
TEST(TrailWindows, TooSmallBelow300By200)
{
    struct Step {
        unsigned width, height;
        bool too_small;
    };
    for (const Kind &kind : kinds) {
        SCOPED_TRACE(kind.name);
        XServer x;
        Trail t = start(x, kind.name);
        EXPECT_TRUE(shows_contents(x, t.top));
        for (const Step s : {Step{300, 200, false}, Step{299, 200, true}, Step{300, 200, false},
                             Step{300, 199, true}, Step{400, 300, false}}) {
            SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
            resize(x.dpy(), t.top, s.width, s.height);
            EXPECT_EQ(t.program.next_line(), "got configure event");
            EXPECT_EQ(t.program.next_line(), "got expose event");
            t.program.settle(x.dpy());
            EXPECT_EQ(shows_too_small(x, t.top), s.too_small);
            EXPECT_EQ(shows_contents(x, t.top), !s.too_small);
            EXPECT_TRUE(t.program.pending_lines().empty());
        }
    }
}

// Each window is cleared behind the program's back, then the other one is
// exposed: what the program redraws shows in the exposed window only.
TEST(TrailWindows, ExposureRedrawsOnlyTheExposedWindow)
{
    for (const Kind &kind : kinds) {
        SCOPED_TRACE(kind.name);
        XServer x;
        Trail t = start(x, kind.name);
        move_into(x.dpy(), t.trail, 5, 5);
        button_down(x.dpy(), 1);
        drag(x, t, {{10, 10}, {10, 30}});
        button_up(x.dpy(), 1);
        t.program.settle(x.dpy());

        clear(x, t, t.trail, false);
        clear(x, t, t.top, true);
        EXPECT_TRUE(shows_contents(x, t.top));
        EXPECT_TRUE(black_pixels(x, t.trail).empty());

        clear(x, t, t.top, false);
        clear(x, t, t.trail, true);
        EXPECT_FALSE(black_pixels(x, t.trail).empty());
        // Only the trail window's border remains black in the top window.
        for (const auto &[px, py] : black_pixels(x, t.top))
            ASSERT_TRUE(px >= 20 && px < 78 && py >= 20 && py < 78) << px << "," << py;
        EXPECT_TRUE(t.program.pending_lines().empty());
    }
}

// A key ends either program; a button ends velmo-tracer only in the top window
// outside the trail window, and never velmo-dots. Presses are not traced.
TEST(TrailWindows, WhatEndsTheProgram)
{
    enum Where { InTrail, InTop };
    enum What { Button, Key };
    struct Case {
        const char *program;
        Where where;
        What what;
        bool ends;
    };
    for (const Case c : {Case{"velmo-tracer", InTrail, Button, false},
                         Case{"velmo-tracer", InTop, Button, true},
                         Case{"velmo-tracer", InTrail, Key, true},
                         Case{"velmo-dots", InTrail, Button, false},
                         Case{"velmo-dots", InTop, Button, false},
                         Case{"velmo-dots", InTrail, Key, true},
                         Case{"velmo-dots", InTop, Key, true}}) {
        SCOPED_TRACE(std::string(c.program) + (c.where == InTrail ? " trail " : " top ") +
                     (c.what == Button ? "button" : "key"));
        XServer x;
        Trail t = start(x, c.program);
        if (c.where == InTrail)
            move_into(x.dpy(), t.trail, 25, 25);
        else
            move_into(x.dpy(), t.top, 150, 100);
        if (c.what == Key) {
            key(x.dpy(), XK_Shift_L);  // a modifier alone is a key too
        } else {
            click(x.dpy(), 1);
            if (!c.ends)
                click(x.dpy(), 3);
        }
        if (c.ends) {
            EXPECT_EQ(t.program.wait_exit(), 1);
        } else {
            t.program.settle(x.dpy());
            EXPECT_TRUE(t.program.running());
        }
        EXPECT_TRUE(t.program.pending_lines().empty());
        EXPECT_EQ(t.program.err(), "") << "no X error, no sanitizer report";
    }
}
