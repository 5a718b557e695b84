// A stand-in for the few Xlib calls the colour allocators make, for the
// paths no real server reaches: a monochrome screen, a screen with no colour
// visual, a colour database without a name, a colormap with no free cell.
// A test binary links an allocator object with this instead of libX11.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace standin {

struct Server {
    int depth = 8;
    int default_class = PseudoColor;
    std::vector<int> classes = {PseudoColor};  // offered at the default depth
    std::set<std::string> unknown_names;        // XParseColor fails on these
    bool alloc_color_fails = false;             // XAllocColor
    int free_cells = 256;                       // XAllocColorCells
    bool planes_available = true;               // XAllocColorCells with planes
    unsigned long black = 0, white = 1;
    Colormap default_colormap = 0x20;

    // What the allocator asked for, in order, e.g. "XAllocColorCells 3 0".
    std::vector<std::string> calls;
    std::vector<XColor> stored;  // every XStoreColors / XStoreColor entry
};

// The server the next calls see; reset() gives a fresh one.
Server &server();
void reset();

// A display record whose default screen reflects server(): the macros
// DefaultDepth, DefaultVisual, DefaultColormap, BlackPixel and WhitePixel
// read it as they read a real one.
Display *display();

// Runs an allocator against the configured server, with the program's
// `display` and `screen_num` pointing at it: what it printed, its result.
std::pair<std::string, int> run(int (*allocator)());
// The same for paths that end the process, in a death test's child: stdout
// joins stderr, unbuffered, so the order of both shows. Never returns.
[[noreturn]] void run_to_exit(int (*allocator)());

// The pixels XAllocColorCells hands out, in order; with a plane, its mask.
constexpr unsigned long first_cell = 16;
constexpr unsigned long plane_mask = 0x80;

}  // namespace standin
