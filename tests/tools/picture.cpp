/*
 * Captures rectangles of an X screen as RGB pictures, combines them and writes them as PNG stills
 * or looping GIF animations. screen_picture reads raw pixel values from the root window, finds the
 * colormap each pixel is seen through from the stacking of top-level windows, and resolves each
 * distinct pair of colormap and pixel with one query per colormap; window_picture only clips a
 * window to the screen before calling it. The writers drop each 16-bit component to its top 8
 * bits, so 0xFFFF becomes 0xFF.
 */
#include "picture.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <unistd.h>
#include <utility>

#include <gif_lib.h>
#include <png.h>

namespace vt {

namespace {

// The colormap each pixel of the rectangle is seen through: the topmost
// viewable top-level window's over it, else the root's.
std::vector<Colormap> colormaps_over(Display *dpy, int x, int y, unsigned width, unsigned height)
{
    // Every pixel starts with the root's colormap, so pixels that no viewable top-level window
    // covers keep it.
    const Window root = DefaultRootWindow(dpy);
    std::vector<Colormap> maps(size_t(width) * height, attributes(dpy, root).colormap);
    Window unused, *children = nullptr;
    unsigned n = 0;
    XQueryTree(dpy, root, &unused, &unused, &children, &n);
    for (unsigned i = 0; i < n; i++) {  // bottom to top: the topmost is written last
        const XWindowAttributes a = attributes(dpy, children[i]);
        if (a.map_state != IsViewable)
            continue;
        // The attributes' x and y are the outer corner, so the border counts on both sides: a
        // 100x50 window with a 2-pixel border covers 104x54.
        const int outer_w = a.width + 2 * a.border_width, outer_h = a.height + 2 * a.border_width;
        // Only the overlap of the window and the requested rectangle is written, and with no
        // overlap the loops run zero times; a window at x=-10 that is 30 wide, against x=0, writes
        // columns 0 to 19.
        for (int j = std::max(a.y, y); j < std::min(a.y + outer_h, y + int(height)); j++)
            for (int k = std::max(a.x, x); k < std::min(a.x + outer_w, x + int(width)); k++)
                maps[size_t(j - y) * width + size_t(k - x)] = a.colormap;
    }
    if (children)
        XFree(children);
    return maps;
}

}  // namespace

Picture screen_picture(Display *dpy, int x, int y, unsigned width, unsigned height)
{
    const Image image = get_image(dpy, DefaultRootWindow(dpy), x, y, width, height);
    const std::vector<Colormap> maps = colormaps_over(dpy, x, y, width, height);

    // One query per colormap, for the pixels seen through it.
    std::map<std::pair<Colormap, unsigned long>, Rgb> colours;
    // emplace keeps the first of equal keys, so each distinct pair appears once: 1000 pixels in 3
    // values under one colormap make 3 entries.
    for (size_t i = 0; i < maps.size(); i++)
        colours.emplace(std::pair(maps[i], image.pixels[i]), Rgb{});
    // The map orders by colormap first, so each colormap's pixels form one run; each pass collects
    // that run, and the assignment loop moves it past the run, which needs query_colors to give
    // one colour per pixel in the order asked.
    for (auto it = colours.begin(); it != colours.end();) {
        const Colormap cmap = it->first.first;
        std::vector<unsigned long> pixels;
        for (auto j = it; j != colours.end() && j->first.first == cmap; ++j)
            pixels.push_back(j->first.second);
        for (const Rgb &rgb : query_colors(dpy, cmap, pixels))
            (it++)->second = rgb;
    }

    Picture picture{int(width), int(height), {}};
    for (size_t i = 0; i < maps.size(); i++)
        picture.pixels.push_back(colours[{maps[i], image.pixels[i]}]);
    return picture;
}

Picture window_picture(Display *dpy, Window window)
{
    const Geometry g = geometry(dpy, window);
    const int outer_w = int(g.width + 2 * g.border), outer_h = int(g.height + 2 * g.border);
    // The outer rectangle clipped to the screen: a window at x=1200 with outer width 200 on a
    // 1280-wide screen gives x0 1200 and x1 1280, so 80 columns.
    const int x0 = std::max(g.x, 0), y0 = std::max(g.y, 0);
    const int x1 = std::min(g.x + outer_w, DisplayWidth(dpy, DefaultScreen(dpy)));
    const int y1 = std::min(g.y + outer_h, DisplayHeight(dpy, DefaultScreen(dpy)));
    // Each side is at least 1, so a window wholly off the screen still yields a 1x1 picture.
    return screen_picture(dpy, x0, y0, unsigned(std::max(x1 - x0, 1)), unsigned(std::max(y1 - y0, 1)));
}

Picture magnified(const Picture &picture, int factor)
{
    Picture out{picture.width * factor, picture.height * factor, {}};
    out.pixels.reserve(out.pixels.size() * size_t(factor * factor));
    for (int y = 0; y < out.height; y++)
        for (int x = 0; x < out.width; x++)
            out.pixels.push_back(picture.at(x / factor, y / factor));
    return out;
}

Picture side_by_side(const std::vector<Picture> &pictures, int gap, Rgb gap_colour)
{
    Picture out{};
    for (const Picture &p : pictures) {
        // The gap is added only between pictures: widths 10 and 20 with a gap of 4 make 34, and no
        // pictures make a 0x0 picture.
        out.width += (out.width ? gap : 0) + p.width;
        out.height = std::max(out.height, p.height);
    }
    // Filling with the gap colour first leaves it in the gaps and below the shorter pictures,
    // which the copies never touch.
    out.pixels.assign(size_t(out.width) * size_t(out.height), gap_colour);
    int left = 0;
    for (const Picture &p : pictures) {
        for (int y = 0; y < p.height; y++)
            std::copy_n(&p.at(0, y), p.width, &out.pixels[size_t(y) * size_t(out.width) + size_t(left)]);
        left += p.width + gap;
    }
    return out;
}

bool write_png(const Picture &picture, const std::string &path)
{
    std::vector<png_byte> rgb;
    rgb.reserve(picture.pixels.size() * 3);
    for (const Rgb &c : picture.pixels)
        rgb.insert(rgb.end(), {png_byte(c.red >> 8), png_byte(c.green >> 8), png_byte(c.blue >> 8)});
    // The simplified writer reports errors by its result, not by longjmp.
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(picture.width);
    png.height = png_uint_32(picture.height);
    png.format = PNG_FORMAT_RGB;
    // A row stride of 0 tells libpng the rows are packed, width times 3 bytes each, as built
    // above.
    const bool written = png_image_write_to_file(&png, path.c_str(), 0, rgb.data(), 0, nullptr);
    png_image_free(&png);
    return written;
}

namespace {

// A colour as GIF keeps it, 8 bits a component: 0xRRGGBB.
unsigned rgb24(const Rgb &c)
{
    return unsigned(c.red >> 8) << 16 | unsigned(c.green >> 8) << 8 | unsigned(c.blue >> 8);
}

// One frame: its own colour table, then its pixels as indices into it.
bool put_frame(GifFileType *gif, const Picture &picture, int delay)
{
    std::map<unsigned, GifByteType> index;  // 0xRRGGBB to its entry
    for (const Rgb &c : picture.pixels)
        index.emplace(rgb24(c), 0);
    // More than 256 distinct colours cannot be indexed by a byte, so the frame is refused.
    if (index.size() > 256)
        return false;
    // Five colours make a table of 8; a single colour still gets 2.
    int size = 2;  // a table's size is a power of two
    while (size < int(index.size()))
        size *= 2;
    ColorMapObject *map = GifMakeMapObject(size, nullptr);
    if (!map)
        return false;
    GifByteType next = 0;
    for (auto &[rgb, i] : index) {
        map->Colors[next] = {GifByteType(rgb >> 16), GifByteType(rgb >> 8), GifByteType(rgb)};
        i = next++;
    }
    std::vector<GifPixelType> pixels;
    pixels.reserve(picture.pixels.size());
    for (const Rgb &c : picture.pixels)
        pixels.push_back(index[rgb24(c)]);

    GraphicsControlBlock control{DISPOSE_DO_NOT, false, delay, NO_TRANSPARENT_COLOR};
    GifByteType extension[4];
    const size_t length = EGifGCBToExtension(&control, extension);
    // The control block goes before the image descriptor it applies to; && skips the later writes
    // once one fails, and the map is freed either way.
    const bool ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(length), extension) == GIF_OK &&
                    EGifPutImageDesc(gif, 0, 0, picture.width, picture.height, false, map) == GIF_OK &&
                    EGifPutLine(gif, pixels.data(), int(pixels.size())) == GIF_OK;
    GifFreeMapObject(map);
    return ok;
}

}  // namespace

bool write_gif(const std::vector<Picture> &frames, int delay, const std::string &path)
{
    if (frames.empty())
        return false;
    // Opened here rather than by giflib, which would make it private (0600).
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0)
        return false;
    int error = 0;
    GifFileType *gif = EGifOpenFileHandle(fd, &error);
    if (!gif) {
        // Once the GIF handle is open it owns the descriptor, and EGifCloseFile closes it.
        close(fd);
        return false;
    }
    // GIF89 is needed for the control and application extensions written below.
    EGifSetGifVersion(gif, true);
    // The application extension browsers read as "loop forever".
    static constexpr GifByteType application[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    static constexpr GifByteType loop_forever[] = {1, 0, 0};
    // The logical screen takes the first frame's size and has no global table, since every frame
    // brings its own.
    bool ok = EGifPutScreenDesc(gif, frames.front().width, frames.front().height, 8, 0, nullptr) == GIF_OK &&
              EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
              EGifPutExtensionBlock(gif, sizeof application, application) == GIF_OK &&
              EGifPutExtensionBlock(gif, sizeof loop_forever, loop_forever) == GIF_OK &&
              EGifPutExtensionTrailer(gif) == GIF_OK;
    for (const Picture &frame : frames)
        ok = ok && put_frame(gif, frame, delay);
    // The file is closed even after a failed write, and the result is false if either step failed.
    return EGifCloseFile(gif, &error) == GIF_OK && ok;
}

}  // namespace vt
