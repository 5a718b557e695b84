/*
 * Draws the skeleton window's contents from the layout arithmetic: three centred lines of text, a
 * four-line report of the screen's size and depth, and a dashed rectangle, or only a Too Small
 * notice while the window is below its minimum.
 */
#include <cstdio>
#include <cstring>
#include <string_view>

#include "skeleton.h"

using namespace velmo;

namespace {

void draw_string(Window window, GC gc, int x, int y, std::string_view text)
{
    XDrawString(display, window, gc, x, y, text.data(), int(text.size()));
}

void draw_centred(Window window, GC gc, XFontStruct *font_info, unsigned int width, int y,
                  std::string_view text)
{
    const int text_w = XTextWidth(font_info, text.data(), int(text.size()));
    // A 270-pixel text in a 640-pixel window starts at (640 - 270) >> 1 = 185.
    draw_string(window, gc, centred_x(width, std::uint32_t(text_w)), y, text);
}

} // namespace

void place_text(Window window, GC gc, XFontStruct *font_info, unsigned int width, unsigned int height)
{
    draw_centred(window, gc, font_info, width, greeting_y, "Hi! I'm a window, who are you?");
    // In a 270-high window the two instruction baselines are 235 and 255.
    draw_centred(window, gc, font_info, width, instruction1_y(height),
                 "To terminate program; Press any key");
    draw_centred(window, gc, font_info, width, instruction2_y(height),
                 "or button while in this window.");

    // The screen's figures, not the window's: resizing never changes them.
    const int screen = DefaultScreen(display);
    char height_line[50], width_line[50], depth_line[50];
    snprintf(height_line, sizeof height_line, " Height - %d pixels", DisplayHeight(display, screen));
    snprintf(width_line, sizeof width_line, " Width  - %d pixels", DisplayWidth(display, screen));
    snprintf(depth_line, sizeof depth_line, " Depth  - %d plane(s)", DefaultDepth(display, screen));

    // With width 640, height 270, ascent 12 and descent 3 the block starts at x 160, baseline 117,
    // then 132, 147 and 162.
    const Block block = report_block(width, height, font_info->max_bounds.ascent,
                                     font_info->max_bounds.descent);
    draw_string(window, gc, block.x, block.y(0), "Screen Dimensions:");
    draw_string(window, gc, block.x, block.y(1), height_line);
    draw_string(window, gc, block.x, block.y(2), width_line);
    draw_string(window, gc, block.x, block.y(3), depth_line);
}

void place_graphics(Window window, GC gc, unsigned int width, unsigned int height)
{
    // At 640 by 270 this is 480 by 135 at (80, 68).
    const Rect r = dashed_rect(width, height);
    XDrawRectangle(display, window, gc, r.x, r.y, r.width, r.height);
}

void TooSmall(Window window, GC gc, XFontStruct *font_info)
{
    const Point p = too_small_origin(font_info->max_bounds.ascent);
    draw_string(window, gc, p.x, p.y, "Too Small");
}

void draw_contents(Window window, GC gc, XFontStruct *font_info, unsigned int width,
                   unsigned int height, int below_minimum)
{
    // Nonzero means below the minimum; then neither the text nor the rectangle is drawn.
    if (below_minimum) {
        TooSmall(window, gc, font_info);
    } else {
        // Text first, so the dashed rectangle is drawn over it where they meet.
        place_text(window, gc, font_info, width, height);
        place_graphics(window, gc, width, height);
    }
}
