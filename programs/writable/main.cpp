// velmo-writable: the window skeleton in three private, writable colour
// cells. A button press rewrites the foreground cell: everything drawn in
// it changes colour without being drawn again.
#include <cstdio>

#include "colors.h"
#include "colour_step.h"
#include "skeleton.h"

extern "C" {
Display *display;
int screen_num;
Screen *screen_ptr;
char *progname;
unsigned long foreground_pixel, background_pixel, border_pixel;
}

static void get_GC(Window window, GC *gc, XFontStruct *font_info)
{
    make_dashed_gc(window, gc, font_info, foreground_pixel);
}

static void print_colour(const XColor &color)
{
    printf("red is %d, green is %d, blue is %d\n", color.red, color.green, color.blue);
}

int main(int argc, char **argv)
{
    WindowSize size{};
    progname = argv[0];

    display = open_display(nullptr);
    screen_num = DefaultScreen(display);
    screen_ptr = ScreenOfDisplay(display, screen_num);
    const Colormap default_cmap = DefaultColormap(display, screen_num);

    const velmo::Rect geometry =
        velmo::window_geometry(DisplayWidth(display, screen_num), DisplayHeight(display, screen_num));
    size.width = geometry.width;
    size.height = geometry.height;

    // After the black-and-white choice the foreground is the screen's black
    // pixel, which nobody may store into.
    const bool writable = get_colors();
    bool told_not_writable = false;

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

    // The program's own running copy of the colour; the server is not asked
    // again, so what is printed is this arithmetic, not what the server kept.
    XColor color;
    color.pixel = foreground_pixel;
    XQueryColor(display, default_cmap, &color);
    print_colour(color);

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
            if (writable) {
                velmo::step_colour(color);
                print_colour(color);
                XStoreColor(display, default_cmap, &color);
            } else if (!told_not_writable) {
                fprintf(stderr, "%s: the foreground is no writable color cell: "
                                "button presses change nothing\n", progname);
                told_not_writable = true;
            }
            break;
        default:
            break;
        }
    }
    shut_down(font_info, {gc});
}
