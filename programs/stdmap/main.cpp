// velmo-stdmap: the window skeleton in the best RGB standard colormap that
// the root window's RGB_BEST_MAP property describes. When the property names
// a visual but no colormap, it creates, fills and publishes one; without the
// property it falls back to writable colour cells.
#include <cstdio>
#include <cstdlib>

#include <X11/Xatom.h>

#include "colors.h"
#include "cube.h"
#include "skeleton.h"

extern "C" {
Display *display;
int screen_num;
Screen *screen_ptr;
char *progname;
unsigned long foreground_pixel, background_pixel, border_pixel;
}

static void get_GC(Window window, GC *gc, XFontStruct *font_info)
{
    make_dashed_gc(window, gc, font_info, foreground_pixel);
}

namespace {

// The visual and colormap the window is created in.
struct Placement {
    Visual *visual;
    Colormap colormap;
};

void say_missing_data()
{
    printf("%s: Standard colormap property is set but is missing data.\n", progname);
}

// The first visual of the display with this id, or nullptr.
Visual *find_visual(VisualID id)
{
    XVisualInfo vtemplate;
    int count;
    XVisualInfo *list = XGetVisualInfo(display, VisualNoMask, &vtemplate, &count);
    Visual *found = nullptr;
    for (int i = 0; i < count && !found; i++)
        if (list[i].visualid == id)
            found = list[i].visual;
    XFree(list);
    return found;
}

// Creates a colormap for the record's visual, fills its cube and publishes
// the record naming it. False, with nothing created, when the cube does not
// fit in that visual's colormap.
bool create_and_fill(Window root, XStandardColormap *best, Placement *place)
{
    Visual *visual = find_visual(best->visualid);
    if (!visual)
        visual = place->visual;
    const std::uint64_t entries = velmo::cube_entries(*best, std::uint64_t(visual->map_entries));
    if (entries == 0) {
        fprintf(stderr, "%s: the standard colormap's color cube does not fit in its visual's "
                        "%d colormap entries.\n", progname, visual->map_entries);
        return false;
    }

    best->colormap = XCreateColormap(display, root, visual, AllocAll);
    if (best->colormap == DefaultColormap(display, screen_num))
        printf("%s: hardware colormap is immutable: cannot create new colormap.\n", progname);
    place->visual = visual;
    place->colormap = best->colormap;

    auto *colors = static_cast<XColor *>(calloc(entries, sizeof(XColor)));
    velmo::fill_cube(*best, colors);
    XStoreColors(display, best->colormap, colors, int(entries));
    free(colors);

    // XSetStandardColormap would publish the default visual's id whatever
    // visual the colormap was made for, and every reader would then fail
    // with BadMatch; the record itself names the right one.
    XSetRGBColormaps(display, root, best, 1, XA_RGB_BEST_MAP);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    WindowSize size{};
    int map_unusable = 0;
    progname = argv[0];

    display = open_display(nullptr);
    screen_num = DefaultScreen(display);
    screen_ptr = ScreenOfDisplay(display, screen_num);
    const Window root = RootWindow(display, screen_num);

    const velmo::Rect geometry =
        velmo::window_geometry(DisplayWidth(display, screen_num), DisplayHeight(display, screen_num));
    size.width = geometry.width;
    size.height = geometry.height;

    Placement place = {DefaultVisual(display, screen_num), DefaultColormap(display, screen_num)};
    XStandardColormap *records = nullptr;
    int count = 0;
    // The first record as read, written back before the colormap made for
    // it goes away with this connection.
    XStandardColormap as_read{};
    bool published = false;

    if (!XGetRGBColormaps(display, root, &records, &count, XA_RGB_BEST_MAP)) {
        printf("%s: RGB_BEST_MAP property not set.\n", progname);
        get_colors();
        map_unusable = 1;
    } else {
        XStandardColormap &best = records[0];
        switch (velmo::record_kind(best)) {
        case velmo::Record::missing_data_with_colormap:
            say_missing_data();
            place.colormap = best.colormap;
            map_unusable = 1;
            break;
        case velmo::Record::complete:
            // A colormap of another visual needs a window of that visual.
            place.colormap = best.colormap;
            if (Visual *visual = find_visual(best.visualid))
                place.visual = visual;
            break;
        case velmo::Record::missing_data:
            say_missing_data();
            map_unusable = 1;
            break;
        case velmo::Record::to_create:
            as_read = best;
            published = create_and_fill(root, &best, &place);
            map_unusable = !published;
            break;
        }
    }

    if (!map_unusable) {
        const velmo::Pixels pixels = velmo::record_pixels(records[0]);
        background_pixel = pixels.background;
        foreground_pixel = pixels.foreground;
        border_pixel = pixels.border;
    }

    XSetWindowAttributes attributes;
    attributes.background_pixel = background_pixel;
    attributes.colormap = place.colormap;
    const Window window =
        XCreateWindow(display, root, geometry.x, geometry.y, size.width, size.height,
                      velmo::border_width, DefaultDepth(display, screen_num), InputOutput, place.visual,
                      CWBackPixel | CWColormap, &attributes);
    const XSizeHints size_hints =
        set_wm_properties(window, "Velmo Window Program", "velmora", argv, argc, geometry,
                          velmo::min_width, velmo::min_height);
    XSelectInput(display, window, skeleton_event_mask);

    XFontStruct *font_info;
    GC gc;
    load_font(&font_info);
    get_GC(window, &gc, font_info);
    XMapWindow(display, window);

    XEvent report;
    for (;;) {
        next_event(&report);
        switch (report.type) {
        case Expose:
            drain_exposures(&report);
            draw_contents(window, gc, font_info, size.width, size.height, size.below_minimum);
            break;
        case ConfigureNotify:
            follow_configure(&size, report.xconfigure, size_hints);
            break;
        case ButtonPress:
        case KeyPress:
        case DestroyNotify:  // another client destroyed the window
            if (published) {
                records[0] = as_read;
                XSetRGBColormaps(display, root, records, count, XA_RGB_BEST_MAP);
            }
            shut_down(font_info, {gc});
        default:
            break;
        }
    }
}
