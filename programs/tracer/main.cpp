// velmo-tracer: follows the pointer with motion hints while a button is held
// in the trail window and draws an exclusive-or line trail.
#include <cstdio>

#include "path.h"
#include "trail.h"

extern "C" {
Display *display;
int screen;
}

namespace {

// Exclusive-or with black ^ white turns white to black and back again, so a
// segment drawn twice is gone. A thin line leaves out its last point, so the
// joint two segments share is flipped once, as in the replayed polyline.
GC make_trail_gc(Window window)
{
    const GC gc = XCreateGC(display, window, 0, nullptr);
    XSetFunction(display, gc, GXxor);
    XSetForeground(display, gc, BlackPixel(display, screen) ^ WhitePixel(display, screen));
    XSetLineAttributes(display, gc, 0, LineSolid, CapNotLast, JoinMiter);
    return gc;
}

// A hint says only that the pointer moved; the query asks where it is now
// and lets the server send the next hint.
void follow_pointer(Window trail_window, GC trail_gc, trail::Path *path)
{
    Window root, child;
    int root_x, root_y, x, y;
    unsigned int buttons;
    if (!XQueryPointer(display, trail_window, &root, &child, &root_x, &root_y, &x, &y, &buttons))
        return;  // on another screen
    if (path->count != 0)
        XDrawLine(display, trail_window, trail_gc, path->previous_x, path->previous_y, x, y);
    path->add(x, y);
}

void replay(Window trail_window, GC trail_gc, trail::Path *path, XEvent *report)
{
    drain_window_exposures(trail_window, report);
    if (path->count != 0)
        XDrawLines(display, trail_window, trail_gc, path->points.data(), path->count,
                   CoordModeOrigin);
}

} // namespace

int main(int argc, char **argv)
{
    display = open_display(nullptr);
    screen = DefaultScreen(display);

    trail::Windows windows = trail::create_windows(
        argc, argv, skeleton_event_mask,
        ButtonPressMask | PointerMotionHintMask | ButtonMotionMask | ExposureMask);

    XFontStruct *font_info;
    GC gc;
    load_font(&font_info);
    trail::getGC(windows.top, &gc, font_info);
    const GC trail_gc = make_trail_gc(windows.top);
    trail::map_windows(windows);

    trail::Path path;
    XEvent report;
    bool ended = false;
    while (!ended) {
        next_event(&report);
        switch (report.type) {
        case KeyPress:
        case DestroyNotify:  // another client destroyed the window
            ended = true;
            break;
        case ButtonPress:  // a press in the trail window starts a drag
            ended = report.xbutton.window != windows.trail;
            break;
        case MotionNotify:
            printf("got a motion event\n");
            follow_pointer(windows.trail, trail_gc, &path);
            break;
        case Expose:
            printf("got expose event\n");
            if (report.xexpose.window == windows.trail)
                replay(windows.trail, trail_gc, &path, &report);
            else
                trail::expose_top(windows, gc, font_info, &report);
            break;
        case ConfigureNotify:
            trail::configure(&windows, report.xconfigure);
            break;
        default:
            break;
        }
    }
    shut_down(font_info, {gc});
}
