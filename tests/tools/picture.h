// Pictures of the screen as a person sees it, written as PNG stills and GIF
// animations: the run command's and the tour's view of a program.
#pragma once

#include <string>
#include <vector>

#include "harness.h"

namespace vt {

// The embedded server of the run command and the tour: 8-bit PseudoColor,
// so the colour programs find writable cells, and large enough that every
// window starts at the size it was designed for.
inline const ServerOptions embedded_server{.width = 1280, .height = 1024, .depth = 8};

struct Picture {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;  // row by row
    const Rgb &at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    bool operator==(const Picture &) const = default;
};

// A rectangle of the screen, each pixel seen through the colormap of the
// top-level window that shows it (the root's where none does).
Picture screen_picture(Display *dpy, int x, int y, unsigned width, unsigned height);
// A top-level window with its border, as far as it is on the screen.
Picture window_picture(Display *dpy, Window window);
// Each pixel as a factor x factor square.
Picture magnified(const Picture &picture, int factor);
// The pictures in a row, top-aligned, with a gap of the given colour between
// and below the shorter ones.
Picture side_by_side(const std::vector<Picture> &pictures, int gap, Rgb gap_colour);

// Return false when the file cannot be written.
bool write_png(const Picture &picture, const std::string &path);
// An animation that loops forever, each frame shown for delay hundredths of
// a second; at most 256 colours per frame, as on an 8-bit screen.
bool write_gif(const std::vector<Picture> &frames, int delay, const std::string &path);

}  // namespace vt
