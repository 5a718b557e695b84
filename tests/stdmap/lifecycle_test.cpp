// The colormap velmo-stdmap creates and publishes, from its making to every
// way the program can end: RGB_BEST_MAP is left either exactly as the
// program read it or naming a colormap that exists.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <thread>

#include <X11/keysym.h>

#include "stdmap_fixture.h"
#include "harness.h"

using namespace vt;

namespace {

const std::string window_name = "Velmo Window Program";

// A visual of the class and depth, or 0 when the screen has none.
VisualID visual_of(const XServer &x, int depth, int visual_class)
{
    XVisualInfo info;
    return XMatchVisualInfo(x.dpy(), 0, depth, visual_class, &info) ? info.visualid : 0;
}

XStandardColormap to_create(VisualID visual, XStandardColormap m = cube4())
{
    m.visualid = visual;
    return m;
}

void press_key(const XServer &x, Running &r)
{
    move_into(x.dpy(), r.window, 10, 10);
    key(x.dpy(), XK_q);
}

// The cube's white corner, the window's background, as a colour query
// reads it back.
bool holds_the_cube(Display *dpy, Colormap colormap, const XStandardColormap &m = cube4())
{
    const unsigned long white =
        m.base_pixel + m.red_max * m.red_mult + m.green_max * m.green_mult + m.blue_max * m.blue_mult;
    return colormap_exists(dpy, colormap) && query_color(dpy, colormap, white) == (Rgb{65535, 65535, 65535});
}

// A peer's map of its own, the second record; it must stay byte for byte.
XStandardColormap peers_record(const XServer &x)
{
    XStandardColormap m = record(1, 1, 1, 2, 1, 4, 100);
    m.colormap = m.killid = XCreateColormap(x.dpy(), x.root(), DefaultVisual(x.dpy(), 0), AllocNone);
    m.visualid = default_visual(x);
    return m;
}

// The items of every record after the first, as the property holds them.
std::vector<long> other_records(const RawProperty &p)
{
    return p.items.size() <= 10 ? std::vector<long>{} : std::vector<long>(p.items.begin() + 10, p.items.end());
}

enum class After {
    put_back,  // the property as read, the colormap freed
    kept,      // the published record, its colormap alive with its colours
};

}  // namespace

TEST(StdmapLifecycle, EveryEndLeavesThePropertyAsReadOrNamingALiveColormap)
{
    using End = std::function<void(const XServer &, Running &)>;
    const auto signal = [](int sig) -> End {
        return [sig](const XServer &, Running &r) { kill(r.program.pid(), sig); };
    };
    struct Case {
        const char *what;
        End end;
        int status;
        const char *err_starts;
        After after;
    } cases[] = {
        {"a key", press_key, 1, "", After::put_back},
        {"a button",
         [](const XServer &x, Running &r) {
             move_into(x.dpy(), r.window, 10, 10);
             click(x.dpy(), 3);
         },
         1, "", After::put_back},
        {"SIGTERM", signal(SIGTERM), 128 + SIGTERM, "", After::kept},
        {"SIGINT", signal(SIGINT), 128 + SIGINT, "", After::kept},
        {"SIGHUP", signal(SIGHUP), 128 + SIGHUP, "", After::kept},
        {"SIGKILL", signal(SIGKILL), 128 + SIGKILL, "", After::kept},
        {"a window manager's XKillClient",
         [](const XServer &x, Running &r) {
             XKillClient(x.dpy(), r.window);
             XSync(x.dpy(), False);
         },
         1, "", After::kept},
        {"its window destroyed by another client",
         [](const XServer &x, Running &r) {
             XDestroyWindow(x.dpy(), r.window);
             XSync(x.dpy(), False);
         },
         1, "", After::put_back},
        // An exposure that reaches the program only once its window is
        // gone: the drawing fails quietly, and the destruction ends it.
        {"an exposure behind which its window is destroyed",
         [](const XServer &x, Running &r) {
             XGrabServer(x.dpy());
             XEvent e{};
             e.xexpose = {Expose, 0, True, x.dpy(), r.window, 0, 0, 1, 1, 0};
             XSendEvent(x.dpy(), r.window, False, ExposureMask, &e);
             XDestroyWindow(x.dpy(), r.window);
             XUngrabServer(x.dpy());
             XSync(x.dpy(), False);
         },
         1, "", After::put_back},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        XServer x;
        const RawProperty before = write_raw_best_map(x, items_of({to_create(default_visual(x)), peers_record(x)}));
        ASSERT_EQ(other_records(before).size(), 10u);
        Running r = start(x);
        const Records published = read_best_map(x);
        ASSERT_EQ(published.size(), 2u);
        EXPECT_EQ(other_records(raw_best_map(x)), other_records(before));
        const Colormap made = published[0].colormap;
        ASSERT_TRUE(holds_the_cube(x.dpy(), made));

        c.end(x, r);
        EXPECT_EQ(r.program.wait_exit(), c.status);
        EXPECT_TRUE(r.program.err().starts_with(c.err_starts)) << r.program.err();

        EXPECT_EQ(best_map_broken(x, before), "");
        switch (c.after) {
        case After::put_back:
            EXPECT_EQ(raw_best_map(x), before);
            EXPECT_FALSE(colormap_exists(x.dpy(), made));
            break;
        case After::kept:
            ASSERT_EQ(read_best_map(x).size(), 2u);
            EXPECT_EQ(read_best_map(x)[0].colormap, made);
            EXPECT_TRUE(holds_the_cube(x.dpy(), made));
            break;
        }
        EXPECT_EQ(other_records(raw_best_map(x)), other_records(before));
    }
}

// A client that took the slot of the connection that made the program's
// colormap, and made a colormap of that very id.
struct Innocent {
    Display *dpy = nullptr;
    Colormap colormap = None;
};

TEST(StdmapLifecycle, WhatAPeerDoesMeanwhileStays)
{
    const auto delete_best = [](const XServer &x) {
        Program peer({.path = "xstdcmap", .args = {"-delete", "best"}, .display = x.name()});
        ASSERT_EQ(peer.wait_exit(), 0) << peer.err();
    };
    Innocent innocent;
    struct Case {
        const char *what;
        std::function<void(const XServer &, const RawProperty &published, Colormap made)> peer;
        bool property_left;  // else the peer deleted it
        bool colormap_left;  // a colormap of that id
    } cases[] = {
        {"a peer publishes its own record",
         [](const XServer &x, const RawProperty &, Colormap) {
             XStandardColormap m = cube4();
             m.colormap = XCreateColormap(x.dpy(), x.root(), DefaultVisual(x.dpy(), 0), AllocNone);
             m.visualid = XVisualIDFromVisual(DefaultVisual(x.dpy(), 0));
             write_best_map(x, {m});
         },
         true, true},
        {"xstdcmap -delete best frees the colormap through its killid",
         [&](const XServer &x, const RawProperty &, Colormap) { delete_best(x); }, false, false},
        // The published bytes again, naming a colormap that is gone: the
        // killid names no client, and killing it would be an X error.
        {"the colormap freed, then its record written back",
         [&](const XServer &x, const RawProperty &published, Colormap) {
             delete_best(x);
             write_raw_best_map(x, published.items);
         },
         true, false},
        // The same bytes naming another client's colormap of the same id:
        // killing through the killid would kill that client.
        {"the colormap freed, its id taken by a new client, its record written back",
         [&](const XServer &x, const RawProperty &published, Colormap made) {
             delete_best(x);
             innocent.dpy = XOpenDisplay(x.name().c_str());
             ASSERT_NE(innocent.dpy, nullptr);
             innocent.colormap =
                 XCreateColormap(innocent.dpy, x.root(), DefaultVisual(innocent.dpy, 0), AllocNone);
             XSync(innocent.dpy, False);
             ASSERT_EQ(innocent.colormap, made) << "the new client did not get the freed slot";
             write_raw_best_map(x, published.items);
         },
         true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        XServer x;
        write_best_map(x, {to_create(default_visual(x))});
        Running r = start(x);
        const RawProperty published = raw_best_map(x);
        const Colormap made = read_best_map(x).at(0).colormap;
        c.peer(x, published, made);
        const RawProperty peers = raw_best_map(x);
        EXPECT_EQ(peers.type != None, c.property_left);
        EXPECT_EQ(colormap_exists(x.dpy(), made), c.colormap_left);

        press_key(x, r);
        EXPECT_EQ(r.program.wait_exit(), 1);
        EXPECT_EQ(r.program.err(), "");
        EXPECT_EQ(raw_best_map(x), peers);
        EXPECT_EQ(colormap_exists(x.dpy(), made), c.colormap_left);
        if (innocent.dpy != nullptr) {
            // Still connected: its colormap, not retained, would go with it.
            const bool alive = colormap_exists(x.dpy(), innocent.colormap);
            EXPECT_TRUE(alive) << "the new client was killed";
            if (alive)
                XCloseDisplay(innocent.dpy);
            innocent = {};
        }
    }
}

TEST(StdmapLifecycle, APeerWritingBetweenTheReadAndThePublishKeepsItsWrite)
{
    XServer x;
    const RawProperty before = write_raw_best_map(x, items_of({to_create(default_visual(x))}));
    const char *asan = getenv("ASAN_OPTIONS");
    Program p({.path = stdmap,
               .display = x.name(),
               .argv0 = "velmo-stdmap",
               .env = {std::string("LD_PRELOAD=") + STOP_AT_SECOND_CONNECTION,
                       // The sanitizer runtime would insist on coming first.
                       std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"}});
    // Stopped once it has read the property and connected to make the
    // colormap: nothing published yet.
    wait_until([&] { return process_stopped(p.pid()); }, "the program never stopped at its second connection");
    EXPECT_EQ(raw_best_map(x), before);
    XStandardColormap peers = peers_record(x);
    const RawProperty written = write_raw_best_map(x, items_of({peers}));
    kill(p.pid(), SIGCONT);

    const Window w = wait_for_window(x.dpy(), window_name);
    p.settle(x.dpy());
    EXPECT_EQ(p.err(), "velmo-stdmap: RGB_BEST_MAP changed while its colormap was made; nothing published.\n");
    EXPECT_EQ(raw_best_map(x), written);
    EXPECT_EQ(attributes(x.dpy(), w).colormap, DefaultColormap(x.dpy(), 0));
    move_into(x.dpy(), w, 10, 10);
    key(x.dpy(), XK_q);
    EXPECT_EQ(p.wait_exit(), 1);
    EXPECT_EQ(raw_best_map(x), written);
}

TEST(StdmapLifecycle, ANormalEndPutsThePropertyBackByteForByte)
{
    XServer x;
    const VisualID v = default_visual(x);
    XStandardColormap with_killid = to_create(v);
    with_killid.killid = 0x123456;
    struct Case {
        const char *what;
        std::vector<long> items;
    } cases[] = {
        {"one record in the old 8-field form", items_of({cube4()}, 8)},
        {"three records", items_of({to_create(v), to_create(v, record(1, 1, 1, 2, 1, 4)), cube4(7)})},
        {"a killid already in the record", items_of({with_killid})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const RawProperty before = write_raw_best_map(x, c.items);
        Running r = start(x);
        // Published: the first record in full, naming the colormap and
        // killing it; the others as they were.
        const RawProperty during = raw_best_map(x);
        ASSERT_EQ(during.items.size(), std::max<size_t>(10, before.items.size()));
        EXPECT_EQ(other_records(during), other_records(before));
        EXPECT_NE(during.items[0], 0);
        EXPECT_EQ(during.items[9], during.items[0]);

        press_key(x, r);
        EXPECT_EQ(r.program.wait_exit(), 1);
        EXPECT_EQ(raw_best_map(x), before);
        EXPECT_FALSE(colormap_exists(x.dpy(), Colormap(during.items[0])));
        for (int i = 0; i < 10000 && find_window(x.dpy(), window_name); i++)
            std::this_thread::sleep_for(1ms);
    }
}

TEST(StdmapCreate, OnlyAWritableVisualOfTheDefaultDepthGetsAColormap)
{
    constexpr VisualID unknown = 0x7777;
    struct Case {
        unsigned screen_depth;
        const char *what;
        int depth, visual_class;  // the record's visual; class -1: `unknown`
        size_t fields;
        bool created;
        XStandardColormap cube = cube4();
    } cases[] = {
        {24, "TrueColor", 24, TrueColor, 10, false},
        {24, "a visual id the display lacks, so the default TrueColor", 24, -1, 10, false},
        {24, "the 8-field form, which Xlib completes with the default visual", 24, TrueColor, 8, false},
        {24, "DirectColor", 24, DirectColor, 10, true, record(3, 0x10000, 3, 0x100, 3, 1)},
        {8, "StaticGray", 8, StaticGray, 10, false},
        {8, "StaticColor", 8, StaticColor, 10, false},
        {8, "TrueColor", 8, TrueColor, 10, false},
        {8, "GrayScale", 8, GrayScale, 10, true},
        {8, "a visual id the display lacks, so the default PseudoColor", 8, -1, 10, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.screen_depth) + "-bit screen, " + c.what);
        XServer x({.depth = c.screen_depth});
        const VisualID visual = c.visual_class < 0 ? unknown : visual_of(x, c.depth, c.visual_class);
        ASSERT_NE(visual, 0u) << "the server offers no such visual";
        // The visual a colormap is made for: the record's, else the default.
        const VisualID made_for = c.visual_class < 0 ? default_visual(x) : visual;
        const RawProperty before = write_raw_best_map(x, items_of({to_create(visual, c.cube)}, c.fields));
        Running r = start(x);
        const XWindowAttributes a = attributes(x.dpy(), r.window);
        if (c.created) {
            const Records published = read_best_map(x);
            ASSERT_EQ(published.size(), 1u);
            EXPECT_EQ(published[0].visualid, made_for);
            EXPECT_EQ(a.colormap, published[0].colormap);
            EXPECT_EQ(XVisualIDFromVisual(a.visual), made_for);
            EXPECT_TRUE(holds_the_cube(x.dpy(), a.colormap, c.cube));
            EXPECT_EQ(r.program.err(), "");
        } else {
            // Refused as a cube that does not fit: nothing created or written.
            EXPECT_EQ(raw_best_map(x), before);
            EXPECT_EQ(a.colormap, DefaultColormap(x.dpy(), 0));
            char id[32];
            snprintf(id, sizeof id, "0x%lx", c.visual_class < 0 || c.fields == 8 ? default_visual(x) : visual);
            EXPECT_EQ(r.program.err(), "velmo-stdmap: the standard colormap's visual " + std::string(id) +
                                           " has no writable colormap at the default depth.\n");
        }
        press_key(x, r);
        EXPECT_EQ(r.program.wait_exit(), 1);
        EXPECT_EQ(r.program.out(), "");
        EXPECT_EQ(raw_best_map(x), before);
    }
}

TEST(StdmapLifecycle, WithoutTheFontThePublishedColormapStaysAlive)
{
    XServer x({.font_path = "built-ins"});
    const RawProperty before = write_raw_best_map(x, items_of({to_create(default_visual(x)), peers_record(x)}));
    Program p({.path = stdmap, .display = x.name(), .argv0 = "velmo-stdmap"});
    EXPECT_EQ(p.wait_exit(), 255);
    EXPECT_EQ(p.err(), "Velmo: Cannot open 9x15 font\n");
    EXPECT_EQ(best_map_broken(x, before), "");
    const Records now = read_best_map(x);
    ASSERT_EQ(now.size(), 2u);
    EXPECT_TRUE(holds_the_cube(x.dpy(), now[0].colormap));
    EXPECT_EQ(other_records(raw_best_map(x)), other_records(before));
}
