// velmo-shared: the window skeleton with three shared, read-only colours.
#include <cstdio>

#include "colors.h"
#include "skeleton.h"

extern "C" {
Display *display;
int screen_num;
Screen *screen_ptr;
char *progname;
unsigned long foreground_pixel, background_pixel, border_pixel;
}

// Draws in foreground_pixel as it stands when called, so it must come after get_colors.
static void get_GC(Window window, GC *gc, XFontStruct *font_info)
{
    make_dashed_gc(window, gc, font_info, foreground_pixel);
}

int main(int argc, char **argv)
{
    // Zero-initialised; width and height take the geometry's values before the window exists, and
    // follow_configure keeps them current so each redraw uses the size last configured.
    WindowSize size{};
    progname = argv[0];

    display = open_display(nullptr);
    screen_num = DefaultScreen(display);
    screen_ptr = ScreenOfDisplay(display, screen_num);

    const velmo::Rect geometry =
        velmo::window_geometry(DisplayWidth(display, screen_num), DisplayHeight(display, screen_num));
    size.width = geometry.width;
    size.height = geometry.height;

    // Must run before XCreateSimpleWindow, which takes border_pixel and background_pixel as they
    // stand after this call.
    get_colors();

    const Window window = XCreateSimpleWindow(display, RootWindow(display, screen_num), geometry.x,
                                              geometry.y, size.width, size.height,
                                              velmo::border_width, border_pixel, background_pixel);
    const XSizeHints size_hints =
        set_wm_properties(window, "Velmo Window Program", "velmora", argv, argc, geometry,
                          velmo::min_width, velmo::min_height);
    XSelectInput(display, window, skeleton_event_mask);
    expect_destruction({window});

    XFontStruct *font_info;
    GC gc;
    load_font(&font_info);
    get_GC(window, &gc, font_info);
    XMapWindow(display, window);

    XEvent report;
    bool ended = false;
    while (!ended) {
        next_event(&report);
        // Any button or key press ends the loop, as does the window's destruction by another
        // client.
        switch (report.type) {
        case ButtonPress:
        case KeyPress:
        case DestroyNotify:  // another client destroyed the window
            ended = true;
            break;
        case Expose:
            // Several Expose events are merged into one, so the contents are drawn once per burst.
            drain_exposures(&report);
            draw_contents(window, gc, font_info, size.width, size.height, size.below_minimum);
            break;
        case ConfigureNotify:
            follow_configure(&size, report.xconfigure, size_hints);
            break;
        default:
            break;
        }
    }
    // Frees the font and the one GC once the loop has ended.
    shut_down(font_info, {gc});
}
