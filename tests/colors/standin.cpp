/*
 * Defines, with C linkage, the Xlib calls the colour allocators make and answers them from one
 * in-process Server record that each test configures. display() builds a Display record whose only
 * screen mirrors the Server, so Xlib's screen macros read depth, visual class, colormap, black and
 * white from it. Every call appends a line to Server::calls before deciding, so refused calls are
 * logged too. run and run_to_exit point the program's display and screen_num at a freshly built
 * record and invoke the allocator. reset() replaces the whole Server, so configuration must follow
 * it.
 */
#include <gtest/gtest.h>  // before Xlib's macros
#include <unistd.h>

#include "standin.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <type_traits>

namespace standin {

namespace {

Server the_server;
// XMatchVisualInfo returns this visual's address when the queried class equals default_class, and
// other_visual's otherwise.
Visual default_visual;
Visual other_visual;
Screen the_screen;
// Points at the static record inside display(), never freed.
_XPrivDisplay the_display;

// The only names XParseColor can resolve; any other name fails just as those in unknown_names do.
const std::map<std::string, std::array<unsigned short, 3>> database = {
    {"Red", {65535, 0, 0}}, {"Yellow", {65535, 65535, 0}}, {"Green", {0, 65535, 0}}};

}  // namespace

Server &server() { return the_server; }

}  // namespace standin

// Defined by the test program, as a velmo program defines them.
extern "C" Display *display;
extern "C" int screen_num;

namespace standin {

std::pair<std::string, int> run(int (*allocator)())
{
    ::display = display();
    screen_num = 0;
    testing::internal::CaptureStdout();
    const int result = allocator();
    // Buffered printf output must reach the descriptor before GetCapturedStdout restores it, or
    // the capture misses it.
    fflush(stdout);
    return {testing::internal::GetCapturedStdout(), result};
}

void run_to_exit(int (*allocator)())
{
    // Stdout becomes stderr, which a death test's regex matches.
    dup2(2, 1);
    setvbuf(stdout, nullptr, _IONBF, 0);
    ::display = display();
    screen_num = 0;
    // The allocator runs with stdout unbuffered, so its printf lines and error messages land in
    // the order they were written.
    allocator();
    exit(7);  // not reached when the allocator ends the process
}

void reset() { the_server = Server{}; }

Display *display()
{
    // A function-local static lives for the whole process, so the returned pointer stays valid.
    // Each call rebuilds the screen from the current Server, which is why run calls it only after
    // a test has configured the Server.
    static std::remove_pointer_t<_XPrivDisplay> record;
    the_display = &record;
    the_screen = Screen{};
    the_screen.root_depth = the_server.depth;
    the_screen.root_visual = &default_visual;
    the_screen.cmap = the_server.default_colormap;
    the_screen.black_pixel = the_server.black;
    the_screen.white_pixel = the_server.white;
    // DefaultVisual's c_class is read from here.
    default_visual.c_class = the_server.default_class;
    the_display->screens = &the_screen;
    the_display->nscreens = 1;
    the_display->default_screen = 0;
    return reinterpret_cast<Display *>(the_display);
}

}  // namespace standin

using standin::the_server;

extern "C" {

Status XMatchVisualInfo(Display *, int, int depth, int c_class, XVisualInfo *info)
{
    // For example, a PseudoColor query logs "XMatchVisualInfo 3".
    the_server.calls.push_back("XMatchVisualInfo " + std::to_string(c_class));
    const auto &offered = the_server.classes;
    // Succeeds only when the depth equals the Server's depth and the class is among those offered.
    if (depth != the_server.depth || std::find(offered.begin(), offered.end(), c_class) == offered.end())
        return 0;
    *info = XVisualInfo{};
    info->visual = c_class == the_server.default_class ? &standin::default_visual : &standin::other_visual;
    info->c_class = c_class;
    info->depth = depth;
    return 1;
}

Status XParseColor(Display *, Colormap, const char *color_name, XColor *color)
{
    the_server.calls.push_back(std::string("XParseColor ") + color_name);
    const auto it = standin::database.find(color_name);
    if (it == standin::database.end() || the_server.unknown_names.count(color_name))
        return 0;
    color->red = it->second[0];
    color->green = it->second[1];
    color->blue = it->second[2];
    color->flags = DoRed | DoGreen | DoBlue;
    return 1;
}

Status XAllocColor(Display *, Colormap, XColor *color)
{
    the_server.calls.push_back("XAllocColor");
    if (the_server.alloc_color_fails)
        return 0;
    // Each call appends to calls before this line, so every pixel is distinct. For example, the
    // fifth call gets 16+5=21.
    color->pixel = standin::first_cell + the_server.calls.size();
    return 1;
}

Status XAllocColorCells(Display *, Colormap, Bool, unsigned long *plane_masks, unsigned int nplanes,
                        unsigned long *pixels, unsigned int npixels)
{
    the_server.calls.push_back("XAllocColorCells " + std::to_string(npixels) + " " +
                               std::to_string(nplanes));
    // Each pixel brings 2^nplanes cells: 3 pixels with 0 planes need 3 cells, and with 1 plane
    // they need 6.
    const unsigned needed = npixels << nplanes;
    if (int(needed) > the_server.free_cells || (nplanes > 0 && !the_server.planes_available))
        return 0;
    for (unsigned i = 0; i < npixels; i++)
        pixels[i] = standin::first_cell + i;
    for (unsigned i = 0; i < nplanes; i++)
        plane_masks[i] = standin::plane_mask << i;
    // Cells are deducted only on success.
    the_server.free_cells -= int(needed);
    return 1;
}

int XStoreColors(Display *, Colormap, XColor *colors, int ncolors)
{
    the_server.calls.push_back("XStoreColors " + std::to_string(ncolors));
    // stored holds the entries of both store calls in call order.
    the_server.stored.insert(the_server.stored.end(), colors, colors + ncolors);
    return 1;
}

int XStoreColor(Display *, Colormap, XColor *color)
{
    the_server.calls.push_back("XStoreColor");
    the_server.stored.push_back(*color);
    return 1;
}

}  // extern "C"
