// Readings a person would make of the display: windows by name, pixels,
// colours, geometry and properties.
#include "internal.h"

#include <algorithm>
#include <poll.h>

namespace vt {

using namespace detail;

// ---------------------------------------------------------------- windows

namespace {

bool has_wm_state(Display *dpy, Window w)
{
    const Atom wm_state = XInternAtom(dpy, "WM_STATE", False);
    Atom type = None;
    int format;
    unsigned long n, after;
    unsigned char *data = nullptr;
    XGetWindowProperty(dpy, w, wm_state, 0, 0, False, AnyPropertyType, &type, &format, &n, &after, &data);
    if (data)
        XFree(data);
    return type != None;
}

// A window manager's frame may carry its client's name (mutter 48's do), so
// a named window is a client only when nothing inside it has the name too.
void collect(Display *dpy, Window w, std::string_view name, std::vector<Window> &found)
{
    const size_t before = found.size();
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(dpy, w, &root, &parent, &children, &count))
        for (unsigned i = 0; i < count; i++)
            collect(dpy, children[i], name, found);
    if (children)
        XFree(children);
    if (found.size() > before)
        return;
    char *n = nullptr;
    if (XFetchName(dpy, w, &n) && n) {
        const bool match = name == n;
        XFree(n);
        XWindowAttributes a;
        if (match && XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable)
            found.push_back(w);
    }
}

}  // namespace

std::vector<Window> find_windows(Display *dpy, std::string_view wm_name)
{
    std::vector<Window> found;
    // A window may vanish while the tree is walked; that is no error here.
    auto old = XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    collect(dpy, DefaultRootWindow(dpy), wm_name, found);
    // Under a window manager the client is the one it marks with WM_STATE.
    std::vector<Window> managed;
    std::copy_if(found.begin(), found.end(), std::back_inserter(managed),
                 [&](Window w) { return has_wm_state(dpy, w); });
    XSync(dpy, False);
    XSetErrorHandler(old);
    return managed.empty() ? found : managed;
}

Window find_window(Display *dpy, std::string_view wm_name)
{
    auto found = find_windows(dpy, wm_name);
    return found.empty() ? None : found.front();
}

Window first_child(Display *dpy, Window w)
{
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    XQueryTree(dpy, w, &root, &parent, &children, &n);
    const Window child = n ? children[0] : None;
    if (children)
        XFree(children);
    return child;
}

Window wait_for_window(Display *dpy, std::string_view wm_name, Duration timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (Window w = find_window(dpy, wm_name))
            return w;
        const auto left = std::chrono::duration_cast<Duration>(deadline - Clock::now());
        if (left <= Duration(0)) {
            std::string message = "no viewable window named \"" + std::string(wm_name) + "\"";
            for (Program *p : live_programs)
                message += "\n" + p->report();
            fail(message);
        }
        // A map reaches us as a structure event on the root; a window mapped
        // inside a frame does not, so the wait is bounded.
        pollfd p{ConnectionNumber(dpy), POLLIN, 0};
        if (!XPending(dpy))
            poll(&p, 1, int(std::min(left, Duration(20)).count()));
        while (XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
        }
    }
}

// ---------------------------------------------------------------- pixels and colours

size_t Image::count(unsigned long pixel) const
{
    return size_t(std::count(pixels.begin(), pixels.end(), pixel));
}

Image get_image(Display *dpy, Drawable d, int x, int y, unsigned w, unsigned h)
{
    XImage *img = XGetImage(dpy, d, x, y, w, h, AllPlanes, ZPixmap);
    if (!img)
        fail("XGetImage failed");
    Image out{int(w), int(h), {}};
    out.pixels.reserve(size_t(w) * h);
    for (unsigned j = 0; j < h; j++)
        for (unsigned i = 0; i < w; i++)
            out.pixels.push_back(XGetPixel(img, int(i), int(j)));
    XDestroyImage(img);
    return out;
}

Image get_image(Display *dpy, Drawable d)
{
    Window root;
    int x, y;
    unsigned w, h, border, depth;
    XGetGeometry(dpy, d, &root, &x, &y, &w, &h, &border, &depth);
    return get_image(dpy, d, 0, 0, w, h);
}

std::vector<Rgb> query_colors(Display *dpy, Colormap cmap, const std::vector<unsigned long> &pixels)
{
    std::vector<XColor> colors(pixels.size());
    for (size_t i = 0; i < pixels.size(); i++)
        colors[i].pixel = pixels[i];
    XQueryColors(dpy, cmap, colors.data(), int(colors.size()));
    std::vector<Rgb> out;
    for (const auto &c : colors)
        out.push_back({c.red, c.green, c.blue});
    return out;
}

Rgb query_color(Display *dpy, Colormap cmap, unsigned long pixel)
{
    return query_colors(dpy, cmap, {pixel}).front();
}

Rgb lookup_color(Display *dpy, Colormap cmap, const char *name)
{
    XColor exact, screen;
    if (!XLookupColor(dpy, cmap, name, &exact, &screen))
        fail(std::string("the server does not know ") + name);
    return {exact.red, exact.green, exact.blue};
}

Geometry geometry(Display *dpy, Window w)
{
    Window root, child;
    int x, y;
    unsigned width, height, border, depth;
    XGetGeometry(dpy, w, &root, &x, &y, &width, &height, &border, &depth);
    int rx, ry;
    XTranslateCoordinates(dpy, w, root, 0, 0, &rx, &ry, &child);
    // The window's outer corner, as the window manager and XMoveWindow see it.
    return {rx - int(border), ry - int(border), width, height, border};
}

// ---------------------------------------------------------------- geometry and properties

XWindowAttributes attributes(Display *dpy, Window w)
{
    XWindowAttributes a;
    XGetWindowAttributes(dpy, w, &a);
    return a;
}

unsigned long border_pixel_of(Display *dpy, Window w)
{
    const Geometry g = geometry(dpy, w);
    return get_image(dpy, DefaultRootWindow(dpy), g.x, g.y + int(g.border) + 1, 1, 1).at(0, 0);
}

namespace {

// A name Xlib fetches as a string of its own, or "" where there is none.
std::string fetched(Status (*fetch)(Display *, Window, char **), Display *dpy, Window w)
{
    char *n = nullptr;
    std::string s;
    if (fetch(dpy, w, &n) && n) {
        s = n;
        XFree(n);
    }
    return s;
}

}  // namespace

std::string wm_name(Display *dpy, Window w) { return fetched(XFetchName, dpy, w); }
std::string wm_icon_name(Display *dpy, Window w) { return fetched(XGetIconName, dpy, w); }

Pixmap wm_icon_pixmap(Display *dpy, Window w)
{
    XWMHints *h = XGetWMHints(dpy, w);
    if (!h)
        return None;
    const Pixmap p = (h->flags & IconPixmapHint) ? h->icon_pixmap : None;
    XFree(h);
    return p;
}

std::vector<std::string> wm_command(Display *dpy, Window w)
{
    char **argv = nullptr;
    int argc = 0;
    std::vector<std::string> out;
    if (XGetCommand(dpy, w, &argv, &argc)) {
        out.assign(argv, argv + argc);
        XFreeStringList(argv);
    }
    return out;
}

XSizeHints wm_normal_hints(Display *dpy, Window w)
{
    XSizeHints hints{};
    long supplied;
    XGetWMNormalHints(dpy, w, &hints, &supplied);
    return hints;
}

}  // namespace vt
