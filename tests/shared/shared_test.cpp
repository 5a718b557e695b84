// velmo-shared against a real X server: what it prints, what its window
// shows, how it follows resizes and exposures, and how it ends.
#include <gtest/gtest.h>

#include <csignal>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <X11/keysym.h>

#include "harness.h"

using namespace vt;

namespace {

// The program under test and the title its window is found by.
const std::string shared = program_path("velmo-shared");
constexpr const char *window_name = "Velmo Window Program";

// A started program together with its top window, as start returns them.
struct Running {
    Program program;
    Window window;
};

// Starts velmo-shared on the given display, or on the server's own when none is given, so a
// recorder's display can be passed in to log the requests; it returns once the window exists and
// the program has caught up.
Running start(const XServer &x, std::string display = "")
{
    Program p({.path = shared, .display = display.empty() ? x.name() : display, .argv0 = "velmo-shared"});
    const Window w = wait_for_window(x.dpy(), window_name);
    p.settle(x.dpy());
    return {std::move(p), w};
}

// The pixel of a named colour as a read-only cell of the default colormap:
// the cell the program shares when it allocated the same colour.
unsigned long shared_cell(Display *dpy, const char *name)
{
    XColor screen, exact;
    // Read-only cells of the same colour are shared, so this pixel is the one the program got for
    // the same name.
    if (!XAllocNamedColor(dpy, DefaultColormap(dpy, DefaultScreen(dpy)), name, &screen, &exact))
        throw std::runtime_error(std::string("cannot allocate ") + name);
    return screen.pixel;
}

// The lines printed when each of the three colours is allocated exactly, ending with the count
// line that the tests wait for.
const std::vector<std::string> exact_allocation = {
    "allocating Red",
    "The RGB values from the database are 65535, 0, 0",
    "The RGB values actually allocated are 65535, 0, 0",
    "allocating Yellow",
    "The RGB values from the database are 65535, 65535, 0",
    "The RGB values actually allocated are 65535, 65535, 0",
    "allocating Green",
    "The RGB values from the database are 0, 65535, 0",
    "The RGB values actually allocated are 0, 65535, 0",
    "velmo-shared: allocated 3 read-only color cells",
};

// Appends b to a copy of a and returns that copy.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// In every case of ExactLinesForEachKindOfScreen these come first, in this order, before the
// allocation lines.
const std::string found_direct = "velmo-shared: found a DirectColor class visual at default_depth.";
const std::vector<std::string> notice = {
    "velmo-shared: PseudoColor visual at default depth is not default visual!",
    "Continuing anyway..."};

// The worked example: a 426 x 256 window on a 960 x 720 depth-8 screen. Its
// dashed rectangle's outline, and how far its 6-pixel line with round caps
// reaches from it.
constexpr int rect_left = 54, rect_top = 64, rect_right = 54 + 319, rect_bottom = 64 + 128;
// A margin of 4 pixels either side of the outline covers the 6-pixel line, 3 on each side, with
// one to spare.
constexpr int line_reach = 4;

// True when (x, y) lies within line_reach of one of the four edges, inside that edge's span
// widened by line_reach; for example (200, 61) is 3 rows from the top edge and counts, while (200,
// 100) does not.
bool near_outline(int x, int y)
{
    const bool across = x >= rect_left - line_reach && x <= rect_right + line_reach;
    const bool down = y >= rect_top - line_reach && y <= rect_bottom + line_reach;
    return (across && (std::abs(y - rect_top) <= line_reach || std::abs(y - rect_bottom) <= line_reach)) ||
           (down && (std::abs(x - rect_left) <= line_reach || std::abs(x - rect_right) <= line_reach));
}

// Draws on a pixmap, with a plain GC of the test's own, the worked example's
// texts: what the window must show away from the rectangle's outline.
Image texts_426x256(Display *dpy, Window w, unsigned long background, unsigned long foreground)
{
    // Depth 8 and 426 x 256, as in the worked example, so the pixmap's pixels compare one for one
    // with the window's.
    const Pixmap pm = XCreatePixmap(dpy, w, 426, 256, 8);
    GC gc = XCreateGC(dpy, pm, 0, nullptr);
    // The background is filled first, so every pixel no text covers holds the background pixel.
    XSetForeground(dpy, gc, background);
    XFillRectangle(dpy, pm, gc, 0, 0, 426, 256);
    // The same 9x15 font the program fails without.
    XFontStruct *font = XLoadQueryFont(dpy, "9x15");
    XSetFont(dpy, gc, font->fid);
    XSetForeground(dpy, gc, foreground);
    const struct {
        int x, y;
        const char *s;
    } texts[] = {{78, 20, "Hi! I'm a window, who are you?"},
                 {55, 221, "To terminate program; Press any key"},
                 {73, 241, "or button while in this window."},
                 {106, 110, "Screen Dimensions:"},
                 {106, 125, " Height - 720 pixels"},
                 {106, 140, " Width  - 960 pixels"},
                 {106, 155, " Depth  - 8 plane(s)"}};
    // The positions are the baselines the program's PolyText8 requests carry in the worked
    // example.
    for (const auto &t : texts)
        XDrawString(dpy, pm, gc, t.x, t.y, t.s, int(strlen(t.s)));
    // The image is read before the pixmap, GC and font are freed.
    Image image = get_image(dpy, pm);
    XFreeFont(dpy, font);
    XFreeGC(dpy, gc);
    XFreePixmap(dpy, pm);
    return image;
}

}  // namespace

// The window takes a third of the screen's width and a quarter of its height, placed a third of
// the way in, all rounded down: on 640 x 479 that is 213, 159, 213 and 479 / 4 = 119.
TEST(SharedStartup, GeometryAndBorderFollowTheScreen)
{
    struct Case {
        unsigned w, h;
        Geometry expected;
    };
    for (const Case c : {Case{960, 720, {320, 240, 320, 180, 4}}, Case{640, 479, {213, 159, 213, 119, 4}}}) {
        XServer x({.width = c.w, .height = c.h});
        Program p({.path = shared, .display = x.name()});
        const Window w = wait_for_window(x.dpy(), window_name);
        const Geometry g = geometry(x.dpy(), w);
        EXPECT_EQ(g.x, c.expected.x) << c.w << "x" << c.h;
        EXPECT_EQ(g.y, c.expected.y) << c.w << "x" << c.h;
        EXPECT_EQ(g.width, c.expected.width) << c.w << "x" << c.h;
        EXPECT_EQ(g.height, c.expected.height) << c.w << "x" << c.h;
        EXPECT_EQ(g.border, 4u);
    }
}

TEST(SharedStartup, TellsTheWindowManagerItsNamesIconCommandAndHints)
{
    XServer x({.width = 800, .height = 600});
    // argv0 and the arguments, one of them with a space, must come back as WM_COMMAND's elements
    // unchanged.
    Program p({.path = shared, .args = {"one", "two words"}, .display = x.name(), .argv0 = "velmo-shared"});
    const Window w = wait_for_window(x.dpy(), window_name);
    EXPECT_EQ(wm_icon_name(x.dpy(), w), "velmora");
    EXPECT_EQ(wm_command(x.dpy(), w), (std::vector<std::string>{"velmo-shared", "one", "two words"}));

    // Same arithmetic for 800 x 600: position 266, 200 and size 266 x 150, with a minimum of 350 x
    // 250.
    const XSizeHints hints = wm_normal_hints(x.dpy(), w);
    EXPECT_EQ(hints.flags, PPosition | PSize | PMinSize);
    EXPECT_EQ(hints.x, 266);
    EXPECT_EQ(hints.y, 200);
    EXPECT_EQ(hints.width, 266);
    EXPECT_EQ(hints.height, 150);
    EXPECT_EQ(hints.min_width, 350);
    EXPECT_EQ(hints.min_height, 250);

    // The icon is a 40 x 40 bitmap holding both bit values, so it is not blank.
    const Pixmap icon = wm_icon_pixmap(x.dpy(), w);
    ASSERT_NE(icon, None);
    Window root;
    int ix, iy;
    unsigned iw, ih, ib, depth;
    XGetGeometry(x.dpy(), icon, &root, &ix, &iy, &iw, &ih, &ib, &depth);
    EXPECT_EQ(iw, 40u);
    EXPECT_EQ(ih, 40u);
    EXPECT_EQ(depth, 1u);
    const Image bits = get_image(x.dpy(), icon);
    EXPECT_GT(bits.count(1), 0u);
    EXPECT_GT(bits.count(0), 0u);
}

TEST(SharedStartup, ShowsTheSharedCellsAsBorderBackgroundAndDrawing)
{
    XServer x;
    auto [p, w] = start(x);
    const unsigned long red = shared_cell(x.dpy(), "Red"), yellow = shared_cell(x.dpy(), "Yellow"),
                        green = shared_cell(x.dpy(), "Green");
    // The window holds only the shared Yellow and Green cells; Red shows only as the border.
    const Image image = get_image(x.dpy(), w);
    EXPECT_EQ(image.at(0, 0), yellow);
    EXPECT_EQ(border_pixel_of(x.dpy(), w), red);
    // Over 1000 Green pixels shows the drawing is present, not just the background.
    EXPECT_GT(image.count(green), 1000u);
    EXPECT_EQ(image.count(yellow) + image.count(green), image.pixels.size());
    EXPECT_EQ(p.err(), "");
}

TEST(SharedNarration, ExactLinesForEachKindOfScreen)
{
    struct Case {
        const char *what;
        ServerOptions server;
        std::vector<std::string> lines;
    } cases[] = {
        // Depth 8 offers DirectColor above the PseudoColor default.
        {"depth 8, PseudoColor default", {}, concat(concat({found_direct}, notice), exact_allocation)},
        {"depth 24, TrueColor default", {.depth = 24}, concat(concat({found_direct}, notice), exact_allocation)},
        // A read-only StaticColor default: the primaries are exact in its 3-3-2 bits.
        {"depth 8, StaticColor default", {.default_class = StaticColor},
         concat(concat({found_direct}, notice), exact_allocation)},
        {"depth 16, TrueColor default", {.depth = 16}, concat(concat({found_direct}, notice), exact_allocation)},
    };
    // Every screen kind here prints the same lines, from the DirectColor notice to the exact
    // allocation of all three colours.
    for (const auto &c : cases) {
        XServer x(c.server);
        Program p({.path = shared, .display = x.name(), .argv0 = "velmo-shared"});
        // Line-buffered: every line arrives while the program still runs.
        EXPECT_EQ(p.lines_until("velmo-shared: allocated 3 read-only color cells"), c.lines) << c.what;
        wait_for_window(x.dpy(), window_name);
        // The program keeps running after its narration, until a key or button ends it.
        EXPECT_TRUE(p.running());
        EXPECT_EQ(p.err(), "") << c.what;
    }
}

TEST(SharedNarration, GrayScaleDefaultGetsGreyCells)
{
    // The search still finds DirectColor; the cells come from the grey map.
    XServer x({.default_class = GrayScale});
    Program p({.path = shared, .display = x.name(), .argv0 = "velmo-shared"});
    const auto lines = p.lines_until("velmo-shared: allocated 3 read-only color cells");
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[0], found_direct);
    EXPECT_EQ(lines[4], "The RGB values from the database are 65535, 0, 0");
    for (size_t i : {5u, 8u, 11u}) {
        int r, g, b;
        ASSERT_EQ(sscanf(lines[i].c_str(), "The RGB values actually allocated are %d, %d, %d", &r, &g, &b), 3)
            << lines[i];
        EXPECT_TRUE(r == g && g == b) << lines[i];
    }
}

TEST(SharedContents, WorkedExampleByRequestsAndByPixels)
{
    XServer x;
    Recorder rec(x);
    auto [p, w] = start(x, rec.name());
    // The resize makes the program redraw at the worked example's size.
    resize(x.dpy(), w, 426, 256);
    p.settle(x.dpy());
    rec.settle();

    // Walking backwards keeps the last eight text and rectangle requests, the latest redraw, in
    // order; the 14 characters of gc= and its id are cut off, since the GC id differs from run to
    // run.
    const auto after = rec.requests_after("MapWindow");
    std::vector<std::string> drawn;
    // The last redraw, at 426 x 256.
    for (auto it = after.rbegin(); it != after.rend() && drawn.size() < 8; ++it)
        if (it->name == "PolyText8" || it->name == "PolyRectangle")
            drawn.insert(drawn.begin(), it->name + " " + it->fields.substr(it->fields.find("gc=") + 14));
    EXPECT_EQ(drawn, (std::vector<std::string>{
                         "PolyText8 x=78 y=20 texts={delta=0 s='Hi! I'm a window, who are you?'};",
                         "PolyText8 x=55 y=221 texts={delta=0 s='To terminate program; Press any key'},{};",
                         "PolyText8 x=73 y=241 texts={delta=0 s='or button while in this window.'},{};",
                         "PolyText8 x=106 y=110 texts={delta=0 s='Screen Dimensions:'};",
                         "PolyText8 x=106 y=125 texts={delta=0 s=' Height - 720 pixels'};",
                         "PolyText8 x=106 y=140 texts={delta=0 s=' Width  - 960 pixels'};",
                         "PolyText8 x=106 y=155 texts={delta=0 s=' Depth  - 8 plane(s)'};",
                         "PolyRectangle rectangles={x=54 y=64 w=319 h=128};"}));
    // The GC: 6 wide, 12 on 24 off, rounded.
    bool dashed = false, thick = false;
    // 0x0c and 0x18 are 12 on and 24 off; both GC settings are looked for anywhere in the record.
    for (const auto &r : rec.requests()) {
        dashed |= r.name == "SetDashes" && r.fields.find("dash-offset=0x0000 dashes=0x0c,0x18;") != std::string::npos;
        thick |= r.name == "ChangeGC" &&
                 r.fields.find("line-width=6 line-style=OnOffDash(0x01) cap-style=Round(0x02) join-style=Round(0x01)") !=
                     std::string::npos;
    }
    EXPECT_TRUE(dashed);
    EXPECT_TRUE(thick);

    const unsigned long yellow = shared_cell(x.dpy(), "Yellow"), green = shared_cell(x.dpy(), "Green");
    const Image shown = get_image(x.dpy(), w);
    const Image texts = texts_426x256(x.dpy(), w, yellow, green);
    // Away from the outline the window must match the test's own drawing of the texts pixel for
    // pixel.
    size_t differ = 0;
    for (int py = 0; py < shown.height; py++)
        for (int px = 0; px < shown.width; px++)
            differ += !near_outline(px, py) && shown.at(px, py) != texts.at(px, py);
    EXPECT_EQ(differ, 0u) << "pixels away from the outline unlike the texts alone";

    // Along the top edge, clear of the corners: dashes 12 on and 24 off from
    // the rectangle's origin, 6 pixels thick about the outline.
    for (int on = rect_left + 36 + 6; on + 18 < rect_right - 6; on += 36) {
        // The first centre is 54 + 42 = 96: dashes start at the origin, 54 to 66, then 90 to 102,
        // centred on 96, and the gap's centre lies 18 further at 114.
        SCOPED_TRACE("dash centred at x " + std::to_string(on));
        // Rows top - 3 to top + 2 are the line's 6 pixels; rows top - 4 and top + 3, checked next,
        // lie just outside it.
        for (int py = rect_top - 3; py < rect_top + 3; py++)
            EXPECT_EQ(shown.at(on, py), green) << "y " << py;
        EXPECT_EQ(shown.at(on, rect_top - 4), yellow);
        EXPECT_EQ(shown.at(on, rect_top + 3), yellow);
        EXPECT_EQ(shown.at(on + 18, rect_top), yellow) << "the gap's centre";
    }
}

TEST(SharedContents, FollowsResizesAroundTheMinimum)
{
    // From the test itself and through a window manager.
    for (const bool wm : {false, true}) {
        XServer x({.window_manager = wm});
        auto [p, w] = start(x);
        const unsigned long yellow = shared_cell(x.dpy(), "Yellow");
        struct Case {
            unsigned w, h;
            bool too_small;
        };
        // 350 x 250 is the minimum: one pixel less in either direction shows "Too Small".
        for (const Case c : {Case{350, 250, false}, Case{349, 250, true}, Case{350, 249, true},
                             Case{400, 300, false}}) {
            resize(x.dpy(), w, c.w, c.h);
            p.settle(x.dpy());
            const Image image = get_image(x.dpy(), w);
            // "Too Small" keeps to the top left corner; the contents reach
            // the bottom lines of instructions.
            const Image bottom = get_image(x.dpy(), w, 0, int(c.h) - 30, c.w, 30);
            const Image corner = get_image(x.dpy(), w, 0, 0, 90, 20);
            // The bottom 30 rows are all background exactly when the window is too small.
            EXPECT_EQ(bottom.count(yellow) == bottom.pixels.size(), c.too_small)
                << c.w << "x" << c.h << (wm ? " with twm" : "");
            EXPECT_LT(corner.count(yellow), corner.pixels.size()) << c.w << "x" << c.h;
            // When too small, every pixel outside the 90 x 20 corner is background.
            if (c.too_small) {
                EXPECT_EQ(image.count(yellow), image.pixels.size() - corner.pixels.size() + corner.count(yellow));
            }
        }
    }
}

TEST(SharedContents, MovingWithoutResizingChangesNothing)
{
    XServer x;
    Recorder rec(x);
    auto [p, w] = start(x, rec.name());
    const Image before = get_image(x.dpy(), w);
    rec.settle();
    const size_t requests = rec.requests().size();
    // A move alone must bring no redraw: the image stays the same and the record gains no request.
    move(x.dpy(), w, 10, 20);
    p.settle(x.dpy());
    rec.settle();
    EXPECT_EQ(get_image(x.dpy(), w), before);
    EXPECT_EQ(rec.requests().size(), requests);
}

TEST(SharedContents, BurstOfExposuresIsOneRedraw)
{
    XServer x;
    Recorder rec(x);
    auto [p, w] = start(x, rec.name());
    rec.settle();
    const size_t first = count(rec.requests(), "PolyRectangle");

    // Five exposures wait in the program's queue while it is stopped.
    kill(p.pid(), SIGSTOP);
    // Five exposures queue while the program is stopped; on resuming it redraws once, so the
    // PolyRectangle count, one per redraw, rises by one.
    for (int i = 0; i < 5; i++)
        XClearArea(x.dpy(), w, i * 10, 0, 10, 10, True);
    XSync(x.dpy(), False);
    rec.settle();
    kill(p.pid(), SIGCONT);
    p.settle(x.dpy());
    rec.settle();
    EXPECT_EQ(count(rec.requests(), "PolyRectangle"), first + 1);

    // A later single exposure still redraws, so exposures are not being ignored after the burst.
    XClearArea(x.dpy(), w, 0, 0, 10, 10, True);
    XSync(x.dpy(), False);
    p.settle(x.dpy());
    rec.settle();
    EXPECT_EQ(count(rec.requests(), "PolyRectangle"), first + 2);
}

TEST(SharedShutdown, AnyKeyOrButtonEndsWithOne)
{
    struct Case {
        const char *what;
        void (*press)(Display *);
    } cases[] = {
        {"Shift alone", [](Display *d) { key(d, XK_Shift_L); }},
        {"letter q", [](Display *d) { key(d, XK_q); }},
        {"button 1", [](Display *d) { click(d, 1); }},
        {"button 3", [](Display *d) { click(d, 3); }},
    };
    for (const auto &c : cases) {
        XServer x;
        Recorder rec(x);
        auto [p, w] = start(x, rec.name());
        // The pointer is put inside first so the key or button reaches the window.
        move_into(x.dpy(), w, 100, 100);
        c.press(x.dpy());
        EXPECT_EQ(p.wait_exit(), 1) << c.what;
        EXPECT_EQ(p.err(), "") << c.what;
        rec.settle();
        const auto requests = rec.requests();
        // After the last drawing: the font, the drawing GC, then what
        // XCloseDisplay sends itself (the default GC, a round trip).
        const auto last_draw = std::find_if(requests.rbegin(), requests.rend(),
                                            [](const Request &r) { return r.name == "PolyRectangle"; });
        ASSERT_NE(last_draw, requests.rend());
        std::vector<std::string> shutdown;
        // last_draw.base() points just past the last PolyRectangle, at the first shutdown request.
        for (auto it = last_draw.base(); it != requests.end(); ++it)
            shutdown.push_back(it->name);
        EXPECT_EQ(shutdown, (std::vector<std::string>{"CloseFont", "FreeGC", "FreeGC", "GetInputFocus"}))
            << c.what;
        // The 13 characters are gc= and its hex id; the first FreeGC after CloseFont must free
        // that same drawing GC.
        const std::string gc = last_draw->fields.substr(last_draw->fields.find("gc="), 13);
        EXPECT_EQ(last_draw.base()[1].fields, gc) << c.what;
    }
}

TEST(SharedFailures, CannotConnect)
{
    struct Case {
        std::optional<std::string> display;
        std::string message;
    } cases[] = {
        {std::nullopt, "velmora: cannot connect to X server \n"},
        {":987", "velmora: cannot connect to X server :987\n"},
    };
    // Without a display the message has a space before its newline; either way the status is 255
    // and nothing reaches stdout.
    for (const auto &c : cases) {
        Program p({.path = shared, .display = c.display});
        EXPECT_EQ(p.wait_exit(), 255);
        EXPECT_EQ(p.err(), c.message);
        EXPECT_EQ(p.out(), "");
    }
}

TEST(SharedFailures, ServerWithoutTheFont)
{
    // A font path of the built-in fonts alone lacks 9x15, so the program ends before any window is
    // created.
    XServer x({.font_path = "built-ins"});
    Program p({.path = shared, .display = x.name(), .argv0 = "velmo-shared"});
    EXPECT_EQ(p.wait_exit(), 255);
    EXPECT_EQ(p.err(), "Velmo: Cannot open 9x15 font\n");
    EXPECT_EQ(find_window(x.dpy(), window_name), None);
}

TEST(SharedFailures, NoCellLeftInAGreyScaleMap)
{
    // Another client holds every free cell of the default grey map, and the
    // grey asked for is in none of the cells already there.
    XServer x({.default_class = GrayScale});
    const Colormap cmap = DefaultColormap(x.dpy(), 0);
    // Each successful allocation repeats the same count and each failure lowers it by one, so the
    // loop ends with the test's own connection holding every free cell.
    unsigned long pixels[256], planes[1];
    for (unsigned n = 256; n > 0;)
        if (!XAllocColorCells(x.dpy(), cmap, False, planes, 0, pixels, n))
            n--;
    // XSync makes the server carry out the allocations before the program starts.
    XSync(x.dpy(), False);
    Program p({.path = shared, .display = x.name(), .argv0 = "velmo-shared"});
    EXPECT_EQ(p.wait_exit(), 255);
    EXPECT_EQ(p.err(),
              "velmo-shared: can't allocate color: all colorcells allocated and no matching cell found.\n");
    EXPECT_EQ(find_window(x.dpy(), window_name), None);
}
