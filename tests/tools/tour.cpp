// velmo-tour: runs every velmo program on an embedded Xvfb, drives each
// through its technique with XTest, saves a PNG at every stage and a GIF of
// each technique that changes over time, and writes one Markdown page that
// shows them beside what each program printed.
//
//   velmo-tour OUT-DIR
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <X11/keysym.h>

#include "gallery_layout.h"
#include "harness.h"
#include "picture.h"
#include "programs.h"

namespace {

struct Still {
    std::string file, caption;
};

// What a visit records: stills of the window and frames of its animation.
struct Camera {
    vt::XServer &x;
    const std::string dir, program;
    vt::Program *p = nullptr;
    Window w = None;
    std::vector<Still> stills;
    std::vector<vt::Picture> frames;

    Display *dpy() const { return x.dpy(); }
    void settle() { p->settle(x.dpy()); }
    void still(const char *caption) { still(vt::window_picture(dpy(), w), caption); }
    void still(const vt::Picture &picture, const char *caption)
    {
        const std::string file = program + "-" + std::to_string(stills.size() + 1) + ".png";
        if (!vt::write_png(picture, dir + "/" + file))
            throw std::runtime_error("cannot write " + file);
        stills.push_back({file, caption});
    }
    void frame() { frames.push_back(vt::window_picture(dpy(), w)); }
    void frame(vt::Picture picture) { frames.push_back(std::move(picture)); }
};

struct Visit {
    const char *program, *window_name, *what;
    std::function<void(Camera &)> drive;  // calls still() and frame() as it goes
    const char *animation = nullptr;      // the animation's caption, when there is one
    int delay = 60;                        // hundredths of a second per frame
    std::function<void(Camera &)> before = {};  // on the display before the program starts
};

// The trail window with its border, magnified so that a one-pixel point is
// seen: nothing of the top window's text or dashes is cut in half beside it.
constexpr int trail_zoom = 5;
vt::Picture trail_picture(Display *dpy, Window trail)
{
    return vt::magnified(vt::window_picture(dpy, trail), trail_zoom);
}

// A drag in the trail window: a frame before the press, then one at every
// step but the first `unseen` ones, which change nothing on the screen.
void drag(Camera &c, std::initializer_list<std::pair<int, int>> points, int unseen = 0)
{
    const Window trail = vt::first_child(c.dpy(), c.w);
    auto it = points.begin();
    vt::move_into(c.dpy(), trail, it->first, it->second);
    c.frame(trail_picture(c.dpy(), trail));
    vt::button_down(c.dpy(), 1);
    for (++it; it != points.end(); ++it) {
        vt::move_into(c.dpy(), trail, it->first, it->second);
        c.settle();
        if (unseen > 0)
            unseen--;
        else
            c.frame(trail_picture(c.dpy(), trail));
    }
    vt::button_up(c.dpy(), 1);
    c.settle();
    c.still("after the drag in the small trail window");
    c.still(trail_picture(c.dpy(), trail), "the trail window after the drag, border included, magnified five times");
}

// The gallery's bitmaps of one-pixel patterns, each with a little of its
// tile around it, magnified, side by side with a gray gap between.
constexpr std::string_view fine_bitmaps[] = {"flipped_gray", "gray", "gray1", "gray3", "light_gray", "root_weave"};
constexpr int fine_largest = 4;  // none is wider or higher
constexpr int fine_margin = 2, fine_side = fine_largest + 2 * fine_margin, fine_zoom = 10, fine_gap = 10;
constexpr vt::Rgb gap_gray{0x8000, 0x8000, 0x8000};
vt::Picture fine_bitmaps_picture(Display *dpy, Window w)
{
    XFontStruct *font = XLoadQueryFont(dpy, "9x15");
    if (!font)
        throw std::runtime_error("no 9x15 font");
    const int descent = font->max_bounds.descent;
    XFreeFont(dpy, font);
    const vt::Geometry g = vt::geometry(dpy, w);
    const auto tiles = gallery::tile_origins(g.width);
    std::vector<vt::Picture> crops;
    for (std::string_view name : fine_bitmaps) {
        const size_t i = size_t(std::find(gallery::filename.begin(), gallery::filename.end(), name) -
                                gallery::filename.begin());
        const velmo::Point at = gallery::bitmap_origin(tiles.at(i), descent);
        const int x = g.x + int(g.border) + at.x - fine_margin, y = g.y + int(g.border) + at.y - fine_margin;
        crops.push_back(vt::magnified(vt::screen_picture(dpy, x, y, fine_side, fine_side), fine_zoom));
    }
    return vt::side_by_side(crops, fine_gap, gap_gray);
}

// The band of the screen where velmo-stdmap's window appears, and the place
// above it where the first window moves to make room for a second.
constexpr int band_x = 426, band_y = 67, band_w = 434, band_h = 538;
vt::Picture band_picture(Display *dpy) { return vt::screen_picture(dpy, band_x, band_y, band_w, band_h); }

// A second velmo-stdmap below the first, which has moved up to make room.
void second_stdmap(Camera &c)
{
    vt::Program second({.path = vt::program_path(c.program), .display = c.x.name(), .argv0 = c.program});
    const auto deadline = std::chrono::steady_clock::now() + vt::default_timeout;
    std::vector<Window> windows;
    while ((windows = vt::find_windows(c.dpy(), "Velmo Window Program")).size() < 2) {
        if (!second.running() || std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the second velmo-stdmap showed no window");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const Window w2 = windows[0] == c.w ? windows[1] : windows[0];
    second.settle(c.dpy());
    c.frame(band_picture(c.dpy()));
    vt::move_into(c.dpy(), w2, 2, 2);
    vt::key(c.dpy(), XK_Escape);
    second.wait_exit();
}

const std::vector<Visit> visits = {
    {"velmo-shared", "Velmo Window Program",
     "Three shared read-only cells: border Red, background Yellow, drawing Green.",
     [](Camera &c) {
         c.still("as it starts: 426 x 256, a third of the screen wide and a quarter high");
         vt::resize(c.dpy(), c.w, 300, 200);
         c.settle();
         c.still("shrunk to 300 x 200, below its minimum of 350 x 250: only \"Too Small\"");
     }},
    {"velmo-writable", "Velmo Window Program",
     "Three writable cells; every button press rewrites the foreground cell.",
     [](Camera &c) {
         c.still("as it starts: Green drawing");
         c.frame();
         vt::move_into(c.dpy(), c.w, 10, 10);
         for (int i = 0; i < 8; i++) {
             vt::click(c.dpy(), 1);
             c.settle();
             c.frame();
         }
         c.still("after eight presses: the same pixels, a new colour in their cell");
     },
     "eight presses, one colour step each: nothing is redrawn, the cell changes"},
    {"velmo-stdmap", "Velmo Window Program",
     "Its window in the RGB_BEST_MAP standard colormap that xstdcmap published.",
     [](Camera &c) {
         c.still("in the shared standard colormap");
         vt::move(c.dpy(), c.w, band_x, band_y);
         c.settle();
         c.frame(band_picture(c.dpy()));
         second_stdmap(c);
     },
     "the screen after xstdcmap -best: one velmo-stdmap in the published map, then a second sharing it",
     100,
     [](Camera &c) {
         if (system(("DISPLAY=" + c.x.name() + " xstdcmap -best").c_str()) != 0)
             throw std::runtime_error("xstdcmap -best failed");
     }},
    {"velmo-planes", "Velmo Window Program",
     "An overlay plane: Green over the dashed rectangle's area while a button is held.",
     [](Camera &c) {
         c.still("as it starts: Red background, Yellow drawing");
         c.frame();
         vt::move_into(c.dpy(), c.w, 10, 10);
         vt::button_down(c.dpy(), 1);
         c.settle();
         c.still("a button held: the overlay over the rectangle's area");
         c.frame();
         vt::button_up(c.dpy(), 1);
         c.settle();
         c.still("released: the contents beneath, never redrawn");
         c.frame();
     },
     "a button goes down and up: the overlay plane on, then off", 100},
    {"velmo-tracer", "velmora", "Motion hints: one pointer query per hint, a line trail drawn with XOR.",
     // The first hint only records where the trail starts.
     [](Camera &c) { drag(c, {{5, 5}, {6, 6}, {25, 40}, {45, 5}, {10, 25}, {40, 25}, {25, 45}, {5, 5}}, 1); },
     "a drag as it happens, one line per motion hint: the trail window, border included, magnified five times",
     40},
    {"velmo-dots", "velmora", "Plain motion events: one point per event.",
     [](Camera &c) {
         drag(c, {{5, 5}, {10, 10}, {15, 15}, {20, 20}, {25, 25}, {30, 30}, {35, 35}, {40, 40},
                  {45, 10}, {40, 15}, {35, 20}, {30, 25}, {25, 30}, {20, 35}, {15, 40}});
     },
     "a drag as it happens, one point per motion event: the trail window, border included, magnified five times",
     25},
    {"velmo-gallery", "Velmo Window Program", "Forty standard bitmaps as a labelled grid.",
     [](Camera &c) {
         c.still("640 x 819: forty tiles in seven rows of six, the sixth column cut by the window's edge");
         c.still(fine_bitmaps_picture(c.dpy(), c.w),
                 "the bitmaps flipped_gray, gray, gray1, gray3, light_gray and root_weave, patterns of single "
                 "pixels, each with two pixels of its tile around it, magnified ten times");
     }},
};

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUT-DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    std::filesystem::create_directories(dir);
    std::ofstream page(dir + "/index.md");
    page << "# A tour of velmo\n\nEach program ran on an Xvfb of " << vt::embedded_server.width << " x "
         << vt::embedded_server.height << " at depth " << vt::embedded_server.depth
         << " (PseudoColor default visual), driven through XTest. The pictures are screenshots "
            "of the window with its border, magnified where their captions say so; the "
            "animations are screenshots taken as the tour drove the program.\n";
    int failures = 0;
    for (const vt::Subject &s : vt::subjects) {
        const auto of_it = [&](const Visit &v) { return std::string(v.program) == s.name; };
        if (std::none_of(visits.begin(), visits.end(), of_it)) {
            fprintf(stderr, "velmo-tour: %s has no visit\n", s.name);
            failures++;
        }
    }
    for (const Visit &v : visits) {
        page << "\n## " << v.program << "\n\n" << v.what << "\n\n";
        try {
            vt::XServer x(vt::embedded_server);
            Camera c{x, dir, v.program};
            if (v.before)
                v.before(c);
            vt::Program p({.path = vt::program_path(v.program), .display = x.name(), .argv0 = v.program});
            c.p = &p;
            c.w = vt::wait_for_window(x.dpy(), v.window_name);
            c.settle();
            v.drive(c);
            vt::move_into(x.dpy(), c.w, 2, 2);
            vt::key(x.dpy(), XK_Escape);
            const int status = p.wait_exit();

            for (const Still &s : c.stills)
                page << "![" << s.caption << "](" << s.file << ")\n*" << s.caption << "*\n\n";
            if (v.animation) {
                const std::string file = std::string(v.program) + ".gif";
                if (!vt::write_gif(c.frames, v.delay, dir + "/" + file))
                    throw std::runtime_error("cannot write " + file);
                page << "![" << v.animation << "](" << file << ")\n*" << v.animation << "*\n\n";
            }
            const std::string printed = p.out() + p.err();
            if (printed.empty())
                page << "It printed nothing and ended with status " << status << ".\n";
            else
                page << "What it printed (exit status " << status << "):\n\n```\n" << printed << "```\n";
            printf("%s: %zu still(s), %zu frame(s)\n", v.program, c.stills.size(), c.frames.size());
        } catch (const std::exception &e) {
            page << "Could not be shown: " << e.what() << "\n";
            fprintf(stderr, "velmo-tour: %s: %s\n", v.program, e.what());
            failures++;
        }
    }
    printf("velmo-tour: page written to %s/index.md\n", dir.c_str());
    return failures ? 1 : 0;
}
