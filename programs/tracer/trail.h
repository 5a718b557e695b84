// The window pair velmo-tracer and velmo-dots share: a top window at the
// screen's origin with the usual contents, and a small trail window in it.
#pragma once

#include <cstdint>

#include "skeleton.h"

// The default screen; each trail program defines it beside `display`.
extern "C" int screen;

namespace trail {

constexpr std::uint32_t min_width = 300, min_height = 200;
constexpr int trail_x = 20, trail_y = 20;
constexpr unsigned trail_size = 50;
constexpr int history_size = 2000;

// At the origin, a third of the screen wide and a quarter high.
constexpr velmo::Rect top_geometry(std::uint32_t screen_w, std::uint32_t screen_h)
{
    return {0, 0, velmo::at_least_one(screen_w / 3), velmo::at_least_one(screen_h / 4)};
}

struct Windows {
    Window top, trail;
    WindowSize size;  // the top window's
    XSizeHints size_hints;
};

// Both windows, black on white, announced to the window manager as "velmora",
// with their input selected; not yet mapped.
Windows create_windows(int argc, char **argv, long top_mask, long trail_mask);
void map_windows(const Windows &windows);

// The drawing GC, in the screen's black.
void getGC(Window window, GC *gc, XFontStruct *font_info);

// Traces the event, records the new size and whether it is below the minimum.
void configure(Windows *windows, const XConfigureEvent &event);
// Takes the top window's queued exposures and redraws its contents.
void expose_top(const Windows &windows, GC gc, XFontStruct *font_info, XEvent *report);

} // namespace trail
