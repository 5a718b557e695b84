// velmo-planes against a real X server: its narration, the overlay as the
// window's pixels show it, the ends without an overlay, synchronous mode.
#include <gtest/gtest.h>

#include <bit>
#include <set>

#include <X11/keysym.h>

#include "harness.h"
#include "overlay.h"

using namespace vt;

namespace {

const std::string planes_path = program_path("velmo-planes");
constexpr const char *window_name = "Velmo Window Program";

const std::vector<std::string> start_lines = {
    "going to getting color", "got RGB values", "stored colors",
    "set f and g",            "set can",        "back from getting color"};

struct Running {
    Program program;
    Window window;
};

// Starts velmo-planes, waits until its window is drawn and the pointer is in
// it, away from the overlay's area.
Running start(const XServer &x, const std::string &display = {})
{
    Program p({.path = planes_path, .display = display.empty() ? x.name() : display,
               .argv0 = "velmo-planes"});
    const Window w = wait_for_window(x.dpy(), window_name);
    p.settle(x.dpy());
    move_into(x.dpy(), w, 2, 2);
    p.settle(x.dpy());
    return {std::move(p), w};
}

Colormap colormap(const XServer &x) { return DefaultColormap(x.dpy(), DefaultScreen(x.dpy())); }

bool inside(const planes::Rect &r, int x, int y)
{
    return x >= r.x && y >= r.y && x < r.x + int(r.width) && y < r.y + int(r.height);
}

// What the overlay did to the window, pixel by pixel against `before`.
struct OverlayReading {
    unsigned long plane = 0;                  // the bit set inside the area
    size_t wrong_inside = 0, changed_outside = 0;
    std::set<unsigned long> beneath, shown;   // pixel values inside, before and during
};

OverlayReading read_overlay(const Image &before, const Image &during, const planes::Rect &r)
{
    OverlayReading o;
    o.plane = during.at(r.x, r.y) ^ before.at(r.x, r.y);
    for (int y = 0; y < before.height; y++)
        for (int x = 0; x < before.width; x++) {
            const unsigned long b = before.at(x, y), d = during.at(x, y);
            if (!inside(r, x, y)) {
                o.changed_outside += b != d;
                continue;
            }
            o.wrong_inside += (b & o.plane) || d != (b | o.plane);
            o.beneath.insert(b);
            o.shown.insert(d);
        }
    return o;
}

// While the overlay shows: one plane bit set over exactly the area, and
// every pixel there Green, whatever was beneath.
void expect_overlay(const XServer &x, const OverlayReading &o)
{
    EXPECT_EQ(std::popcount(o.plane), 1) << std::hex << o.plane;
    EXPECT_EQ(o.wrong_inside, 0u);
    EXPECT_EQ(o.changed_outside, 0u);
    const Rgb green = lookup_color(x.dpy(), colormap(x), "Green");
    for (unsigned long pixel : o.shown)
        EXPECT_EQ(query_color(x.dpy(), colormap(x), pixel), green) << pixel;
}

// The drawing requests among these: neither the round trips of synchronous
// mode nor the GC changes Xlib sends just before a GC's first use.
std::vector<Request> drawing(const std::vector<Request> &requests)
{
    std::vector<Request> out;
    for (const auto &r : requests)
        if (r.name != "GetInputFocus" && r.name != "ChangeGC")
            out.push_back(r);
    return out;
}

// A fill of exactly this one rectangle, as xtrace prints it.
std::string fill_of(const planes::Rect &r)
{
    return "rectangles={x=" + std::to_string(r.x) + " y=" + std::to_string(r.y) +
           " w=" + std::to_string(r.width) + " h=" + std::to_string(r.height) + "};";
}

// The test's own connection takes free cells of the default colormap one by
// one until none is left, then gives `leave` of them back.
void hold_all_but(const XServer &x, unsigned leave)
{
    std::vector<unsigned long> held;
    unsigned long pixel;
    while (XAllocColorCells(x.dpy(), colormap(x), False, nullptr, 0, &pixel, 1))
        held.push_back(pixel);
    ASSERT_GE(held.size(), leave);
    XFreeColors(x.dpy(), colormap(x), held.data() + held.size() - leave, int(leave), 0);
    XSync(x.dpy(), False);
}

bool window_created_since_start(const XServer &x)
{
    XSync(x.dpy(), False);
    XEvent e;
    return XCheckTypedEvent(x.dpy(), CreateNotify, &e);
}

} // namespace

TEST(PlanesStartup, NarratesAndPaintsRedAndYellow)
{
    XServer x({.width = 1280, .height = 1024});
    auto [p, w] = start(x);
    EXPECT_EQ(p.lines_until("back from getting color"), start_lines);
    EXPECT_TRUE(p.pending_lines().empty());
    EXPECT_EQ(p.err(), "");

    const Image image = get_image(x.dpy(), w);
    ASSERT_EQ(image.width, 426);
    ASSERT_EQ(image.height, 256);
    const unsigned long background = image.at(0, 0);
    std::set<unsigned long> values(image.pixels.begin(), image.pixels.end());
    ASSERT_EQ(values.size(), 2u);
    values.erase(background);
    const unsigned long drawing = *values.begin();
    EXPECT_EQ(query_color(x.dpy(), colormap(x), background), lookup_color(x.dpy(), colormap(x), "Red"));
    EXPECT_EQ(query_color(x.dpy(), colormap(x), drawing), lookup_color(x.dpy(), colormap(x), "Yellow"));
    EXPECT_EQ(border_pixel_of(x.dpy(), w), BlackPixel(x.dpy(), DefaultScreen(x.dpy())));
    EXPECT_EQ(attributes(x.dpy(), w).all_event_masks & ~SubstructureNotifyMask, 0x2800d);
}

TEST(PlanesOverlay, HeldButtonSetsThePlaneOverTheRectangleAndReleaseRestores)
{
    // The window is a third of the screen wide and a quarter high, or as
    // widened: three 4K screens side by side, the window across them.
    struct Case {
        unsigned screen_w, screen_h;
        unsigned widened_w, widened_h;  // 0: as created
        planes::Rect area;
    } cases[] = {{1280, 1024, 0, 0, {54, 64, 319, 128}},
                 {1050, 1000, 0, 0, {44, 63, 262, 125}},
                 {11520, 300, 11500, 250, {1438, 63, 8625, 125}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.screen_w << "x" << c.screen_h);
        XServer x({.width = c.screen_w, .height = c.screen_h});
        Recorder rec(x);
        auto [p, w] = start(x, rec.name());
        p.lines_until("back from getting color");
        if (c.widened_w != 0) {
            move(x.dpy(), w, 0, 0);  // all on the screen, where its pixels can be read
            resize(x.dpy(), w, c.widened_w, c.widened_h);
            rec.settle();
            p.settle(x.dpy());
        }
        const Image before = get_image(x.dpy(), w);
        rec.settle();
        const size_t sent = rec.requests().size();

        button_down(x.dpy(), Button1);
        p.settle(x.dpy());
        const Image during = get_image(x.dpy(), w);
        const OverlayReading o = read_overlay(before, during, c.area);
        expect_overlay(x, o);
        // Text and dash segments inside the area turn Green like the background.
        EXPECT_EQ(o.beneath.size(), 2u);

        button_up(x.dpy(), Button1);
        p.settle(x.dpy());
        EXPECT_TRUE(get_image(x.dpy(), w) == before);
        EXPECT_EQ(p.pending_lines(), (std::vector<std::string>{"placing overlay", "clearing overlay"}));

        // One fill to show the overlay, one to clear the plane: no redraw.
        rec.settle();
        const auto requests = rec.requests();
        const std::vector<Request> since(requests.begin() + long(sent), requests.end());
        const auto fills = drawing(since);
        ASSERT_EQ(fills.size(), 2u);
        EXPECT_EQ(fills[0].name, "PolyFillRectangle");
        EXPECT_NE(fills[0].fields.find(fill_of(c.area)), std::string::npos) << fills[0].fields;
        EXPECT_EQ(fills[1].name, "PolyFillRectangle");
        // The clear covers the whole window, as it is now.
        EXPECT_NE(fills[1].fields.find(fill_of({0, 0, unsigned(before.width), unsigned(before.height)})),
                  std::string::npos)
            << fills[1].fields;
        EXPECT_EQ(p.err(), "");
    }
}

TEST(PlanesOverlay, AnyReleaseClearsWhileAnotherButtonIsHeld)
{
    XServer x({.width = 1280, .height = 1024});
    auto [p, w] = start(x);
    p.lines_until("back from getting color");
    const Image before = get_image(x.dpy(), w);
    const planes::Rect area = planes::overlay_rect(426, 256);

    button_down(x.dpy(), Button1);
    button_down(x.dpy(), Button3);
    p.settle(x.dpy());
    const Image during = get_image(x.dpy(), w);
    expect_overlay(x, read_overlay(before, during, area));

    button_up(x.dpy(), Button1);
    p.settle(x.dpy());
    EXPECT_TRUE(get_image(x.dpy(), w) == before) << "cleared though button 3 is held";
    button_up(x.dpy(), Button3);
    p.settle(x.dpy());
    EXPECT_TRUE(get_image(x.dpy(), w) == before);
    EXPECT_EQ(p.pending_lines(), (std::vector<std::string>{"placing overlay", "placing overlay",
                                                           "clearing overlay", "clearing overlay"}));
    EXPECT_TRUE(p.running()) << "no button ends the program";
    EXPECT_EQ(p.err(), "");
}

TEST(PlanesOverlay, PressBelowMinimumFillsTheCurrentSizesRectangle)
{
    XServer x;
    auto [p, w] = start(x);
    p.lines_until("back from getting color");
    resize(x.dpy(), w, 340, 240);
    p.settle(x.dpy());
    const Image before = get_image(x.dpy(), w);
    // Only the notice is drawn, in the top left corner.
    for (int y = 20; y < before.height; y++)
        for (int x0 = 0; x0 < before.width; x0++)
            ASSERT_EQ(before.at(x0, y), before.at(0, 0)) << x0 << "," << y;

    button_down(x.dpy(), Button2);
    p.settle(x.dpy());
    const planes::Rect area = planes::overlay_rect(340, 240);
    const Image during = get_image(x.dpy(), w);
    expect_overlay(x, read_overlay(before, during, area));
    button_up(x.dpy(), Button2);
    p.settle(x.dpy());
    EXPECT_TRUE(get_image(x.dpy(), w) == before);
    EXPECT_EQ(p.err(), "");
}

TEST(PlanesEnd, OnlyAKeyEndsItAtOnceWithStatusOne)
{
    struct Case {
        const char *what;
        bool hold_button;
        KeySym key;
    } cases[] = {{"a key while a button is held", true, XK_a}, {"Shift alone", false, XK_Shift_L}};
    for (const auto &c : cases) {
        XServer x;
        auto [p, w] = start(x);
        p.lines_until("back from getting color");
        if (c.hold_button) {
            button_down(x.dpy(), Button1);
            p.settle(x.dpy());
        }
        key(x.dpy(), c.key);
        EXPECT_EQ(p.wait_exit(), 1) << c.what;
        EXPECT_EQ(p.pending_lines(),
                  c.hold_button ? std::vector<std::string>{"placing overlay"} : std::vector<std::string>{})
            << c.what;
        EXPECT_EQ(p.err(), "") << c.what;
        EXPECT_EQ(find_window(x.dpy(), window_name), None) << c.what;
    }
}

TEST(PlanesNoOverlay, EndsWithStatusOneBeforeAnyWindow)
{
    const std::string error = "velmo: can't allocate colors for overlay.\n";
    struct Case {
        const char *what;
        unsigned depth;
        int free_cells;  // -1: leave the colormap as the server starts it
        std::string out;
    } cases[] = {
        {"three free cells", 8, 3,
         "going to getting color\ngot RGB values\nstored colors\nset f and g\nset can't\n"},
        {"no free cell", 8, 0, "going to getting color\nusing black and white\n"},
        {"depth 24, DirectColor offered", 24, -1, "going to getting color\nusing black and white\n"},
    };
    for (const auto &c : cases) {
        XServer x({.depth = c.depth});
        if (c.free_cells >= 0)
            hold_all_but(x, unsigned(c.free_cells));
        Program p({.path = planes_path, .display = x.name()});
        EXPECT_EQ(p.wait_exit(), 1) << c.what;
        EXPECT_EQ(p.out(), c.out) << c.what;
        EXPECT_EQ(p.err(), error) << c.what;
        EXPECT_FALSE(window_created_since_start(x)) << c.what;
    }
}

TEST(PlanesSync, EveryRequestIsAnsweredBeforeTheNext)
{
    XServer x({.width = 1280, .height = 1024});
    Recorder rec(x);
    auto [p, w] = start(x, rec.name());
    click(x.dpy(), Button1);
    p.settle(x.dpy());
    rec.settle();

    // The record as requests in order, each with whether a reply came back
    // before the next request was sent.
    struct Sent {
        int seq;
        std::string name;
        bool answered_before_next = false;
        bool has_reply = false;
    };
    std::vector<Sent> sent;
    for (const auto &line : rec.lines()) {
        if (line.size() < 11)
            continue;
        const int seq = int(std::strtol(line.c_str() + 6, nullptr, 16));
        if (line.compare(3, 3, ":<:") == 0 && line.find("Request(") != std::string::npos) {
            const size_t start = line.find("): ") + 3;
            sent.push_back({seq, line.substr(start, line.find(' ', start) - start)});
        } else if (line.compare(3, 3, ":>:") == 0 && line.find("Reply to ") != std::string::npos) {
            for (auto &s : sent)
                s.has_reply |= s.seq == seq;
            if (!sent.empty())
                sent.back().answered_before_next = true;
        }
    }
    // What the connection sends while it opens, before synchronous mode, is
    // not the program's: its own requests start with the cell allocation.
    auto first = std::find_if(sent.begin(), sent.end(),
                              [](const Sent &s) { return s.name == "AllocColorCells"; });
    ASSERT_NE(first, sent.end());
    size_t checked = 0;
    for (auto it = first; it + 1 != sent.end(); ++it) {
        // Requests Xlib sends as the first part of the next call: the font
        // opened before its query, a GC's cached changes before a drawing.
        if ((it->name == "OpenFont" && (it + 1)->name == "QueryFont") ||
            (it->name == "ChangeGC" && (it + 1)->name.starts_with("Poly")))
            continue;
        if (!it->has_reply) {
            EXPECT_EQ((it + 1)->name, "GetInputFocus") << "after " << it->name << " " << it->seq;
            checked++;
        }
        if (it->name == "GetInputFocus") {
            EXPECT_TRUE(it->answered_before_next) << "GetInputFocus " << it->seq;
        }
    }
    // Window setup, GCs, the drawing and the two fills were all among them.
    EXPECT_GE(checked, 20u);
}
