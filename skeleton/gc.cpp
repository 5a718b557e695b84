/*
 * Builds the drawing GC: font, the caller's foreground, 6-pixel lines dashed 12 pixels on and 24
 * off from offset 0.
 */
#include "skeleton.h"

void make_dashed_gc(Window window, GC *gc, XFontStruct *font_info, unsigned long foreground)
{
    static const char dash_list[] = {12, 24};

    *gc = XCreateGC(display, window, 0, nullptr);
    XSetFont(display, *gc, font_info->fid);
    XSetForeground(display, *gc, foreground);
    XSetLineAttributes(display, *gc, 6, LineOnOffDash, CapRound, JoinRound);
    XSetDashes(display, *gc, 0, dash_list, sizeof dash_list);
}
