// velmo-planes: the window skeleton with an overlay plane. While a mouse
// button is held, the dashed rectangle's area shows Green; on release the
// contents beneath show again without a redraw. Only a key ends it.
#include <cstdio>
#include <cstdlib>

#include "overlay.h"
#include "overlay_colors.h"
#include "skeleton.h"

extern "C" {
Display *display;
int screen_num;
unsigned long background_pixel, foreground;
unsigned long overlay_pixel_1, overlay_pixel_2, overlay_plane_mask;
}

static void get_GC(Window window, GC *gc, XFontStruct *font_info)
{
    make_dashed_gc(window, gc, font_info, foreground);
}

// Sets the plane bit of every pixel it fills, and only that bit.
static void get_GC2(Window window, GC *gc)
{
    *gc = XCreateGC(display, window, 0, nullptr);
    XSetForeground(display, *gc, overlay_pixel_1);
    XSetPlaneMask(display, *gc, overlay_plane_mask);
}

// Clears the plane bit of every pixel it fills, and only that bit.
static void get_GC3(Window window, GC *gc)
{
    *gc = XCreateGC(display, window, 0, nullptr);
    XSetFunction(display, *gc, GXclear);
    XSetPlaneMask(display, *gc, overlay_plane_mask);
}

static void place_overlay(Window window, GC gc, unsigned int width, unsigned int height)
{
    printf("placing overlay\n");
    const planes::Rect r = planes::overlay_rect(width, height);
    XFillRectangle(display, window, gc, r.x, r.y, r.width, r.height);
}

// Over the whole window as last configured, whatever its size: a fixed
// extent would leave a strip on a window wider than it.
static void remove_overlay(Window window, GC gc, unsigned int width, unsigned int height)
{
    printf("clearing overlay\n");
    XFillRectangle(display, window, gc, 0, 0, width, height);
}

int main(int argc, char **argv)
{
    WindowSize size{};

    display = open_display(nullptr);
    // Every request waits for the server, so an error shows at its call.
    XSynchronize(display, True);
    screen_num = DefaultScreen(display);

    const velmo::Rect geometry =
        velmo::window_geometry(DisplayWidth(display, screen_num), DisplayHeight(display, screen_num));
    size.width = geometry.width;
    size.height = geometry.height;

    printf("going to getting color\n");
    if (!get_colors()) {
        fprintf(stderr, "velmo: can't allocate colors for overlay.\n");
        exit(1);
    }
    printf("back from getting color\n");

    const Window window = XCreateSimpleWindow(display, RootWindow(display, screen_num), geometry.x,
                                              geometry.y, size.width, size.height,
                                              velmo::border_width,
                                              BlackPixel(display, screen_num), background_pixel);
    const XSizeHints size_hints =
        set_wm_properties(window, "Velmo Window Program", "velmora", argv, argc, geometry,
                          velmo::min_width, velmo::min_height);
    XSelectInput(display, window, skeleton_event_mask | ButtonReleaseMask);
    expect_destruction({window});

    XFontStruct *font_info;
    GC gc, overlay_gc, clear_gc;
    load_font(&font_info);
    get_GC(window, &gc, font_info);
    get_GC2(window, &overlay_gc);
    get_GC3(window, &clear_gc);
    XMapWindow(display, window);

    XEvent report;
    bool ended = false;
    while (!ended) {
        next_event(&report);
        switch (report.type) {
        case KeyPress:
        case DestroyNotify:  // another client destroyed the window
            ended = true;
            break;
        case Expose:
            drain_exposures(&report);
            draw_contents(window, gc, font_info, size.width, size.height, size.below_minimum);
            break;
        case ConfigureNotify:
            follow_configure(&size, report.xconfigure, size_hints);
            break;
        case ButtonPress:
            place_overlay(window, overlay_gc, size.width, size.height);
            break;
        case ButtonRelease:
            remove_overlay(window, clear_gc, size.width, size.height);
            break;
        default:
            break;
        }
    }
    shut_down(font_info, {gc, overlay_gc, clear_gc});
}
