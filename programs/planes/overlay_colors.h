/* The link interface between velmo-planes and its overlay allocator.
 * The program defines the globals; the allocator reads the connection and
 * the screen, and sets the base pixels and the overlay. Plain C names, so
 * the allocator object links into the program or into a test alike. */
#ifndef VELMO_OVERLAY_COLORS_H
#define VELMO_OVERLAY_COLORS_H

#include <X11/Xlib.h>

#ifdef __cplusplus
extern "C" {
#endif

extern Display *display;
extern int screen_num;
extern unsigned long background_pixel;   /* Red, or the screen's white */
extern unsigned long foreground;         /* Yellow, or the screen's black */
extern unsigned long overlay_pixel_1;    /* Red's cell with the plane bit */
extern unsigned long overlay_pixel_2;    /* Yellow's cell with the plane bit */
extern unsigned long overlay_plane_mask; /* the one overlay plane */

/* 1 when the overlay is ready; 0 when there is none (black and white, or
 * three cells but no plane). Ends the process when a name is unknown. */
int get_colors(void);

#ifdef __cplusplus
}
#endif

#endif
