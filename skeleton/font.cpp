/*
 * Loads the 9x15 font, or ends the process when the server lacks it.
 */
#include <cstdio>
#include <cstdlib>

#include "skeleton.h"

void load_font(XFontStruct **font_info)
{
    if ((*font_info = XLoadQueryFont(display, "9x15")) == nullptr) {
        fprintf(stderr, "Velmo: Cannot open 9x15 font\n");
        exit(-1);
    }
}
