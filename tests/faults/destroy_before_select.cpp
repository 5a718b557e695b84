// Loaded into a program by LD_PRELOAD: its first XSelectInput finds the
// window destroyed by another connection, as a peer that watches the root
// for new windows could do before the program listens to its own. No peer
// outside the process can time that; here it happens every run.
#include <dlfcn.h>

#include <X11/Xlib.h>

extern "C" int XSelectInput(Display *dpy, Window w, long event_mask)
{
    static bool destroyed;
    if (!destroyed) {
        destroyed = true;
        XSync(dpy, False);  // the window exists on the server
        Display *peer = XOpenDisplay(DisplayString(dpy));
        XDestroyWindow(peer, w);
        XCloseDisplay(peer);
    }
    using Select = int (*)(Display *, Window, long);
    return reinterpret_cast<Select>(dlsym(RTLD_NEXT, "XSelectInput"))(dpy, w, event_mask);
}
