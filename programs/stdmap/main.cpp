// velmo-stdmap: the window skeleton in the best RGB standard colormap that
// the root window's RGB_BEST_MAP property describes. When the property names
// a visual but no colormap, it creates, fills and publishes one; without the
// property it falls back to writable colour cells.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xproto.h>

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

// RGB_BEST_MAP as the server holds it, so that what was read can be
// compared and put back unchanged: every record, in its own form.
struct Property {
    Atom type;  // None when there is no property
    int format;
    unsigned long items;
    unsigned char *data;  // from Xlib; format 32 items are longs
};

// Any property a server can hold, in 32-bit units.
constexpr long whole_property = 0x1fffffff;

Property read_property(Display *dpy, Window root)
{
    Property p{None, 0, 0, nullptr};
    unsigned long after;
    XGetWindowProperty(dpy, root, XA_RGB_BEST_MAP, 0, whole_property, False, AnyPropertyType,
                       &p.type, &p.format, &p.items, &after, &p.data);
    return p;
}

bool same_property(const Property &a, const Property &b)
{
    const std::size_t unit = a.format == 32 ? sizeof(long) : std::size_t(a.format / 8);
    return a.type == b.type && a.format == b.format && a.items == b.items &&
           (a.items == 0 || memcmp(a.data, b.data, a.items * unit) == 0);
}

// Whether the property now is `expected`, read on this connection.
bool property_is(Display *dpy, Window root, const Property &expected)
{
    const Property now = read_property(dpy, root);
    const bool same = same_property(now, expected);
    XFree(now.data);
    return same;
}

// A colormap this program published: the property before and after, the
// id that frees the colormap, and a window of the main connection in that
// colormap, which tells whether the colormap is still the one it made.
struct Publication {
    Property as_read, as_published;
    XID killid;      // None: nothing published
    Window witness;
};

void say_missing_data()
{
    printf("%s: Standard colormap property is set but is missing data.\n", progname);
}

// The first visual of the display with this id.
bool find_visual(VisualID id, XVisualInfo *found)
{
    XVisualInfo vtemplate;
    int count;
    XVisualInfo *list = XGetVisualInfo(display, VisualNoMask, &vtemplate, &count);
    int i = 0;
    while (i < count && list[i].visualid != id)
        i++;
    if (i < count)
        *found = list[i];
    XFree(list);
    return i < count;
}

// The colours a colormap of the visual needs so that every pixel of the
// record holds the colour the record gives it; empty, with a line on
// standard error, when no colormap of that visual can.
std::vector<XColor> cube_colors(const XStandardColormap &best, const XVisualInfo &visual)
{
    const auto entries = std::uint64_t(visual.colormap_size);
    if (visual.c_class == DirectColor) {
        std::vector<XColor> colors =
            velmo::direct_colors(best, {visual.red_mask, visual.green_mask, visual.blue_mask}, entries);
        if (colors.empty())
            fprintf(stderr, "%s: the standard colormap's color cube does not fit the fields of its "
                            "DirectColor visual's pixels.\n", progname);
        return colors;
    }
    std::vector<XColor> colors(velmo::cube_entries(best, entries));
    if (colors.empty()) {
        fprintf(stderr, "%s: the standard colormap's color cube does not fit in its visual's "
                        "%d colormap entries.\n", progname, visual.colormap_size);
    } else if (!velmo::fill_cube(best, colors.data())) {
        fprintf(stderr, "%s: the standard colormap's multipliers give two colors one pixel.\n", progname);
        colors.clear();
    }
    return colors;
}

// Under a grab, and only if the property is still what was read: keeps the
// colormap past `maker` (RetainPermanent) and publishes the property as
// read with its first record naming the colormap, with itself as killid,
// so whoever deletes the record can free it.
bool publish(Display *maker, Window root, XStandardColormap *best, Colormap colormap,
             Publication *publication)
{
    XGrabServer(maker);
    const Property &read = publication->as_read;
    const bool unchanged = read.format == 32 && property_is(maker, root, read);
    if (unchanged) {
        best->colormap = best->killid = colormap;
        XSetCloseDownMode(maker, RetainPermanent);
        std::vector<long> items =
            velmo::with_first_record(reinterpret_cast<const long *>(read.data), read.items, *best);
        XChangeProperty(maker, root, XA_RGB_BEST_MAP, read.type, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(items.data()), int(items.size()));
        publication->as_published = read_property(maker, root);
        publication->killid = colormap;
    }
    XUngrabServer(maker);
    return unchanged;
}

// A window of the main connection in the colormap, made while the colormap
// exists for sure, before anyone else learns its id.
Window make_witness(Window root, const XVisualInfo &visual, Colormap colormap)
{
    XSetWindowAttributes attributes;
    attributes.colormap = colormap;
    attributes.border_pixel = 0;
    const Window witness = XCreateWindow(display, root, 0, 0, 1, 1, 0, visual.depth, InputOutput,
                                         visual.visual, CWColormap | CWBorderPixel, &attributes);
    XSync(display, False);
    return witness;
}

// Makes, fills and publishes a colormap for the record on a connection of
// its own, published only once a round trip has shown that it exists:
// whatever ends this program from then on, the property names a colormap
// that exists. False, with nothing kept, when the visual or the cube does
// not allow it or a peer has changed the property meanwhile.
bool create_and_publish(Window root, XStandardColormap *best, Placement *place,
                        Publication *publication)
{
    XVisualInfo visual;
    if (!find_visual(best->visualid, &visual))
        find_visual(XVisualIDFromVisual(place->visual), &visual);
    // A reader finds the colormap's visual by this id, so it names the one
    // the colormap is made for, not an id the display lacks.
    best->visualid = visual.visualid;
    if (!velmo::fillable(visual.c_class, visual.depth, DefaultDepth(display, screen_num))) {
        fprintf(stderr, "%s: the standard colormap's visual 0x%lx has no writable colormap at the "
                        "default depth.\n", progname, visual.visualid);
        return false;
    }
    std::vector<XColor> colors = cube_colors(*best, visual);
    if (colors.empty())
        return false;

    // XCreateColormap always makes a new colormap, never the screen's
    // default one, so no notice of an immutable hardware colormap is due.
    Display *maker = open_display(DisplayString(display));
    const Colormap colormap = XCreateColormap(maker, root, visual.visual, AllocAll);
    XStoreColors(maker, colormap, colors.data(), int(colors.size()));
    XSync(maker, False);  // an error has ended the program by now, with nothing kept
    const Window witness = make_witness(root, visual, colormap);
    const bool published = publish(maker, root, best, colormap, publication);
    XCloseDisplay(maker);  // without RetainPermanent, the colormap goes too
    if (!published) {
        XDestroyWindow(display, witness);
        fprintf(stderr, "%s: RGB_BEST_MAP changed while its colormap was made; nothing "
                        "published.\n", progname);
        return false;
    }
    publication->witness = witness;
    place->visual = visual.visual;
    place->colormap = colormap;
    return true;
}

// Whether the colormap is still the one this run made. Its id alone does
// not tell: once it is freed, a client taking its maker's slot may make a
// colormap of that very id. Freeing a colormap sets the colormap of its
// windows to None for good, so the witness still in it tells; the witness
// is looked for among the root's children first, so that asking cannot
// fail.
bool still_ours(Window root, const Publication &publication)
{
    Window unused, *children = nullptr;
    unsigned int count = 0;
    XQueryTree(display, root, &unused, &unused, &children, &count);
    const bool there = std::find(children, children + count, publication.witness) != children + count;
    XFree(children);
    XWindowAttributes attributes;
    return there && XGetWindowAttributes(display, publication.witness, &attributes) &&
           attributes.colormap == publication.killid;
}

// At a normal end, when the property still holds what this program
// published and its colormap is still the one it made: the property goes
// back as it was read and the colormap goes through its killid. A peer's
// record, a property deleted meanwhile, or a colormap freed by a peer
// stays as it is, and so does every client.
void take_back(Window root, const Publication &publication)
{
    if (publication.killid == None)
        return;
    XGrabServer(display);
    if (property_is(display, root, publication.as_published) && still_ours(root, publication)) {
        const Property &p = publication.as_read;
        XChangeProperty(display, root, XA_RGB_BEST_MAP, p.type, p.format, PropModeReplace,
                        p.data, int(p.items));
        XKillClient(display, publication.killid);
    }
    XUngrabServer(display);
}

// The error that refused the window, for create_window.
int refusal;
XErrorHandler previous_handler;

int note_refusal(Display *dpy, XErrorEvent *error)
{
    if (error->request_code == X_CreateWindow &&
        (error->error_code == BadColor || error->error_code == BadMatch)) {
        refusal = error->error_code;
        return 0;
    }
    return previous_handler(dpy, error);
}

// The window in the placement, or None when the server refuses its
// colormap or visual: a peer's record may name a colormap that does not
// exist or one of another visual or depth, and that is a line of this
// program's, not an X error trace. Every other error keeps the handling
// it had.
Window create_window(Window root, velmo::Rect geometry, const Placement &place)
{
    XSetWindowAttributes attributes;
    attributes.background_pixel = background_pixel;
    attributes.colormap = place.colormap;
    const auto create = [&] {
        return XCreateWindow(display, root, geometry.x, geometry.y, geometry.width, geometry.height,
                             velmo::border_width, DefaultDepth(display, screen_num), InputOutput,
                             place.visual, CWBackPixel | CWColormap, &attributes);
    };
    // The default colormap and visual always take the window: no round trip.
    if (place.colormap == DefaultColormap(display, screen_num) &&
        place.visual == DefaultVisual(display, screen_num))
        return create();
    XSync(display, False);
    refusal = Success;
    previous_handler = XSetErrorHandler(note_refusal);
    const Window window = create();
    XSync(display, False);
    XSetErrorHandler(previous_handler);
    if (refusal == Success)
        return window;
    if (refusal == BadColor)
        fprintf(stderr, "%s: the standard colormap 0x%lx does not exist.\n", progname, place.colormap);
    else
        fprintf(stderr, "%s: the standard colormap 0x%lx does not take a window of visual 0x%lx at "
                        "depth %d.\n", progname, place.colormap, XVisualIDFromVisual(place.visual),
                DefaultDepth(display, screen_num));
    return None;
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
    // Read before the records: whatever a peer writes after this shows when
    // the property is compared before publishing.
    Publication publication{read_property(display, root), {}, None, None};
    XStandardColormap *records = nullptr;
    int count = 0;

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
        case velmo::Record::complete: {
            // A colormap of another visual needs a window of that visual.
            place.colormap = best.colormap;
            XVisualInfo visual;
            if (find_visual(best.visualid, &visual))
                place.visual = visual.visual;
            break;
        }
        case velmo::Record::missing_data:
            say_missing_data();
            map_unusable = 1;
            break;
        case velmo::Record::to_create:
            map_unusable = !create_and_publish(root, &best, &place, &publication);
            break;
        }
    }

    if (!map_unusable) {
        const velmo::Pixels pixels = velmo::record_pixels(records[0]);
        background_pixel = pixels.background;
        foreground_pixel = pixels.foreground;
        border_pixel = pixels.border;
    }

    Window window = create_window(root, geometry, place);
    if (window == None) {  // the missing-data path, in the default colormap
        background_pixel = foreground_pixel = border_pixel = 0;
        place = {DefaultVisual(display, screen_num), DefaultColormap(display, screen_num)};
        window = create_window(root, geometry, place);
    }
    const XSizeHints size_hints =
        set_wm_properties(window, "Velmo Window Program", "velmora", argv, argc, geometry,
                          velmo::min_width, velmo::min_height);
    XSelectInput(display, window, skeleton_event_mask);
    expect_destruction({window});

    XFontStruct *font_info;
    GC gc;
    load_font(&font_info);
    get_GC(window, &gc, font_info);
    XMapWindow(display, window);

    XEvent report;
    bool ended = false;
    while (!ended) {
        next_event(&report);
        switch (report.type) {
        case ButtonPress:
        case KeyPress:
        case DestroyNotify:  // another client destroyed the window
            ended = true;
            break;
        case Expose:
            drain_exposures(&report);
            draw_contents(window, gc, font_info, size.width, size.height, size.below_minimum);
            break;
        case ConfigureNotify:
            follow_configure(&size, report.xconfigure, size_hints);
            break;
        default:
            break;
        }
    }
    take_back(root, publication);
    shut_down(font_info, {gc});
}
