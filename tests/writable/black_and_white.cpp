// An allocator that makes the black-and-white choice, as colors-writable
// does on screens no server here offers (monochrome, no writable visual).
#include "colors.h"

extern "C" int get_colors(void)
{
    border_pixel = BlackPixel(display, screen_num);
    background_pixel = WhitePixel(display, screen_num);
    foreground_pixel = BlackPixel(display, screen_num);
    return 0;
}
