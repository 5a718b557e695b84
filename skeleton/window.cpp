#include <cstdio>
#include <cstdlib>

#include "icon.h"
#include "skeleton.h"

Display *open_display(const char *display_name)
{
    Display *d = XOpenDisplay(display_name);
    // Xlib takes a negative screen number (":0.-1") as it stands, and every
    // use of the default screen would then read outside the screen array.
    if (d != nullptr && (DefaultScreen(d) < 0 || DefaultScreen(d) >= ScreenCount(d))) {
        XCloseDisplay(d);
        d = nullptr;
    }
    if (d == nullptr) {
        fprintf(stderr, "velmora: cannot connect to X server %s\n", XDisplayName(display_name));
        exit(-1);
    }
    return d;
}

XSizeHints set_wm_properties(Window window, const char *window_name, const char *icon_name,
                             char **argv, int argc, velmo::Rect geometry,
                             unsigned int min_width, unsigned int min_height)
{
    const Pixmap icon_pixmap =
        XCreateBitmapFromData(display, window, reinterpret_cast<const char *>(icon_bitmap_bits),
                              velmo::icon_size, velmo::icon_size);

    // Program-specified, not user-specified: the window manager may place it.
    XSizeHints size_hints{};
    size_hints.flags = PPosition | PSize | PMinSize;
    size_hints.x = geometry.x;
    size_hints.y = geometry.y;
    size_hints.width = int(geometry.width);
    size_hints.height = int(geometry.height);
    size_hints.min_width = int(min_width);
    size_hints.min_height = int(min_height);

    XSetStandardProperties(display, window, window_name, icon_name, icon_pixmap, argv, argc,
                           &size_hints);
    return size_hints;
}

void follow_configure(WindowSize *size, const XConfigureEvent &event, const XSizeHints &hints)
{
    size->width = event.width;
    size->height = event.height;
    size->below_minimum = velmo::below_minimum(size->width, size->height, hints.min_width,
                                               hints.min_height);
}

void drain_exposures(XEvent *report)
{
    while (XCheckTypedEvent(display, Expose, report))
        ;
}

void drain_window_exposures(Window window, XEvent *report)
{
    while (XCheckTypedWindowEvent(display, window, Expose, report))
        ;
}

void next_event(XEvent *report)
{
    if (XEventsQueued(display, QueuedAlready) == 0)
        fflush(stdout);
    XNextEvent(display, report);
}

void shut_down(XFontStruct *font_info, std::initializer_list<GC> gcs)
{
    XUnloadFont(display, font_info->fid);
    for (GC gc : gcs)
        XFreeGC(display, gc);
    XCloseDisplay(display);
    exit(1);
}
