// velmo-visual: tells whether a program that needs writable colour cells
// would find them in the display's default colormap: velmo-writable and
// velmo-stdmap's fallback need three, velmo-planes two and a plane. Prints
// the default visual's class and depth, e.g. "TrueColor 24", and when the
// cells are not there, why: "TrueColor 24: no writable cells in this
// visual" or "PseudoColor 8: no free cells left".
//
//   velmo-visual [--planes] [--standard-map]
//
// Exit status: 0 when the cells are there (they are taken and given back to
// tell), or with --standard-map when the root window publishes RGB_BEST_MAP
// (velmo-stdmap then needs no cells of its own); 1 when not; 2 when the
// display cannot be opened.
#include <cstdio>
#include <cstring>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

constexpr const char *class_names[] = {"StaticGray", "GrayScale",   "StaticColor",
                                       "PseudoColor", "TrueColor", "DirectColor"};

constexpr bool has_writable_cells(int visual_class)
{
    return visual_class == PseudoColor || visual_class == GrayScale || visual_class == DirectColor;
}

bool has_standard_map(Display *dpy)
{
    XStandardColormap *maps = nullptr;
    int count = 0;
    const bool found = XGetRGBColormaps(dpy, DefaultRootWindow(dpy), &maps, &count, XA_RGB_BEST_MAP);
    if (maps)
        XFree(maps);
    return found && count > 0;
}

// Whether the cells a program asks for are free now: a window manager may
// have taken every one (xfwm4 and fluxbox do at depth 8).
bool cells_free(Display *dpy, bool plane)
{
    const Colormap cmap = DefaultColormap(dpy, DefaultScreen(dpy));
    unsigned long plane_mask = 0, pixels[3];
    const int cells = plane ? 2 : 3;
    if (!XAllocColorCells(dpy, cmap, False, &plane_mask, plane ? 1 : 0, pixels, cells))
        return false;
    XFreeColors(dpy, cmap, pixels, cells, plane_mask);
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    bool standard_map = false, plane = false;
    for (int i = 1; i < argc; i++) {
        standard_map |= strcmp(argv[i], "--standard-map") == 0;
        plane |= strcmp(argv[i], "--planes") == 0;
    }
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        fprintf(stderr, "velmo-visual: cannot open display %s\n", XDisplayName(nullptr));
        return 2;
    }
    const int screen = DefaultScreen(dpy);
    const int visual_class = DefaultVisual(dpy, screen)->c_class;
    const char *why = nullptr;
    if (!(standard_map && has_standard_map(dpy))) {
        if (!has_writable_cells(visual_class))
            why = "no writable cells in this visual";
        else if (!cells_free(dpy, plane))
            why = "no free cells left";
    }
    printf("%s %d%s%s\n", class_names[visual_class], DefaultDepth(dpy, screen), why ? ": " : "", why ? why : "");
    XCloseDisplay(dpy);
    return why ? 1 : 0;
}
