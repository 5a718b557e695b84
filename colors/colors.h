/* The link interface between a velmo program and a colour allocator.
 * The program defines the globals; the allocator reads the connection, the
 * screen and the program name, and sets the three pixels. Plain C names, so
 * an allocator object can be linked into any program that defines them. */
#ifndef VELMO_COLORS_H
#define VELMO_COLORS_H

#include <X11/Xlib.h>

#ifdef __cplusplus
extern "C" {
#endif

extern Display *display;
extern int screen_num;
extern char *progname;
extern unsigned long foreground_pixel;
extern unsigned long background_pixel;
extern unsigned long border_pixel;

/* Sets the three pixels; 1 when it allocated its colours, 0 when it chose
 * the screen's black and white. Ends the process when it cannot finish. */
int get_colors(void);

#ifdef __cplusplus
}
#endif

#endif
