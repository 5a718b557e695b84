// What the tests of velmo-tracer and velmo-dots share: the running program
// with its window pair, drags through XTest, and readings of the trail.
#pragma once

#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace trail_test {

using namespace vt;

using Pixel = std::pair<int, int>;
using Pixels = std::set<Pixel>;

struct Trail {
    Program program;
    Window top, trail;
};

inline Window only_child(Display *dpy, Window w)
{
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    XQueryTree(dpy, w, &root, &parent, &children, &n);
    const Window child = n == 1 ? children[0] : None;
    if (children)
        XFree(children);
    return child;
}

// Starts the program and waits until both windows are up and drawn; takes
// the two start-up lines. `display` is the server's unless given (a Recorder).
inline Trail start(const XServer &x, const std::string &name, std::string display = {})
{
    Program p({.path = program_path(name), .display = display.empty() ? x.name() : display,
               .argv0 = name});
    const Window top = wait_for_window(x.dpy(), "velmora");
    EXPECT_EQ(p.next_line(), "got expose event");
    EXPECT_EQ(p.next_line(), "got expose event");
    p.settle(x.dpy());
    return {std::move(p), top, only_child(x.dpy(), top)};
}

// Moves the pointer to (x, y) of the trail window and waits until the
// program has handled the motion it reports and, for a hint, the server has
// answered its query, so that the next motion brings a hint of its own.
// Through a Recorder the program may look idle while xtrace still holds its
// query or the answer: wait for both, twice, so each leg is done.
inline void motion_to(const XServer &x, Trail &t, int px, int py, Recorder *rec = nullptr)
{
    move_into(x.dpy(), t.trail, px, py);
    EXPECT_EQ(t.program.next_line(), "got a motion event") << "at " << px << "," << py;
    t.program.settle(x.dpy());
    for (int leg = 0; rec && leg < 2; leg++) {
        rec->settle();
        t.program.settle(x.dpy());
    }
}

inline void drag(const XServer &x, Trail &t, const std::vector<Pixel> &path,
                 Recorder *rec = nullptr)
{
    for (const auto &[px, py] : path)
        motion_to(x, t, px, py, rec);
}

// Bounded poll for a pixel of a window, where only the drawing tells.
inline void wait_for_pixel(const XServer &x, Window w, Pixel p, unsigned long value)
{
    wait_until(
        x.dpy(), [&] { return get_image(x.dpy(), w, p.first, p.second, 1, 1).at(0, 0) == value; },
        "pixel " + std::to_string(p.first) + "," + std::to_string(p.second) + " never became " +
            std::to_string(value));
}

// Clears the window; with `expose` the program hears of it and redraws.
inline void clear(const XServer &x, Trail &t, Window w, bool expose)
{
    XClearArea(x.dpy(), w, 0, 0, 0, 0, expose);
    XSync(x.dpy(), False);
    if (expose) {
        EXPECT_EQ(t.program.next_line(), "got expose event");
    }
    t.program.settle(x.dpy());
}

inline Pixels black_pixels(const XServer &x, Window w)
{
    const Image image = get_image(x.dpy(), w);
    const unsigned long black = BlackPixel(x.dpy(), DefaultScreen(x.dpy()));
    Pixels found;
    for (int py = 0; py < image.height; py++)
        for (int px = 0; px < image.width; px++)
            if (image.at(px, py) == black)
                found.insert({px, py});
    return found;
}

// The points of the named requests (PolyLine, PolyPoint), in order.
inline std::vector<Pixel> points_of(const std::vector<Request> &requests, std::string_view name)
{
    std::vector<Pixel> points;
    for (const Request &r : requests) {
        if (r.name != name)
            continue;
        for (size_t at = r.fields.find("{x="); at != std::string::npos;
             at = r.fields.find("{x=", at + 1)) {
            int px, py;
            if (sscanf(r.fields.c_str() + at, "{x=%d y=%d}", &px, &py) == 2)
                points.push_back({px, py});
        }
    }
    return points;
}

// Requests recorded after the first `from` ones.
inline std::vector<Request> requests_since(Recorder &rec, size_t from)
{
    rec.settle();
    auto all = rec.requests();
    return {all.begin() + long(std::min(from, all.size())), all.end()};
}

} // namespace trail_test
