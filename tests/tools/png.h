#pragma once

#include <string>

#include "harness.h"

namespace vt {

// Writes the window's contents as an RGB PNG, colours resolved through the
// window's own colormap. Returns false when the file cannot be written.
bool save_png(Display *dpy, Window window, const std::string &path);

}  // namespace vt
