// velmo-stdmap against a real X server, with RGB_BEST_MAP written on the root
// by the test or by a real peer.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

#include <X11/Xatom.h>
#include <X11/keysym.h>

#include "stdmap_fixture.h"
#include "harness.h"

using namespace vt;

namespace {

// The line the program prints when a record names a colormap or visual but cannot be used as
// given; cases compare it against the program's pending lines, without a trailing newline.
const std::string missing_data = "velmo-stdmap: Standard colormap property is set but is missing data.";

// What the window shows: its visual and colormap, the background in the
// corner and the other pixels drawn (none where the drawing colour is the
// background's).
struct Seen {
    VisualID visual;
    Colormap colormap;
    unsigned long background;
    // Every distinct pixel value in the window's image except the background, so a window whose
    // drawing colour equals its background shows an empty set here.
    std::set<unsigned long> drawn;
};

// Reads the window's attributes and a full image of it; the background is whatever pixel sits at
// (0, 0), and drawn is the set of all image pixels with that value removed.
Seen look(Display *dpy, Window w)
{
    const XWindowAttributes a = attributes(dpy, w);
    const Image image = get_image(dpy, w);
    Seen seen{XVisualIDFromVisual(a.visual), a.colormap, image.at(0, 0), {}};
    seen.drawn.insert(image.pixels.begin(), image.pixels.end());
    seen.drawn.erase(seen.background);
    return seen;
}

// Ends the program with a key; returns once the server has let its window
// go, so the next run's window is not mistaken for it.
void end_with_key(const XServer &x, Running &r, std::string_view err = "")
{
    // The pointer is moved into the window first so that the key event is delivered to the
    // program's window rather than wherever the pointer was.
    move_into(x.dpy(), r.window, 10, 10);
    key(x.dpy(), XK_q);
    EXPECT_EQ(r.program.wait_exit(), 1);
    EXPECT_EQ(r.program.err(), err);
    // Without this wait a lingering window of this run could be found by the next start() and
    // taken for the new program's window.
    wait_until([&] { return !find_window(x.dpy(), "Velmo Window Program"); }, "the window outlived the program");
}

// The expected drawn set for a background and foreground pixel: with the maxima-of-0 record both
// are 5, so nothing distinguishable is drawn and the set is empty.
std::set<unsigned long> drawn_in(unsigned long background, unsigned long foreground)
{
    return background == foreground ? std::set<unsigned long>{} : std::set<unsigned long>{foreground};
}

// Keeps the top 8 bits of each 16-bit channel, so colours compare equal despite low-bit rounding
// by the server; for example 65535 becomes 255 and 21845 becomes 85.
Rgb kept(Rgb c)
{
    return {static_cast<unsigned short>(c.red >> 8), static_cast<unsigned short>(c.green >> 8),
            static_cast<unsigned short>(c.blue >> 8)};
}

// A record of the screen's depth-32 TrueColor visual, with a colormap of it.
XStandardColormap depth32_record(const XServer &x)
{
    XVisualInfo deep;
    EXPECT_TRUE(XMatchVisualInfo(x.dpy(), 0, 32, TrueColor, &deep));
    // Each primary gets its own byte of the pixel: red in bits 16 to 23, green in 8 to 15, blue in
    // 0 to 7, each with 256 levels.
    XStandardColormap m = record(255, 0x10000, 255, 0x100, 255, 1);
    m.colormap = XCreateColormap(x.dpy(), x.root(), deep.visual, AllocNone);
    m.visualid = deep.visualid;
    return m;
}

}  // namespace

TEST(StdmapCases, WithoutThePropertyWritableCellsInTheDefaultColormap)
{
    XServer x;
    Running r = start(x);
    // Lines are consumed in order, so the missing-property notice must come before the cell
    // allocation line.
    EXPECT_EQ(r.program.next_line(), "velmo-stdmap: RGB_BEST_MAP property not set.");
    EXPECT_EQ(r.program.next_line(), "velmo: allocated 3 read/write color cells");
    const Seen seen = look(x.dpy(), r.window);
    const Colormap cmap = DefaultColormap(x.dpy(), 0);
    EXPECT_EQ(seen.colormap, cmap);
    ASSERT_EQ(seen.drawn.size(), 1u);
    // Colours are compared through kept() because the server's stored value for a named colour may
    // differ from the lookup in its low bits.
    EXPECT_EQ(kept(query_color(x.dpy(), cmap, seen.background)), kept(lookup_color(x.dpy(), cmap, "Yellow")));
    EXPECT_EQ(kept(query_color(x.dpy(), cmap, *seen.drawn.begin())), kept(lookup_color(x.dpy(), cmap, "Green")));
    end_with_key(x, r);

    // Where the default colormap has no writable cells the fallback says so.
    XServer x24({.depth = 24});
    // On this 24-bit server the default colormap offers no writable cells, so the fallback fails
    // at start-up and the window never appears; hence a plain Program instead of start().
    Program p({.path = stdmap, .display = x24.name(), .argv0 = "velmo-stdmap"});
    EXPECT_EQ(p.wait_exit(), 255);
    EXPECT_EQ(p.err(), "velmo: cannot allocate 3 read/write color cells in the default colormap\n");
}

TEST(StdmapCases, EachRecordGivesItsLineColormapAndPixels)
{
    XServer x;
    const Colormap mine = XCreateColormap(x.dpy(), x.root(), DefaultVisual(x.dpy(), 0), AllocNone);
    const Colormap default_cmap = DefaultColormap(x.dpy(), 0);
    // A marker compared against window_colormap, never passed to the server; it selects the branch
    // where the window must use a fresh colormap that the program published.
    constexpr Colormap created = 1;  // a colormap the program made
    struct Case {
        const char *what;
        Colormap colormap;
        unsigned long red_max;
        VisualID visualid;
        std::vector<std::string> lines;
        Colormap window_colormap;
        unsigned long background, foreground;
    } cases[] = {
        {"b: colormap, no red_max", mine, 0, 0, {missing_data}, mine, 0, 0},
        {"c: complete", mine, 3, 0, {}, mine, 63, 6},
        {"d: neither colormap nor visual", None, 3, 0, {missing_data}, default_cmap, 0, 0},
        {"e: visual, no colormap", None, 3, default_visual(x), {}, created, 63, 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        XStandardColormap best = cube4();
        // Only these three fields vary per case; the rest stay cube4(), so a complete record has
        // white at 0 + 3*1 + 3*4 + 3*16 = 63 and the drawing pixel 3*4/2 = 6.
        best.colormap = c.colormap, best.red_max = c.red_max, best.visualid = c.visualid;
        write_best_map(x, {best});

        Running r = start(x);
        EXPECT_EQ(r.program.pending_lines(), c.lines);
        const Seen seen = look(x.dpy(), r.window);
        EXPECT_EQ(seen.visual, default_visual(x));
        const Records now = read_best_map(x);
        ASSERT_EQ(now.size(), 1u);
        // A created colormap must be neither the default nor the test's own, and must appear in
        // the property; in the other cases the record must come back exactly as written.
        if (c.window_colormap == created) {
            EXPECT_NE(seen.colormap, default_cmap);
            EXPECT_NE(seen.colormap, mine);
            EXPECT_EQ(now[0].colormap, seen.colormap);  // published
        } else {
            EXPECT_EQ(seen.colormap, c.window_colormap);
            EXPECT_TRUE(same(now[0], best));  // left alone
        }
        EXPECT_EQ(seen.background, c.background);
        EXPECT_EQ(seen.drawn, drawn_in(c.background, c.foreground));
        end_with_key(x, r);
    }
}

TEST(StdmapCreate, FillsTheCubeAndReplacesOnlyTheFirstRecord)
{
    XServer x;
    XStandardColormap first = cube4(10);
    first.visualid = default_visual(x);
    XStandardColormap second = record(1, 1, 1, 2, 1, 4, 100);
    second.visualid = default_visual(x);
    write_best_map(x, {first, second});

    Running r = start(x);
    EXPECT_EQ(r.program.pending_lines(), std::vector<std::string>{});
    const Seen seen = look(x.dpy(), r.window);
    // With base 10, white is 10 + 63 = 73 and the drawing pixel 10 + 6 = 16.
    EXPECT_EQ(seen.background, 73u);
    EXPECT_EQ(seen.drawn, std::set<unsigned long>{16});

    // The record comes back naming the new colormap, the rest as read.
    const Records published = read_best_map(x);
    ASSERT_EQ(published.size(), 2u);
    XStandardColormap expected = first;
    // The published first record names the new colormap twice, as colormap and as killid; all
    // other fields stay as read.
    expected.colormap = expected.killid = seen.colormap;
    EXPECT_TRUE(same(published[0], expected));
    EXPECT_TRUE(same(published[1], second));

    // The cube from pixel 10 on; below it what any new colormap holds.
    std::vector<unsigned long> pixels(74);
    for (unsigned long p = 0; p < pixels.size(); p++)
        pixels[p] = p;
    const auto colors = query_colors(x.dpy(), seen.colormap, pixels);
    // A colormap with every cell allocated but never stored gives the server's initial contents,
    // the baseline for pixels 0 to 9 that lie below the cube.
    const Colormap fresh = XCreateColormap(x.dpy(), x.root(), DefaultVisual(x.dpy(), 0), AllocAll);
    const auto untouched = query_colors(x.dpy(), fresh, {pixels.begin(), pixels.begin() + 10});
    for (unsigned long p = 0; p < 10; p++)
        EXPECT_EQ(colors[p], untouched[p]) << p;
    for (unsigned long p = 10; p < 74; p++) {
        const unsigned i = unsigned(p - 10);
        // Pixel p maps to index i = p - 10 with red fastest: red i % 4, green i / 4 % 4, blue i /
        // 16; pixel 31 gives i = 21, so red, green and blue are all 1, i.e. 21845 each.
        const Rgb want{static_cast<unsigned short>(i % 4 * 65535 / 3),
                       static_cast<unsigned short>(i / 4 % 4 * 65535 / 3),
                       static_cast<unsigned short>(i / 16 * 65535 / 3)};
        EXPECT_EQ(kept(colors[p]), kept(want)) << p;
    }

    // At the end both records are back as they were written.
    end_with_key(x, r);
    const Records after = read_best_map(x);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_TRUE(same(after[0], first));
    EXPECT_TRUE(same(after[1], second));
}

TEST(StdmapCreate, EveryPixelOfThePublishedRecordHoldsItsColour)
{
    struct Case {
        const char *what;
        ServerOptions server;
        XStandardColormap layout;
        // Null when the program should make and publish the map; otherwise the exact stderr text,
        // with the property, the colormap and a background of 0 checked instead.
        const char *refusal;  // on stderr, when nothing is made
    } cases[] = {
        {"red fastest", {}, cube4(10), nullptr},
        {"blue fastest, as xstdcmap lays out an 8-bit map", {}, record(7, 32, 7, 4, 3, 1), nullptr},
        {"gaps between the multipliers", {}, record(3, 2, 3, 10, 1, 50, 3), nullptr},
        {"DirectColor, each primary in its own field", {.depth = 24, .default_class = DirectColor},
         record(7, 0x10000, 7, 0x100, 3, 1, 0x102030), nullptr},
        // 256 cells, red fastest, but the gaps name pixels up to 503.
        {"gaps past the colormap's end", {}, record(7, 1, 7, 16, 3, 128),
         "velmo-stdmap: the standard colormap's color cube does not fit in its visual's 256 colormap entries.\n"},
        {"a multiplier of 0", {}, record(3, 0, 3, 4, 3, 16),
         "velmo-stdmap: the standard colormap's multipliers give two colors one pixel.\n"},
        // Every step in the blue field: red and green would never change.
        {"DirectColor, red fastest", {.depth = 24, .default_class = DirectColor}, cube4(),
         "velmo-stdmap: the standard colormap's color cube does not fit the fields of its DirectColor "
         "visual's pixels.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        XServer x(c.server);
        XStandardColormap best = c.layout;
        best.visualid = default_visual(x);
        const RawProperty before = write_raw_best_map(x, items_of({best}));
        Running r = start(x);
        const Seen seen = look(x.dpy(), r.window);
        if (c.refusal) {
            EXPECT_EQ(raw_best_map(x), before);
            EXPECT_EQ(seen.colormap, DefaultColormap(x.dpy(), 0));
            EXPECT_EQ(seen.background, 0u);
            end_with_key(x, r, c.refusal);
            continue;
        }
        const Records published = read_best_map(x);
        ASSERT_EQ(published.size(), 1u);
        const XStandardColormap &m = published[0];
        ASSERT_NE(m.colormap, None) << r.program.err();
        EXPECT_EQ(m.colormap, seen.colormap);

        std::vector<unsigned long> pixels;
        std::vector<Rgb> claimed;
        // Walks the whole cube, blue outermost and red innermost, pairing each pixel the record
        // names with the colour the cube claims for it.
        for (unsigned long b = 0; b <= m.blue_max; b++)
            for (unsigned long g = 0; g <= m.green_max; g++)
                for (unsigned long r = 0; r <= m.red_max; r++) {
                    pixels.push_back(m.base_pixel + r * m.red_mult + g * m.green_mult + b * m.blue_mult);
                    const auto step = [](unsigned long i, unsigned long max) {
                        // Level i of max maps linearly onto 0..65535; with max 3, level 1 gives
                        // 21845 and level 3 gives 65535.
                        return static_cast<unsigned short>(i * 65535 / max);
                    };
                    claimed.push_back({step(r, m.red_max), step(g, m.green_max), step(b, m.blue_max)});
                }
        const std::vector<Rgb> held = query_colors(x.dpy(), m.colormap, pixels);
        size_t wrong = 0;
        // Mismatches are counted rather than reported one by one, so a broken layout yields one
        // failure with a total instead of hundreds.
        for (size_t i = 0; i < pixels.size(); i++)
            wrong += kept(held[i]) != kept(claimed[i]);
        EXPECT_EQ(wrong, 0u) << "of " << pixels.size() << " pixels";
        // The window's white corner among them.
        EXPECT_EQ(kept(query_color(x.dpy(), m.colormap, seen.background)), (Rgb{255, 255, 255}));
        end_with_key(x, r);
    }
}

TEST(StdmapCreate, TwoRunsInARowBothWork)
{
    // The colormap goes with the connection that made it; the record that
    // named it must go first, or the next reader gets a dead colormap.
    XServer x;
    XStandardColormap best = cube4();
    best.visualid = default_visual(x);
    write_best_map(x, {best});
    for (int run = 1; run <= 2; run++) {
        SCOPED_TRACE("run " + std::to_string(run));
        Running r = start(x);
        const Seen seen = look(x.dpy(), r.window);
        EXPECT_EQ(read_best_map(x).at(0).colormap, seen.colormap);
        // The default cube4 layout at base 0 puts white at pixel 63 on both runs.
        EXPECT_EQ(seen.background, 63u);
        end_with_key(x, r);
        // After the end the record is put back as written, with colormap None, so the second run
        // creates again instead of reading a colormap that died with the first run's connection.
        EXPECT_EQ(read_best_map(x).at(0).colormap, None);
    }
}

TEST(StdmapCreate, OddRecords)
{
    XServer x;
    const Colormap default_cmap = DefaultColormap(x.dpy(), 0);
    // 0x7777 stands for a visual id the server does not offer, per the first case's label; ours is
    // the screen's default visual.
    const VisualID none = 0x7777, ours = default_visual(x);
    struct Case {
        const char *what;
        XStandardColormap record;
        VisualID visualid;
        bool created;  // else the window stays in the default colormap
        unsigned long background, foreground;
    } cases[] = {
        {"visualid naming no visual", cube4(), none, true, 63, 6},
        {"maxima of 0", record(0, 1, 0, 1, 0, 1, 5), ours, true, 5, 5},
        {"base_pixel 10", cube4(10), ours, true, 73, 16},
        // Refused, with a line on stderr: nothing created, nothing stored.
        {"cube past the colormap's end", cube4(250), ours, false, 0, 0},
        {"red_max 2^32-1", record(0xffffffff, 1, 0, 1, 0, 1), ours, false, 0, 0},
    };
    // Taken by value because the case's record gets its visualid filled in before being written.
    for (auto c : cases) {
        SCOPED_TRACE(c.what);
        c.record.visualid = c.visualid;
        write_best_map(x, {c.record});
        Running r = start(x);
        const Seen seen = look(x.dpy(), r.window);
        EXPECT_EQ(seen.visual, ours);
        EXPECT_EQ(seen.colormap != default_cmap, c.created);
        // A refused record is never replaced, so its colormap field keeps the None it was written
        // with.
        EXPECT_EQ(read_best_map(x).at(0).colormap, c.created ? seen.colormap : None);
        EXPECT_EQ(seen.background, c.background);
        EXPECT_EQ(seen.drawn, drawn_in(c.background, c.foreground));
        end_with_key(x, r,
                     c.created ? "" : "velmo-stdmap: the standard colormap's color cube does not fit in "
                                      "its visual's 256 colormap entries.\n");
        EXPECT_EQ(r.program.out(), "");
    }
}

TEST(StdmapCreate, PublishesTheVisualItCreatedFor)
{
    // A record naming the GrayScale visual of a PseudoColor screen: the
    // published record keeps naming it, so a second reader shares the new
    // colormap in a window of that visual.
    XServer x;
    XVisualInfo grey;
    ASSERT_TRUE(XMatchVisualInfo(x.dpy(), 0, 8, GrayScale, &grey));
    XStandardColormap best = cube4();
    best.visualid = grey.visualid;
    write_best_map(x, {best});

    Running creator = start(x);
    const Seen made = look(x.dpy(), creator.window);
    EXPECT_EQ(made.visual, grey.visualid);
    const Records published = read_best_map(x);
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].visualid, grey.visualid);
    EXPECT_EQ(published[0].colormap, made.colormap);

    Program reader({.path = stdmap, .display = x.name(), .argv0 = "velmo-stdmap"});
    // The reader runs with no start() helper, so both windows are polled for until there are two,
    // the reader exits, or 10 seconds pass.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::vector<Window> windows;
    while ((windows = find_windows(x.dpy(), "Velmo Window Program")).size() < 2 &&
           std::chrono::steady_clock::now() < deadline && reader.running())
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(windows.size(), 2u) << reader.err();
    // find_windows gives no order; the shared window is whichever is not the creator's.
    const Window shared = windows[0] == creator.window ? windows[1] : windows[0];
    reader.settle(x.dpy());
    const XWindowAttributes a = attributes(x.dpy(), shared);
    EXPECT_EQ(XVisualIDFromVisual(a.visual), grey.visualid);
    EXPECT_EQ(a.colormap, made.colormap);
    EXPECT_EQ(reader.err(), "");
    // The reader is still up: sharing the published colormap did not end it.
    EXPECT_TRUE(reader.running());
}

TEST(StdmapShare, ColormapOfAnotherVisualGetsAWindowOfThatVisual)
{
    XServer x;
    XVisualInfo direct;
    ASSERT_TRUE(XMatchVisualInfo(x.dpy(), 0, 8, DirectColor, &direct));
    // A DirectColor visual distinct from the default is needed, or the window's visual would not
    // show that the record's visual was used.
    ASSERT_NE(direct.visualid, default_visual(x));
    XStandardColormap best = cube4();
    best.colormap = XCreateColormap(x.dpy(), x.root(), direct.visual, AllocNone);
    best.visualid = direct.visualid;
    write_best_map(x, {best});

    Running r = start(x);
    const Seen seen = look(x.dpy(), r.window);
    EXPECT_EQ(seen.visual, direct.visualid);
    EXPECT_EQ(seen.colormap, best.colormap);
    EXPECT_EQ(seen.background, 63u);
    EXPECT_EQ(geometry(x.dpy(), r.window).border, 4u);
    end_with_key(x, r);
}

TEST(StdmapShare, ARecordItCannotUseGetsALineAndTheMissingDataPath)
{
    constexpr Colormap dead = 0x7777;
    struct Case {
        const char *what;
        unsigned depth;
        std::function<XStandardColormap(const XServer &)> record;
        std::vector<std::string> lines;
        // In err, %v becomes the record's visual id in hex, and the text is prefixed with the
        // colormap line built in the loop.
        std::string err;  // %v: the record's visual
    } cases[] = {
        {"a colormap that does not exist", 8,
         [](const XServer &) {
             XStandardColormap m = cube4();
             m.colormap = dead;
             return m;
         },
         {}, "velmo-stdmap: the standard colormap 0x7777 does not exist.\n"},
        {"no red_max, and a colormap that does not exist", 8,
         [](const XServer &) {
             XStandardColormap m = cube4();
             m.colormap = dead, m.red_max = 0;
             return m;
         },
         {missing_data}, "velmo-stdmap: the standard colormap 0x7777 does not exist.\n"},
        {"a depth-32 visual and its colormap on a 24-bit screen", 24, depth32_record,
         {}, "does not take a window of visual %v at depth 24.\n"},
        {"a colormap of a depth-32 visual, named with the default visual", 24,
         [](const XServer &x) {
             XStandardColormap m = depth32_record(x);
             m.visualid = default_visual(x);
             return m;
         },
         {}, "does not take a window of visual %v at depth 24.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        XServer x({.depth = c.depth});
        const XStandardColormap m = c.record(x);
        const RawProperty before = write_raw_best_map(x, items_of({m}));
        Running r = start(x);
        EXPECT_EQ(r.program.pending_lines(), c.lines);
        const Seen seen = look(x.dpy(), r.window);
        EXPECT_EQ(seen.visual, default_visual(x));
        EXPECT_EQ(seen.colormap, DefaultColormap(x.dpy(), 0));
        EXPECT_EQ(seen.background, 0u);
        EXPECT_EQ(seen.drawn, std::set<unsigned long>{});
        // A record the program cannot use is left untouched, both while it runs and after it ends.
        EXPECT_EQ(raw_best_map(x), before);

        std::string err = c.err;
        if (const size_t at = err.find("%v"); at != std::string::npos) {
            char prefix[96];
            snprintf(prefix, sizeof prefix, "velmo-stdmap: the standard colormap 0x%lx ", m.colormap);
            char visual[32];
            snprintf(visual, sizeof visual, "0x%lx", m.visualid);
            // For the depth-32 record this builds "velmo-stdmap: the standard colormap 0x... does
            // not take a window of visual 0x... at depth 24.".
            err = prefix + err.replace(at, 2, visual);
        }
        end_with_key(x, r, err);
        EXPECT_EQ(raw_best_map(x), before);
    }
}

TEST(StdmapPeer, SharesTheMapXstdcmapPublishes)
{
    for (const unsigned depth : {8u, 24u}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        XServer x({.depth = depth});
        // A real peer publishes the best map; the program must then share it instead of making its
        // own.
        Program peer({.path = "xstdcmap", .args = {"-best"}, .display = x.name()});
        ASSERT_EQ(peer.wait_exit(), 0) << peer.err();
        const Records records = read_best_map(x);
        ASSERT_EQ(records.size(), 1u);
        const XStandardColormap &best = records[0];
        ASSERT_NE(best.colormap, None);

        XVisualInfo vtemplate{};
        vtemplate.visualid = best.visualid;
        int n = 0;
        XVisualInfo *info = XGetVisualInfo(x.dpy(), VisualIDMask, &vtemplate, &n);
        ASSERT_EQ(n, 1);
        const int visual_class = info->c_class;
        XFree(info);
        if (depth == 8) {
            EXPECT_TRUE(same(best, [&] {
                XStandardColormap m = record(7, 32, 7, 4, 3, 1);
                // On the 8-bit screen the peer's layout is blue fastest with the base at 0, and
                // its killid is expected to be 1.
                m.colormap = best.colormap, m.visualid = best.visualid, m.killid = 1;
                return m;
            }()));
            EXPECT_EQ(visual_class, PseudoColor);
        } else {
            EXPECT_EQ(visual_class, DirectColor);
            EXPECT_NE(best.visualid, default_visual(x));
        }

        Running r = start(x);
        EXPECT_EQ(r.program.pending_lines(), std::vector<std::string>{});
        const Seen seen = look(x.dpy(), r.window);
        EXPECT_EQ(seen.colormap, best.colormap);
        EXPECT_EQ(seen.visual, best.visualid);
        const unsigned long white = best.base_pixel + best.red_max * best.red_mult +
                                    best.green_max * best.green_mult + best.blue_max * best.blue_mult;
        // For the 8-bit layout white is 7*32 + 7*4 + 3*1 = 255.
        EXPECT_EQ(seen.background, white);
        // The drawing pixel is half-strength green above the base: 7*4/2 = 14 on the 8-bit layout,
        // using integer division.
        EXPECT_EQ(seen.drawn, std::set<unsigned long>{best.green_max * best.green_mult / 2 + best.base_pixel});
        EXPECT_EQ(kept(query_color(x.dpy(), best.colormap, white)), (Rgb{255, 255, 255}));
        end_with_key(x, r);
        // Sharing a peer's map leaves its record exactly as published after the program ends.
        EXPECT_TRUE(same(read_best_map(x).at(0), best));
    }
}
