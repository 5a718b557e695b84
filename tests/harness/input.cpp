// What the test does to the display: input through XTest, and windows
// resized and moved as a window manager would.
#include "internal.h"

#include <X11/extensions/XTest.h>

namespace vt {

using namespace detail;

KeyCode keycode(Display *dpy, KeySym sym)
{
    const KeyCode code = XKeysymToKeycode(dpy, sym);
    if (!code)
        fail("no keycode for keysym " + std::to_string(sym));
    return code;
}

void key_down(Display *dpy, KeySym sym)
{
    // Sends the press through XTest; the keycode lookup fails the test before anything is sent if
    // the keysym is not mapped.
    XTestFakeKeyEvent(dpy, keycode(dpy, sym), True, CurrentTime);
    XSync(dpy, False);
}

void key_up(Display *dpy, KeySym sym)
{
    XTestFakeKeyEvent(dpy, keycode(dpy, sym), False, CurrentTime);
    XSync(dpy, False);
}

// Press and release are separate requests, each synced, so the program sees two events in that
// order.
void key(Display *dpy, KeySym sym)
{
    key_down(dpy, sym);
    key_up(dpy, sym);
}

void button_down(Display *dpy, unsigned button)
{
    XTestFakeButtonEvent(dpy, button, True, CurrentTime);
    XSync(dpy, False);
}

void button_up(Display *dpy, unsigned button)
{
    XTestFakeButtonEvent(dpy, button, False, CurrentTime);
    XSync(dpy, False);
}

void click(Display *dpy, unsigned button)
{
    button_down(dpy, button);
    button_up(dpy, button);
}

void move_pointer(Display *dpy, int x, int y)
{
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, CurrentTime);
    XSync(dpy, False);
}

void move_into(Display *dpy, Window window, int x, int y)
{
    int rx, ry;
    Window child;
    // XTest motion takes screen coordinates, so the point is translated from the window to the
    // root first, e.g. (10, 5) in a window whose inside begins at root (100, 50) becomes (110,
    // 55).
    XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), x, y, &rx, &ry, &child);
    move_pointer(dpy, rx, ry);
}

// ---------------------------------------------------------------- windows moved

void resize(Display *dpy, Window w, unsigned width, unsigned height)
{
    XResizeWindow(dpy, w, width, height);
    // Polls with round trips until the server reports the asked size, since a window manager may
    // handle the request first.
    wait_until(
        dpy,
        [&] {
            const Geometry g = geometry(dpy, w);
            return g.width == width && g.height == height;
        },
        "the window was not resized");
}

void move(Display *dpy, Window w, int x, int y)
{
    // The earlier position lets the wait tell that the move took effect.
    const Geometry before = geometry(dpy, w);
    XMoveWindow(dpy, w, x, y);
    wait_until(
        dpy,
        [&] {
            const Geometry g = geometry(dpy, w);
            // Any change from the earlier position counts; reaching the target counts too, which
            // covers a move to where the window already is.
            return g.x != before.x || g.y != before.y || (g.x == x && g.y == y);
        },
        "the window was not moved");
}

}  // namespace vt
