#include "png.h"

#include <cstdio>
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
    for (const auto &[p, rgb] : colors)
        pixels.push_back(p);
    const std::vector<Rgb> rgbs = query_colors(dpy, cmap, pixels);
    for (size_t i = 0; i < pixels.size(); i++)
        colors[pixels[i]] = rgbs[i];

    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(size_t(image.width) * 3);
    for (int y = 0; y < image.height; y++) {
        for (int x = 0; x < image.width; x++) {
            const Rgb c = colors[image.at(x, y)];
            row[size_t(x) * 3] = png_byte(c.red >> 8);
            row[size_t(x) * 3 + 1] = png_byte(c.green >> 8);
            row[size_t(x) * 3 + 2] = png_byte(c.blue >> 8);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return fclose(f) == 0;
}

}  // namespace vt
