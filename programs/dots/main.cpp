// velmo-dots: draws one point per plain motion event while a button is held
// in the trail window, without asking the server anything.
#include <cstdio>

#include "history.h"
#include "trail.h"

extern "C" {
Display *display;
int screen;
}

namespace {

void replay(Window trail_window, GC gc, const trail::History &history, XEvent *report)
{
    drain_window_exposures(trail_window, report);
    for (int i = 0; i < history.size(); i++)
        XDrawPoint(display, trail_window, gc, history.x[i], history.y[i]);
}

// Nobody selects the press in the trail window; were it to climb on to an
// ancestor that does (a window manager's frame, a client selecting presses
// on the root), that client would get the pointer's automatic grab and every
// motion of the drag with it.
void keep_presses(Window trail_window)
{
    XSetWindowAttributes attributes;
    attributes.do_not_propagate_mask = ButtonPressMask | ButtonReleaseMask;
    XChangeWindowAttributes(display, trail_window, CWDontPropagate, &attributes);
}

} // namespace

int main(int argc, char **argv)
{
    display = open_display(nullptr);
    screen = DefaultScreen(display);

    // No window takes button presses: a button never ends this program.
    trail::Windows windows =
        trail::create_windows(argc, argv, KeyPressMask | ExposureMask | StructureNotifyMask,
                              ButtonMotionMask | ExposureMask);
    keep_presses(windows.trail);

    XFontStruct *font_info;
    GC gc;
    load_font(&font_info);
    trail::getGC(windows.top, &gc, font_info);
    trail::map_windows(windows);

    trail::History history;
    XEvent report;
    bool ended = false;
    while (!ended) {
        next_event(&report);
        switch (report.type) {
        case KeyPress:
        case DestroyNotify:  // another client destroyed the window
            ended = true;
            break;
        case MotionNotify:
            printf("got a motion event\n");
            history.add(report.xmotion.x, report.xmotion.y);
            XDrawPoint(display, windows.trail, gc, report.xmotion.x, report.xmotion.y);
            break;
        case Expose:
            printf("got expose event\n");
            if (report.xexpose.window == windows.trail)
                replay(windows.trail, gc, history, &report);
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
