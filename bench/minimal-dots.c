/* The floor for velmo-dots' job: per motion event one line of standard
 * output and one XDrawPoint, the output flushed only when the client is about
 * to wait, as velmo-dots does. A 50 x 50 window inside a top-level one, each
 * selecting what velmo-dots' windows select; a key ends it. */
#include <stdio.h>

#include <X11/Xlib.h>

int main(void)
{
    Display *dpy = XOpenDisplay(NULL);
    if (!dpy)
        return 255;
    int screen = DefaultScreen(dpy);
    unsigned long black = BlackPixel(dpy, screen), white = WhitePixel(dpy, screen);
    Window top = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, 300, 200, 4, black, white);
    Window trail = XCreateSimpleWindow(dpy, top, 20, 20, 50, 50, 4, black, white);
    XStoreName(dpy, top, "minimal-dots");
    XSelectInput(dpy, top, KeyPressMask | ExposureMask | StructureNotifyMask);
    XSelectInput(dpy, trail, ButtonMotionMask | ExposureMask);
    GC gc = XCreateGC(dpy, top, 0, NULL);
    XSetForeground(dpy, gc, black);
    XMapWindow(dpy, top);
    XMapWindow(dpy, trail);
    for (;;) {
        XEvent e;
        if (XEventsQueued(dpy, QueuedAlready) == 0)
            fflush(stdout);
        XNextEvent(dpy, &e);
        if (e.type == KeyPress)
            break;
        if (e.type == MotionNotify) {
            printf("got a motion event\n");
            XDrawPoint(dpy, trail, gc, e.xmotion.x, e.xmotion.y);
        }
    }
    XCloseDisplay(dpy);
    return 1;
}
