// The window skeleton every velmo program is built on.
#pragma once

#include <initializer_list>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "layout.h"

// Keys, buttons, exposures and the window's structure: what every skeleton
// window listens to.
constexpr long skeleton_event_mask = KeyPressMask | ButtonPressMask | ExposureMask | StructureNotifyMask;
static_assert(skeleton_event_mask == 0x28005);

// Every program defines the connection; the skeleton and the colour
// allocators find it by this C name.
extern "C" Display *display;

// The font all text is drawn in; ends the process when the server lacks it.
void load_font(XFontStruct **font_info);

// A GC with the font, the given foreground and thick 12-on 24-off dashes with
// round caps and joins. Each program's get_GC or getGC names its foreground.
void make_dashed_gc(Window window, GC *gc, XFontStruct *font_info, unsigned long foreground);

void place_text(Window window, GC gc, XFontStruct *font_info, unsigned int width, unsigned int height);
void place_graphics(Window window, GC gc, unsigned int width, unsigned int height);
void TooSmall(Window window, GC gc, XFontStruct *font_info);

// The notice while below the minimum, else the full contents.
void draw_contents(Window window, GC gc, XFontStruct *font_info, unsigned int width,
                   unsigned int height, int below_minimum);

// XOpenDisplay, or the connection message and status 255; also for a
// negative screen number, which Xlib takes as it stands.
Display *open_display(const char *display_name);

// To call right after selecting StructureNotify on the top-level window:
// from then on a window of the list that another client destroys fails
// drawing quietly, and its DestroyNotify ends the program as a key does.
void expect_destruction(std::initializer_list<Window> windows);

// Icon pixmap, names, command line and size hints for the window manager.
// Returns the hints, whose minimum the event loop compares against.
XSizeHints set_wm_properties(Window window, const char *window_name, const char *icon_name,
                             char **argv, int argc, velmo::Rect geometry,
                             unsigned int min_width, unsigned int min_height);

// The window's size as the last ConfigureNotify reported it, and whether it
// is below the minimum the window manager was told.
struct WindowSize {
    unsigned int width, height;
    int below_minimum;
};
// Records a ConfigureNotify; draws nothing, the Expose that follows does.
void follow_configure(WindowSize *size, const XConfigureEvent &event, const XSizeHints &hints);

// Takes every queued Expose off the queue, so a burst becomes one redraw.
void drain_exposures(XEvent *report);
// The same for the exposures of one window only.
void drain_window_exposures(Window window, XEvent *report);

// XNextEvent, flushing standard output first when nothing is queued: the
// narration goes out once before each wait, not once per line, and a reader
// has every line before the program sleeps.
void next_event(XEvent *report);

// Unloads the font, frees the GCs in order, closes the display, exits with 1.
[[noreturn]] void shut_down(XFontStruct *font_info, std::initializer_list<GC> gcs);
