// velmo-gallery: forty standard bitmaps read from files and shown as a
// labelled grid of stipples.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <X11/Xmu/Drawing.h>

#include "gallery_layout.h"
#include "skeleton.h"

// Fixed when the program is built; the tests build a copy that reads a
// scratch directory instead.
#ifndef VELMO_BITMAP_DIR
#define VELMO_BITMAP_DIR "/usr/include/X11/bitmaps/"
#endif

extern "C" {
Display *display;
}
int screen;
char *ProgramName;

namespace {

constexpr char bitmap_dir[] = VELMO_BITMAP_DIR;
constexpr std::size_t path_size = 256;
static_assert(sizeof bitmap_dir + gallery::longest_filename() <= path_size,
              "every bitmap path fits the path buffer");

[[noreturn]] void usage()
{
    fprintf(stderr, "usage:  %s [-display host:server.screen] [-geometry geom]\n", ProgramName);
    exit(1);
}

// Options come in pairs and only their first two characters count. The
// geometry is accepted and ignored: the window always sits at the origin.
const char *parse_display_name(int argc, char **argv)
{
    const char *display_name = nullptr;
    for (int i = 1; i < argc; i += 2) {
        const char *word = argv[i];
        if (word[0] != '-' || (word[1] != 'd' && word[1] != 'g') || i + 1 >= argc)
            usage();
        if (word[1] == 'd')
            display_name = argv[i + 1];
    }
    return display_name;
}

// The largest side X gives a pixmap; the protocol's sizes are 16 bits.
constexpr unsigned int max_side = 32767;

// The bitmap reader, only on a regular file (a FIFO or a device would
// block it or never end) and only for a size a pixmap can have. It reads
// the file checked, through its descriptor, whatever the path names by now.
int read_bitmap_data(const char *path, unsigned int *width, unsigned int *height,
                     unsigned char **data)
{
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return BitmapOpenFailed;
    struct stat st;
    FILE *file = nullptr;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (file = fdopen(fd, "r")) == nullptr) {
        close(fd);
        return BitmapOpenFailed;
    }
    int x_hot, y_hot;
    int status = XmuReadBitmapData(file, width, height, data, &x_hot, &y_hot);
    fclose(file);
    if (status == BitmapSuccess && (*width > max_side || *height > max_side)) {
        XFree(*data);
        status = BitmapFileInvalid;
    }
    return status;
}

int create_read_stipple(Pixmap *stipple, const char *path, unsigned int *width, unsigned int *height)
{
    unsigned char *data;
    const int status = read_bitmap_data(path, width, height, &data);
    if (status == BitmapSuccess) {
        *stipple = XCreateBitmapFromData(display, RootWindow(display, screen),
                                         reinterpret_cast<char *>(data), *width, *height);
        XFree(data);
    }
    switch (status) {
    case BitmapOpenFailed:
        fprintf(stderr, "Filename %s could not be opened\n", path);
        break;
    case BitmapFileInvalid:
        fprintf(stderr, "Filename %s contains invalid bitmap data\n", path);
        break;
    case BitmapNoMemory:
        fprintf(stderr, "Not enough memory to allocate pixmap\n");
        break;
    default:
        break;
    }
    return status;
}

struct Stipples {
    Pixmap pixmap[gallery::stipple_count];
    unsigned int width[gallery::stipple_count], height[gallery::stipple_count];
};

// All or nothing: the first bitmap that cannot be read ends the program
// before any window exists, with the failure status of a missing display.
void read_stipples(Stipples *stipples)
{
    char path[path_size];
    for (int i = 0; i < gallery::stipple_count; i++) {
        const std::string_view name = gallery::filename[size_t(i)];
        snprintf(path, sizeof path, "%s%.*s", bitmap_dir, int(name.size()), name.data());
        if (create_read_stipple(&stipples->pixmap[i], path, &stipples->width[i],
                                &stipples->height[i]) != BitmapSuccess) {
            fprintf(stderr, "velmo: can't read bitmap %d\n", i);
            exit(-1);
        }
    }
}

// Solid thin lines in black; copied planes show 1 bits black on white.
void get_GC(Window window, GC *gc, XFontStruct *font_info)
{
    *gc = XCreateGC(display, window, 0, nullptr);
    XSetFont(display, *gc, font_info->fid);
    XSetForeground(display, *gc, BlackPixel(display, screen));
    XSetBackground(display, *gc, WhitePixel(display, screen));
}

void place_stips(Window window, GC gc, const Pixmap *pixmap, const unsigned int *stip_width,
                 const unsigned int *stip_height, XFontStruct *font_info, unsigned int width,
                 unsigned int height)
{
    using namespace gallery;

    for (int k = 1; k <= grid_lines(width, column_pitch); k++)
        XDrawLine(display, window, gc, k * column_pitch, 0, k * column_pitch, int(height));
    for (int k = 1; k <= grid_lines(height, row_pitch); k++)
        XDrawLine(display, window, gc, 0, k * row_pitch, int(width), k * row_pitch);

    const auto tiles = tile_origins(width);
    for (int i = 0; i < stipple_count; i++) {
        const velmo::Point label = tiles[size_t(i)];
        const velmo::Point bitmap = bitmap_origin(label, font_info->max_bounds.descent);
        const std::string_view name = filename[size_t(i)];
        XDrawString(display, window, gc, label.x, label.y, name.data(), int(name.size()));
        XCopyPlane(display, pixmap[i], window, gc, 0, 0, stip_width[i], stip_height[i], bitmap.x,
                   bitmap.y, 1);
    }
}

} // namespace

int main(int argc, char **argv)
{
    WindowSize size{};
    ProgramName = argv[0];

    display = open_display(parse_display_name(argc, argv));
    screen = DefaultScreen(display);

    Stipples stipples;
    read_stipples(&stipples);

    const velmo::Rect geometry =
        gallery::window_geometry(DisplayWidth(display, screen), DisplayHeight(display, screen));
    size.width = geometry.width;
    size.height = geometry.height;

    const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), geometry.x,
                                              geometry.y, size.width, size.height,
                                              velmo::border_width,
                                              BlackPixel(display, screen), WhitePixel(display, screen));
    const XSizeHints size_hints =
        set_wm_properties(window, "Velmo Window Program", "velmora", argv, argc, geometry,
                          velmo::min_width, velmo::min_height);
    XSelectInput(display, window, skeleton_event_mask);
    expect_destruction({window});

    XFontStruct *font_info;
    GC gc;
    load_font(&font_info);
    get_GC(window, &gc, font_info);
    XMapWindow(display, window);

    XEvent report;
    bool ended = false;
    while (!ended) {
        next_event(&report);
        switch (report.type) {
        case ButtonPress:
        case KeyPress:
        case DestroyNotify:  // another client destroyed the window
            ended = true;
            break;
        case Expose:
            drain_exposures(&report);
            if (size.below_minimum)
                TooSmall(window, gc, font_info);
            else
                place_stips(window, gc, stipples.pixmap, stipples.width, stipples.height,
                            font_info, size.width, size.height);
            break;
        case ConfigureNotify:
            follow_configure(&size, report.xconfigure, size_hints);
            break;
        default:
            break;
        }
    }
    shut_down(font_info, {gc});
}
