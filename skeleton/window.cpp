#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "icon.h"
#include "skeleton.h"

Display *open_display(const char *display_name)
{
    Display *d = XOpenDisplay(display_name);
    // Xlib takes a negative screen number (":0.-1") as it stands, and every
    // use of the default screen would then read outside the screen array.
    // One past the last screen it refuses itself.
    if (d != nullptr && DefaultScreen(d) < 0) {
        XCloseDisplay(d);
        d = nullptr;
    }
    if (d == nullptr) {
        fprintf(stderr, "velmora: cannot connect to X server %s\n", XDisplayName(display_name));
        exit(-1);
    }
    return d;
}

namespace {

// At most the top-level window and a child of it.
std::array<Window, 2> watched;
std::size_t watched_count;
unsigned long watched_since;  // the serial of the selection
XErrorHandler xlib_default;

// Another client may destroy a window while drawing into it is on its way:
// the drawing fails (BadDrawable, or BadWindow for a query), and the
// DestroyNotify that came first ends the program as a key does. Such an
// error is expected and dropped. Any other, or one from before the window
// was watched (no DestroyNotify would come), is Xlib's to report.
int drop_errors_of_destroyed_windows(Display *dpy, XErrorEvent *error)
{
    const bool gone = error->error_code == BadDrawable || error->error_code == BadWindow;
    const auto end = watched.begin() + watched_count;
    if (dpy == display && gone && error->serial > watched_since &&
        std::find(watched.begin(), end, error->resourceid) != end)
        return 0;
    return xlib_default(dpy, error);
}

} // namespace

void expect_destruction(std::initializer_list<Window> windows)
{
    watched_count = std::min(windows.size(), watched.size());
    std::copy_n(windows.begin(), watched_count, watched.begin());
    watched_since = NextRequest(display) - 1;
    xlib_default = XSetErrorHandler(drop_errors_of_destroyed_windows);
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
