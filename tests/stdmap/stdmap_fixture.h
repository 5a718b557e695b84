// velmo-stdmap on a test server, and RGB_BEST_MAP there: written and read as
// records, or raw as the server holds it, and whether a colormap it names
// exists.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include <X11/Xatom.h>

#include "harness.h"

namespace vt {

inline const std::string stdmap = program_path("velmo-stdmap");

inline VisualID default_visual(const XServer &x) { return XVisualIDFromVisual(DefaultVisual(x.dpy(), 0)); }

struct Running {
    Program program;
    Window window;
};

// Whether the process is stopped by a signal, as /proc shows its state.
inline bool process_stopped(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t end = line.rfind(')');
    return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'T';
}

// velmo-stdmap with its window up and its start-up handled.
inline Running start(const XServer &x)
{
    Program p({.path = stdmap, .display = x.name(), .argv0 = "velmo-stdmap"});
    const Window w = wait_for_window(x.dpy(), "Velmo Window Program");
    p.settle(x.dpy());
    return {std::move(p), w};
}

using Records = std::vector<XStandardColormap>;

inline void write_best_map(const XServer &x, Records records)
{
    XSetRGBColormaps(x.dpy(), x.root(), records.data(), int(records.size()), XA_RGB_BEST_MAP);
    XSync(x.dpy(), False);
}

inline Records read_best_map(const XServer &x)
{
    XStandardColormap *list = nullptr;
    int count = 0;
    if (!XGetRGBColormaps(x.dpy(), x.root(), &list, &count, XA_RGB_BEST_MAP))
        return {};
    Records records(list, list + count);
    XFree(list);
    return records;
}

inline bool same(const XStandardColormap &a, const XStandardColormap &b)
{
    return a.colormap == b.colormap && a.red_max == b.red_max && a.red_mult == b.red_mult &&
           a.green_max == b.green_max && a.green_mult == b.green_mult &&
           a.blue_max == b.blue_max && a.blue_mult == b.blue_mult &&
           a.base_pixel == b.base_pixel && a.visualid == b.visualid && a.killid == b.killid;
}

// A record without colormap or visual; tests fill in what they need.
inline XStandardColormap record(unsigned long rmax, unsigned long rmult, unsigned long gmax,
                                unsigned long gmult, unsigned long bmax, unsigned long bmult,
                                unsigned long base = 0)
{
    XStandardColormap m{};
    m.red_max = rmax, m.red_mult = rmult, m.green_max = gmax, m.green_mult = gmult;
    m.blue_max = bmax, m.blue_mult = bmult, m.base_pixel = base;
    return m;
}

// The worked 4 x 4 x 4 cube, red fastest.
inline XStandardColormap cube4(unsigned long base = 0) { return record(3, 1, 3, 4, 3, 16, base); }

// The property as the server holds it; type None when there is none.
struct RawProperty {
    Atom type = None;
    int format = 0;
    std::vector<long> items;  // format 32
    bool operator==(const RawProperty &) const = default;
};

inline RawProperty raw_best_map(const XServer &x)
{
    RawProperty p;
    unsigned long n = 0, after = 0;
    unsigned char *data = nullptr;
    XGetWindowProperty(x.dpy(), x.root(), XA_RGB_BEST_MAP, 0, 0x1fffffff, False, AnyPropertyType,
                       &p.type, &p.format, &n, &after, &data);
    if (p.format == 32)
        p.items.assign(reinterpret_cast<long *>(data), reinterpret_cast<long *>(data) + n);
    XFree(data);
    return p;
}

// Writes the items as they stand: 8 of them make the old form of a record.
inline RawProperty write_raw_best_map(const XServer &x, std::vector<long> items)
{
    XChangeProperty(x.dpy(), x.root(), XA_RGB_BEST_MAP, XA_RGB_COLOR_MAP, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(items.data()), int(items.size()));
    XSync(x.dpy(), False);
    return raw_best_map(x);
}

// The fields of records in the order the property holds them.
inline std::vector<long> items_of(const Records &records, size_t fields = 10)
{
    std::vector<long> items;
    for (const XStandardColormap &m : records) {
        const unsigned long all[] = {m.colormap, m.red_max, m.red_mult, m.green_max, m.green_mult,
                                     m.blue_max, m.blue_mult, m.base_pixel, m.visualid, m.killid};
        items.insert(items.end(), all, all + fields);
    }
    return items;
}

// Whether the server answers a colour query on the colormap.
inline bool colormap_exists(Display *dpy, Colormap colormap)
{
    static bool failed;
    failed = false;
    XSync(dpy, False);
    auto old = XSetErrorHandler([](Display *, XErrorEvent *) {
        failed = true;
        return 0;
    });
    XColor c{};
    XQueryColor(dpy, colormap, &c);
    XSync(dpy, False);
    XSetErrorHandler(old);
    return colormap != None && !failed;
}

// What every end must leave: the property exactly as it was before the
// program ran, or its first record naming a colormap that exists.
inline std::string best_map_broken(const XServer &x, const RawProperty &before)
{
    if (raw_best_map(x) == before)
        return "";
    const Records now = read_best_map(x);
    if (now.empty())
        return "the property changed and holds no record";
    if (!colormap_exists(x.dpy(), now[0].colormap))
        return "the property names colormap " + std::to_string(now[0].colormap) + ", which does not exist";
    return "";
}

}  // namespace vt
