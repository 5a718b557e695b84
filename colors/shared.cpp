// Shared, read-only colour cells: the way a client gets colours any other
// client may share. Every step is narrated on standard output.
#include <cstdio>
#include <cstdlib>

#include <X11/Xutil.h>

#include "colors.h"

namespace {

const char *const visual_class[] = {"StaticGray",  "GrayScale", "StaticColor",
                                    "PseudoColor", "TrueColor", "DirectColor"};

int black_and_white()
{
    border_pixel = BlackPixel(display, screen_num);
    background_pixel = WhitePixel(display, screen_num);
    foreground_pixel = BlackPixel(display, screen_num);
    return 0;
}

} // namespace

extern "C" int get_colors(void)
{
    static const char *const name[] = {"Red", "Yellow", "Green"};

    const int default_depth = DefaultDepth(display, screen_num);
    Visual *default_visual = DefaultVisual(display, screen_num);
    const Colormap default_cmap = DefaultColormap(display, screen_num);

    if (default_depth == 1)
        return black_and_white();

    // The highest class offered at the default depth, which need not be the
    // default visual's class. The root visual has the default depth, so on a
    // conforming server StaticGray at the latest matches.
    XVisualInfo visual_info;
    int found = DirectColor;
    while (found >= StaticGray &&
           !XMatchVisualInfo(display, screen_num, default_depth, found, &visual_info))
        found--;
    if (found < StaticGray)
        return black_and_white();

    printf("%s: found a %s class visual at default_depth.\n", progname, visual_class[found]);
    if (found < StaticColor)
        return black_and_white();
    if (visual_info.visual != default_visual)
        printf("%s: PseudoColor visual at default depth is not default visual!\n"
               "Continuing anyway...\n",
               progname);

    unsigned long pixel[3];
    int count = 0;
    for (int i = 0; i < 3; i++) {
        XColor color;
        printf("allocating %s\n", name[i]);
        if (!XParseColor(display, default_cmap, name[i], &color)) {
            fprintf(stderr, "%s: color name %s not in database", progname, name[i]);
            exit(-1);
        }
        printf("The RGB values from the database are %d, %d, %d\n", color.red, color.green,
               color.blue);
        if (!XAllocColor(display, default_cmap, &color)) {
            fprintf(stderr,
                    "%s: can't allocate color: all colorcells allocated and no matching cell found.\n",
                    progname);
            exit(-1);
        }
        printf("The RGB values actually allocated are %d, %d, %d\n", color.red, color.green,
               color.blue);
        pixel[count++] = color.pixel;
    }
    printf("%s: allocated %d read-only color cells\n", progname, count);

    border_pixel = pixel[0];
    background_pixel = pixel[1];
    foreground_pixel = pixel[2];
    return 1;
}
