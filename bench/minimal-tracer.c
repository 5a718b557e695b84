/* The floor for velmo-tracer's job: per motion hint one line of standard
 * output, one XQueryPointer and one exclusive-or XDrawLine from the last
 * position, the output flushed only when the client is about to wait, as
 * velmo-tracer does. A 50 x 50 window inside a top-level one, each selecting
 * what velmo-tracer's windows select; a key ends it. */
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
    XStoreName(dpy, top, "minimal-tracer");
    XSelectInput(dpy, top, KeyPressMask | ButtonPressMask | ExposureMask | StructureNotifyMask);
    XSelectInput(dpy, trail, ButtonPressMask | PointerMotionHintMask | ButtonMotionMask | ExposureMask);
    GC gc = XCreateGC(dpy, top, 0, NULL);
    XSetFunction(dpy, gc, GXxor);
    XSetForeground(dpy, gc, black ^ white);
    XMapWindow(dpy, top);
    XMapWindow(dpy, trail);
    int count = 0, last_x = 0, last_y = 0;
    for (;;) {
        XEvent e;
        if (XEventsQueued(dpy, QueuedAlready) == 0)
            fflush(stdout);
        XNextEvent(dpy, &e);
        if (e.type == KeyPress || (e.type == ButtonPress && e.xbutton.window != trail))
            break;
        if (e.type == MotionNotify) {
            printf("got a motion event\n");
            Window root, child;
            int root_x, root_y, x, y;
            unsigned buttons;
            if (!XQueryPointer(dpy, trail, &root, &child, &root_x, &root_y, &x, &y, &buttons))
                continue;
            if (count++)
                XDrawLine(dpy, trail, gc, last_x, last_y, x, y);
            last_x = x;
            last_y = y;
        }
    }
    XCloseDisplay(dpy);
    return 1;
}
