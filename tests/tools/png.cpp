/*
 * Writes one window's contents as an RGB PNG: the distinct pixel values of the window's image are
 * resolved through the window's colormap with a single query, then every pixel becomes three 8-bit
 * components.
 */
#include "png.h"

#include <map>
#include <png.h>

namespace vt {

bool save_png(Display *dpy, Window window, const std::string &path)
{
    const Image image = get_image(dpy, window);
    const Colormap cmap = attributes(dpy, window).colormap;

    std::map<unsigned long, Rgb> colors;
    for (unsigned long p : image.pixels)
        colors.emplace(p, Rgb{});
    std::vector<unsigned long> pixels;
    // The map is ordered and holds no duplicates, so pixels lists each value once and
    // query_colors' answers line up with it by index.
    for (const auto &[p, rgb] : colors)
        pixels.push_back(p);
    const std::vector<Rgb> rgbs = query_colors(dpy, cmap, pixels);
    for (size_t i = 0; i < pixels.size(); i++)
        colors[pixels[i]] = rgbs[i];

    std::vector<png_byte> rgb;
    rgb.reserve(image.pixels.size() * 3);
    for (unsigned long p : image.pixels) {
        const Rgb c = colors[p];
        rgb.insert(rgb.end(), {png_byte(c.red >> 8), png_byte(c.green >> 8), png_byte(c.blue >> 8)});
    }
    // The simplified writer reports errors by its result, not by longjmp.
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(image.width);
    png.height = png_uint_32(image.height);
    png.format = PNG_FORMAT_RGB;
    const bool written = png_image_write_to_file(&png, path.c_str(), 0, rgb.data(), 0, nullptr);
    png_image_free(&png);
    return written;
}

}  // namespace vt
