/*
 * Builds and serves the window pair of the trail programs: create_windows sizes the top window
 * from the screen and nests the fixed trail square in it, map_windows shows both, and configure
 * and expose_top keep the top window's recorded size and drawing current.
 */
#include "trail.h"

#include <cstdio>

namespace trail {

Windows create_windows(int argc, char **argv, long top_mask, long trail_mask)
{
    const velmo::Rect geometry =
        top_geometry(DisplayWidth(display, screen), DisplayHeight(display, screen));
    const unsigned long black = BlackPixel(display, screen), white = WhitePixel(display, screen);

    Windows w{};
    // below_minimum stays 0 until a ConfigureNotify sets it; a 1920 by 1080 screen gives 640 by
    // 270.
    w.size = {geometry.width, geometry.height, 0};
    w.top = XCreateSimpleWindow(display, RootWindow(display, screen), geometry.x, geometry.y,
                                w.size.width, w.size.height, velmo::border_width, black, white);
    w.trail = XCreateSimpleWindow(display, w.top, trail_x, trail_y, trail_size, trail_size,
                                  velmo::border_width, black, white);
    w.size_hints = set_wm_properties(w.top, "velmora", "", argv, argc, geometry, min_width,
                                     min_height);
    XSelectInput(display, w.top, top_mask);
    XSelectInput(display, w.trail, trail_mask);
    // Comes after both XSelectInput calls, as expect_destruction requires.
    expect_destruction({w.top, w.trail});
    return w;
}

void map_windows(const Windows &w)
{
    XMapWindow(display, w.top);
    XMapWindow(display, w.trail);
}

void getGC(Window window, GC *gc, XFontStruct *font_info)
{
    make_dashed_gc(window, gc, font_info, BlackPixel(display, screen));
}

void configure(Windows *w, const XConfigureEvent &event)
{
    printf("got configure event\n");
    follow_configure(&w->size, event, w->size_hints);
}

void expose_top(const Windows &w, GC gc, XFontStruct *font_info, XEvent *report)
{
    // Leaves the trail window's exposures queued for its own replay.
    drain_window_exposures(w.top, report);
    draw_contents(w.top, gc, font_info, w.size.width, w.size.height, w.size.below_minimum);
}

} // namespace trail
