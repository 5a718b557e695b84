/* The floor for velmo-shared's start-up: a plain C client making the same
 * Xlib calls and nothing else. Open, three shared named colours, window,
 * icon, properties, font, GC, map, draw on the first Expose, exit. */
#include <stdlib.h>
#include <string.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

/* Forty rows of forty bits, packed eight to a byte, give the 5 x 40 = 200 bytes of this 40 x 40
   bitmap. */
static const unsigned char icon_bits[200];

int main(int argc, char **argv)
{
    static const char *const names[] = {"Red", "Yellow", "Green"};
    /* Dash list with offset 0: 12 pixels drawn, then 24 skipped. */
    static const char dashes[] = {12, 24};
    Display *dpy = XOpenDisplay(NULL);
    if (!dpy)
        return 255;
    int screen = DefaultScreen(dpy);
    Colormap cmap = DefaultColormap(dpy, screen);
    unsigned long pixel[3];
    for (int i = 0; i < 3; i++) {
        XColor c;
        /* A colour that cannot be parsed or allocated ends the client with the same status as a
           failed open. */
        if (!XParseColor(dpy, cmap, names[i], &c) || !XAllocColor(dpy, cmap, &c))
            return 255;
        pixel[i] = c.pixel;
    }
    unsigned w = DisplayWidth(dpy, screen), h = DisplayHeight(dpy, screen);
    /* Placed a third of the way across and down the screen, a third wide and a quarter high: on
       1280 x 1024, 426 x 256 at (426, 341). */
    Window win = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), w / 3, h / 3, w / 3, h / 4, 4,
                                     pixel[0], pixel[1]);
    Pixmap icon = XCreateBitmapFromData(dpy, win, (const char *)icon_bits, 40, 40);
    XSizeHints hints = {.flags = PPosition | PSize | PMinSize, .x = w / 3, .y = h / 3,
                        .width = w / 3, .height = h / 4, .min_width = 350, .min_height = 250};
    XSetStandardProperties(dpy, win, "Velmo Window Program", "velmora", icon, argv, argc, &hints);
    XSelectInput(dpy, win, KeyPressMask | ButtonPressMask | ExposureMask | StructureNotifyMask);
    XFontStruct *font = XLoadQueryFont(dpy, "9x15");
    if (!font)
        return 255;
    GC gc = XCreateGC(dpy, win, 0, NULL);
    XSetFont(dpy, gc, font->fid);
    XSetForeground(dpy, gc, pixel[2]);
    /* Line width 6, dashed, in the third colour; this applies to the rectangle. */
    XSetLineAttributes(dpy, gc, 6, LineOnOffDash, CapRound, JoinRound);
    XSetDashes(dpy, gc, 0, dashes, 2);
    XMapWindow(dpy, win);
    for (;;) {
        XEvent e;
        /* Key and button events are selected but ignored; only Expose ends the loop. */
        XNextEvent(dpy, &e);
        if (e.type == Expose) {
            const char *s = "Hi! I'm a window, who are you?";
            XDrawString(dpy, win, gc, 10, 20, s, (int)strlen(s));
            XDrawRectangle(dpy, win, gc, 40, 45, 240, 90);
            /* Closing the display flushes the text and rectangle requests still queued. */
            XCloseDisplay(dpy);
            return 0;
        }
    }
}
