// velmo-visual: tells whether the display's default colormap has writable
// cells, which velmo-writable, velmo-planes and velmo-stdmap's fallback need.
// Prints the default visual's class and depth, e.g. "TrueColor 24".
//
//   velmo-visual [--standard-map]
//
// Exit status: 0 when the default visual has writable cells (PseudoColor,
// GrayScale, DirectColor), or with --standard-map when the root window
// publishes RGB_BEST_MAP (velmo-stdmap then needs no cells of its own);
// 1 when not; 2 when the display cannot be opened.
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

}  // namespace

int main(int argc, char **argv)
{
    const bool standard_map = argc > 1 && strcmp(argv[1], "--standard-map") == 0;
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        fprintf(stderr, "velmo-visual: cannot open display %s\n", XDisplayName(nullptr));
        return 2;
    }
    const int screen = DefaultScreen(dpy);
    const int visual_class = DefaultVisual(dpy, screen)->c_class;
    printf("%s %d\n", class_names[visual_class], DefaultDepth(dpy, screen));
    const bool served = has_writable_cells(visual_class) || (standard_map && has_standard_map(dpy));
    XCloseDisplay(dpy);
    return served ? 0 : 1;
}
