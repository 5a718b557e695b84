// Private, writable colour cells: the client may change a cell's colour
// later, and everything drawn in that pixel changes with it.
#include <cstdio>
#include <cstdlib>

#include <X11/Xutil.h>

#include "colors.h"

namespace {

int black_and_white()
{
    border_pixel = BlackPixel(display, screen_num);
    background_pixel = WhitePixel(display, screen_num);
    foreground_pixel = BlackPixel(display, screen_num);
    return 0;
}

// Only these two classes have writable cells worth asking for; the cells
// still come from the default colormap, whatever its class.
bool writable_visual_at(int depth)
{
    XVisualInfo visual_info;
    return XMatchVisualInfo(display, screen_num, depth, PseudoColor, &visual_info) ||
           XMatchVisualInfo(display, screen_num, depth, DirectColor, &visual_info);
}

} // namespace

extern "C" int get_colors(void)
{
    static const char *const name[] = {"Red", "Yellow", "Green"};
    constexpr int ncells = 3;

    const int default_depth = DefaultDepth(display, screen_num);
    const Colormap default_cmap = DefaultColormap(display, screen_num);

    if (default_depth == 1 || !writable_visual_at(default_depth))
        return black_and_white();

    unsigned long plane_mask, pixel[ncells];
    if (!XAllocColorCells(display, default_cmap, False, &plane_mask, 0, pixel, ncells)) {
        // Every TrueColor default colormap ends here: say why.
        fprintf(stderr, "velmo: cannot allocate %d read/write color cells in the default colormap\n",
                ncells);
        exit(-1);
    }
    printf("velmo: allocated %d read/write color cells\n", ncells);

    XColor color[ncells];
    for (int i = 0; i < ncells; i++) {
        if (!XParseColor(display, default_cmap, name[i], &color[i])) {
            fprintf(stderr, "velmo: color name %s not in database", name[i]);
            exit(-1);
        }
        color[i].pixel = pixel[i];
    }
    // XParseColor set the flags for all three components.
    XStoreColors(display, default_cmap, color, ncells);

    border_pixel = pixel[0];
    background_pixel = pixel[1];
    foreground_pixel = pixel[2];
    return 1;
}
