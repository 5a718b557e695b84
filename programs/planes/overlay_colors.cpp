// The overlay allocator of velmo-planes: two base cells and one plane of the
// default colormap. Both cells that differ from the base cells by the plane
// bit hold Green, so setting that bit shows Green over whatever is there and
// clearing it brings back Red or Yellow. Every step is narrated.
#include <cstdio>
#include <cstdlib>

#include <X11/Xutil.h>

#include "overlay_colors.h"

namespace {

int black_and_white()
{
    background_pixel = WhitePixel(display, screen_num);
    foreground = BlackPixel(display, screen_num);
    printf("using black and white\n");
    return 0;
}

} // namespace

extern "C" int get_colors(void)
{
    static const char *const name[] = {"Red", "Yellow", "Green", "Green"};

    const int default_depth = DefaultDepth(display, screen_num);
    const Colormap default_cmap = DefaultColormap(display, screen_num);

    if (default_depth == 1)
        return black_and_white();

    // Only these classes have writable cells. The visual found plays no
    // further part: the cells come from the default colormap all the same.
    XVisualInfo visual_info;
    if (!XMatchVisualInfo(display, screen_num, default_depth, PseudoColor, &visual_info) &&
        !XMatchVisualInfo(display, screen_num, default_depth, DirectColor, &visual_info))
        return black_and_white();

    // Two cells and a plane are four cells; without room for those, three
    // plain cells still get their colours, though no overlay comes of it.
    unsigned long plane_mask = 0, pixels[3];
    int count = 4;
    if (!XAllocColorCells(display, default_cmap, False, &plane_mask, 1, pixels, 2)) {
        if (!XAllocColorCells(display, default_cmap, False, &plane_mask, 0, pixels, 3))
            return black_and_white();
        count = 3;
    }

    XColor colors[4];
    for (int i = 0; i < count; i++) {
        if (!XParseColor(display, default_cmap, name[i], &colors[i])) {
            fprintf(stderr, "velmo: color name %s not in database", name[i]);
            exit(-1); // a failure, which status 0 would hide
        }
        colors[i].flags = DoRed | DoGreen | DoBlue;
    }
    printf("got RGB values\n");

    colors[0].pixel = pixels[0];
    colors[1].pixel = pixels[1];
    if (count == 4) {
        colors[2].pixel = pixels[0] | plane_mask;
        colors[3].pixel = pixels[1] | plane_mask;
    } else {
        colors[2].pixel = pixels[2]; // no plane: only a cell of our own may be stored
    }
    XStoreColors(display, default_cmap, colors, count);
    printf("stored colors\n");

    background_pixel = colors[0].pixel;
    foreground = colors[1].pixel;
    printf("set f and g\n");

    overlay_pixel_1 = colors[2].pixel;
    if (count < 4) {
        printf("set can't\n");
        return 0;
    }
    overlay_pixel_2 = colors[3].pixel;
    overlay_plane_mask = plane_mask;
    printf("set can\n");
    return 1;
}
