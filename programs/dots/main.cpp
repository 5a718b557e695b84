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

} // namespace

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    display = open_display(nullptr);
    screen = DefaultScreen(display);

    // No window takes button presses: a button never ends this program.
    trail::Windows windows =
        trail::create_windows(argc, argv, KeyPressMask | ExposureMask | StructureNotifyMask,
                              ButtonMotionMask | ExposureMask);

    XFontStruct *font_info;
    GC gc;
    load_font(&font_info);
    trail::getGC(windows.top, &gc, font_info);
    trail::map_windows(windows);

    trail::History history;
    XEvent report;
    for (;;) {
        XNextEvent(display, &report);
        switch (report.type) {
        case KeyPress:
            shut_down(font_info, {gc});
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
}
