// velmo-gallery against a real X server.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <csignal>
#include <functional>
#include <thread>
#include <sys/stat.h>

#include <X11/keysym.h>

#include "gallery_layout.h"
#include "harness.h"

using namespace vt;
namespace fs = std::filesystem;

namespace {

const std::string gallery_path = program_path("velmo-gallery");
const std::string system_bitmaps = "/usr/include/X11/bitmaps/";
const std::string usage_line = "usage:  velmo-gallery [-display host:server.screen] [-geometry geom]\n";

// The gallery's bitmaps in the order it shows them: the program's own table.
// The files it reads check each name; a wrong one is a missing file.
const std::vector<std::string> names(gallery::filename.begin(), gallery::filename.end());

struct Running {
    Program program;
    Window window;
};

Running start(const XServer &x, std::string display, std::vector<std::string> args = {})
{
    Program p({.path = gallery_path, .args = args, .display = display, .argv0 = "velmo-gallery"});
    const Window w = wait_for_window(x.dpy(), "Velmo Window Program");
    p.settle(x.dpy());
    return {std::move(p), w};
}

// Events reach a recorded program through xtrace and its requests go back
// the same way: wait for both hops around the program.
void settle_recorded(Program &p, Recorder &rec, Display *dpy)
{
    rec.settle();
    p.settle(dpy);
    rec.settle();
}

// A number after "key=" in an xtrace request line, decimal or 0x hex.
int field(const std::string &fields, const std::string &key)
{
    for (size_t at = fields.find(key + "="); at != std::string::npos;
         at = fields.find(key + "=", at + 1))
        if (at == 0 || fields[at - 1] == ' ' || fields[at - 1] == '{')
            return int(std::stol(fields.substr(at + key.size() + 1), nullptr, 0));
    throw std::runtime_error("no " + key + " in: " + fields);
}

struct Segment {
    int x1, y1, x2, y2;
    bool operator==(const Segment &) const = default;
};

// The segments of every PolySegment: {x1=120 y1=0 x2=120 y2=819},...
std::vector<Segment> segments(const std::vector<Request> &requests)
{
    std::vector<Segment> out;
    for (const auto &r : requests) {
        if (r.name != "PolySegment")
            continue;
        for (size_t at = r.fields.find("{x1="); at != std::string::npos;
             at = r.fields.find("{x1=", at + 1)) {
            const std::string s = r.fields.substr(at, r.fields.find('}', at) - at);
            out.push_back({field(s, "x1"), field(s, "y1"), field(s, "x2"), field(s, "y2")});
        }
    }
    return out;
}

struct Text {
    int x, y;
    std::string s;
};

// The origin and string of every PolyText8: x=5 y=12 texts={delta=0 s='1x1'}
std::vector<Text> texts(const std::vector<Request> &requests)
{
    std::vector<Text> out;
    for (const auto &r : requests) {
        const size_t open = r.fields.find("s='");
        if (r.name != "PolyText8" || open == std::string::npos)
            continue;
        const size_t close = r.fields.find('\'', open + 3);
        out.push_back({field(r.fields, "x"), field(r.fields, "y"),
                       r.fields.substr(open + 3, close - open - 3)});
    }
    return out;
}

std::vector<Request> named(const std::vector<Request> &requests, std::string_view name)
{
    std::vector<Request> out;
    std::copy_if(requests.begin(), requests.end(), std::back_inserter(out),
                 [&](const Request &r) { return r.name == name; });
    return out;
}

// A bitmap file as the test reads it itself.
struct Bitmap {
    unsigned width = 0, height = 0;
    std::vector<unsigned char> data;
    bool bit(unsigned x, unsigned y) const
    {
        return data[y * ((width + 7) / 8) + x / 8] >> (x % 8) & 1;
    }
};

Bitmap read_bitmap(const std::string &path)
{
    Bitmap b;
    unsigned char *data = nullptr;
    int xhot, yhot;
    if (XReadBitmapFileData(path.c_str(), &b.width, &b.height, &data, &xhot, &yhot) != BitmapSuccess)
        throw std::runtime_error("cannot read " + path);
    b.data.assign(data, data + (b.width + 7) / 8 * b.height);
    XFree(data);
    return b;
}

struct Point {
    int x, y;
};

// Label origins row by row: `first` tiles in the first row from x 5, then
// `per_row` in each later row from x 4, baselines 94 apart from 12.
std::vector<Point> rows_of(int first, int per_row)
{
    std::vector<Point> out;
    for (int row = 0; out.size() < names.size(); row++)
        for (int col = 0; col < (row == 0 ? first : per_row) && out.size() < names.size(); col++)
            out.push_back({(row == 0 ? 5 : 4) + 120 * col, 12 + 94 * row});
    return out;
}

}  // namespace

TEST(GalleryCommandLine, BadOptionsAndUnreachableDisplays)
{
    // No server is involved: none of these may get as far as a window.
    ASSERT_FALSE(fs::exists("/tmp/.X11-unix/X987"));
    const std::string no_server = "velmora: cannot connect to X server :987\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
        int status;
    };
    const Case cases[] = {
        {{"-display"}, usage_line, 1},
        {{"-geometry"}, usage_line, 1},
        {{"-d", ":987", "-g"}, usage_line, 1},
        {{"-x", "1"}, usage_line, 1},
        {{"host:0"}, usage_line, 1},
        {{"display", ":987"}, usage_line, 1},
        {{"+display", ":987"}, usage_line, 1},
        {{"-"}, usage_line, 1},
        {{"-", ":987"}, usage_line, 1},
        {{"-dx", ":987"}, no_server, 255},
        {{"-dpy", ":987"}, no_server, 255},
        {{"-g", "100x100+0+0", "-d", ":987"}, no_server, 255},
        {{"-geometry", "junk", "-display", ":987"}, no_server, 255},
        {{}, "velmora: cannot connect to X server \n", 255},
    };
    for (const Case &c : cases) {
        std::string words;
        for (const auto &a : c.args)
            words += " " + a;
        Program p({.path = gallery_path, .args = c.args, .display = std::nullopt, .argv0 = "velmo-gallery"});
        EXPECT_EQ(p.wait_exit(), c.status) << words;
        EXPECT_EQ(p.err(), c.err) << words;
        EXPECT_EQ(p.out(), "") << words;
    }
}

TEST(GalleryCommandLine, DisplayOptionChoosesTheServer)
{
    XServer x({.width = 800, .height = 600});
    // DISPLAY is unset: only the option can lead to the server.
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"-g", "100x100+0+0", "-d", x.name()},
             {"-d", ":987", "-display", x.name()},
             {"-geometry", "10x10+50+50", "-dpy", x.name(), "-g", "20x20-5-5"}}) {
        Program p({.path = gallery_path, .args = args, .display = std::nullopt, .argv0 = "velmo-gallery"});
        const Window w = wait_for_window(x.dpy(), "Velmo Window Program");
        const Geometry g = geometry(x.dpy(), w);
        EXPECT_EQ(g.x, 0) << args[1];
        EXPECT_EQ(g.y, 0) << args[1];
        EXPECT_EQ(g.width, 400u) << args[1];
        EXPECT_EQ(g.height, 480u) << args[1];
        p.settle(x.dpy());
        move_into(x.dpy(), w, 200, 200);
        click(x.dpy(), 1);
        EXPECT_EQ(p.wait_exit(), 1);
    }

    Program later({.path = gallery_path, .args = {"-d", x.name(), "-d", ":987"}, .display = std::nullopt});
    EXPECT_EQ(later.wait_exit(), 255);
    EXPECT_EQ(later.err(), "velmora: cannot connect to X server :987\n");
}

TEST(GalleryWindow, OriginHalfWideFourFifthsHighAndNamed)
{
    XServer x({.width = 1280, .height = 1024, .depth = 24});
    auto [p, w] = start(x, x.name(), {"-geometry", "100x100+30+30"});
    const Geometry g = geometry(x.dpy(), w);
    EXPECT_EQ(g.x, 0);
    EXPECT_EQ(g.y, 0);
    EXPECT_EQ(g.width, 640u);
    EXPECT_EQ(g.height, 819u);
    EXPECT_EQ(g.border, 4u);
    EXPECT_EQ(border_pixel_of(x.dpy(), w), BlackPixel(x.dpy(), 0));
    // Right of the last grid line and below the last row nothing is drawn.
    const Image corner = get_image(x.dpy(), w, 601, 753, 39, 66);
    EXPECT_EQ(corner.count(WhitePixel(x.dpy(), 0)), corner.pixels.size());

    EXPECT_EQ(wm_name(x.dpy(), w), "Velmo Window Program");
    EXPECT_EQ(wm_icon_name(x.dpy(), w), "velmora");
    EXPECT_NE(wm_icon_pixmap(x.dpy(), w), Pixmap(None));
    EXPECT_EQ(wm_command(x.dpy(), w),
              (std::vector<std::string>{"velmo-gallery", "-geometry", "100x100+30+30"}));
    const XSizeHints hints = wm_normal_hints(x.dpy(), w);
    EXPECT_EQ(hints.flags, PPosition | PSize | PMinSize);
    EXPECT_EQ(hints.x, 0);
    EXPECT_EQ(hints.y, 0);
    EXPECT_EQ(hints.width, 640);
    EXPECT_EQ(hints.height, 819);
    EXPECT_EQ(hints.min_width, 350);
    EXPECT_EQ(hints.min_height, 250);
    EXPECT_EQ(p.err(), "");
}

TEST(GalleryLayout, LinesLabelsAndBitmapsAsDrawn)
{
    struct Case {
        unsigned screen_w, screen_h, w, h;
        int first, per_row;  // tiles in the first row and in each later one
    };
    const Case cases[] = {
        {1280, 1024, 640, 819, 6, 6},  // the worked example: seven rows
        {700, 313, 350, 250, 3, 3},    // the minimum: fourteen rows, three inside
        {798, 1024, 399, 819, 3, 4},   // x 365 passes 399 - 35, x 364 does not
        {720, 470, 360, 376, 3, 3},    // lines at 360 and 376 would lie on the edge
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        XServer x({.width = c.screen_w, .height = c.screen_h, .depth = 24});
        Recorder rec(x);
        auto [p, w] = start(x, rec.name());
        settle_recorded(p, rec, x.dpy());
        const auto drawn = rec.requests_after("MapWindow");

        std::vector<Segment> lines;
        for (int gx = 120; gx < int(c.w); gx += 120)
            lines.push_back({gx, 0, gx, int(c.h)});
        for (int gy = 94; gy < int(c.h); gy += 94)
            lines.push_back({0, gy, int(c.w), gy});
        EXPECT_EQ(segments(drawn), lines);

        XFontStruct *font = XLoadQueryFont(x.dpy(), "9x15");
        ASSERT_NE(font, nullptr);
        const int ascent = font->max_bounds.ascent, descent = font->max_bounds.descent;
        XFreeFont(x.dpy(), font);

        const auto labels = texts(drawn);
        const auto copies = named(drawn, "CopyPlane");
        const auto origins = rows_of(c.first, c.per_row);
        ASSERT_EQ(labels.size(), names.size());
        ASSERT_EQ(copies.size(), names.size());

        const Image shown = get_image(x.dpy(), w);
        const unsigned long black = BlackPixel(x.dpy(), 0), white = WhitePixel(x.dpy(), 0);
        for (size_t i = 0; i < names.size(); i++) {
            SCOPED_TRACE(names[i]);
            EXPECT_EQ(labels[i].s, names[i]);
            EXPECT_EQ(labels[i].x, origins[i].x);
            EXPECT_EQ(labels[i].y, origins[i].y);

            const Bitmap b = read_bitmap(system_bitmaps + names[i]);
            const int bx = origins[i].x + 2, by = origins[i].y + descent + 4;
            const std::string &f = copies[i].fields;
            EXPECT_EQ(field(f, "src-x"), 0);
            EXPECT_EQ(field(f, "src-y"), 0);
            EXPECT_EQ(field(f, "dst-x"), bx);
            EXPECT_EQ(field(f, "dst-y"), by);
            EXPECT_EQ(field(f, "width"), int(b.width));
            EXPECT_EQ(field(f, "height"), int(b.height));
            EXPECT_EQ(field(f, "bit-plane"), 1);

            // Compare what no later label or bitmap draws over: the next
            // label starts 120 to the right, the next row's tops 94 lower.
            const int right = std::min({bx + int(b.width), origins[i].x + 120, int(c.w)});
            const int bottom =
                std::min({by + int(b.height), origins[i].y + 94 - ascent, int(c.h)});
            int wrong = 0;
            for (int py = by; py < bottom; py++)
                for (int px = bx; px < right; px++)
                    wrong += shown.at(px, py) != (b.bit(unsigned(px - bx), unsigned(py - by)) ? black : white);
            EXPECT_EQ(wrong, 0);
        }

        // Lines are thin and solid; no tile reaches them in these layouts.
        for (const Segment &s : lines)
            for (int px = s.x1, py = s.y1; px < int(c.w) && py < int(c.h);
                 s.x1 == s.x2 ? py++ : px++)
                ASSERT_EQ(shown.at(px, py), black) << px << "," << py;
        EXPECT_EQ(p.err(), "");
    }
}

TEST(GalleryLayout, BelowTheMinimumOnlyTooSmall)
{
    XServer x({.width = 1280, .height = 1024, .depth = 24});
    Recorder rec(x);
    auto [p, w] = start(x, rec.name());
    XFontStruct *font = XLoadQueryFont(x.dpy(), "9x15");
    ASSERT_NE(font, nullptr);
    const int ascent = font->max_bounds.ascent, descent = font->max_bounds.descent;
    XFreeFont(x.dpy(), font);

    struct Case {
        unsigned w, h;
        bool too_small;
    };
    for (const Case c : {Case{349, 250, true}, Case{350, 249, true}, Case{350, 250, false},
                         Case{200, 100, true}, Case{640, 819, false}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        settle_recorded(p, rec, x.dpy());
        const size_t before = rec.requests().size();
        resize(x.dpy(), w, c.w, c.h);
        settle_recorded(p, rec, x.dpy());
        const auto all = rec.requests();
        const std::vector<Request> drawn(all.begin() + long(before), all.end());
        const auto labels = texts(drawn);
        if (c.too_small) {
            ASSERT_EQ(labels.size(), 1u);
            EXPECT_EQ(labels[0].s, "Too Small");
            EXPECT_EQ(labels[0].x, 2);
            EXPECT_EQ(labels[0].y, ascent + 2);
            EXPECT_EQ(count(drawn, "CopyPlane"), 0u);
            EXPECT_EQ(count(drawn, "PolySegment"), 0u);
            // Nothing black outside the notice.
            const Image shown = get_image(x.dpy(), w);
            const unsigned long black = BlackPixel(x.dpy(), 0);
            int stray = 0;
            for (int py = 0; py < shown.height; py++)
                for (int px = 0; px < shown.width; px++)
                    stray += shown.at(px, py) == black && (px >= 2 + 9 * 9 || py >= ascent + 2 + descent);
            EXPECT_EQ(stray, 0);
        } else {
            EXPECT_EQ(labels.size(), names.size());
            EXPECT_EQ(count(drawn, "CopyPlane"), names.size());
        }
        EXPECT_EQ(p.err(), "");
    }
}

TEST(GalleryEvents, KeyOrButtonEndsWithStatusOne)
{
    XServer x;
    struct Case {
        const char *what;
        KeySym key;
        unsigned button;
    };
    for (const Case c : {Case{"a letter", XK_q, 0}, Case{"Shift alone", XK_Shift_L, 0},
                         Case{"button 1", 0, 1}, Case{"button 3", 0, 3}}) {
        auto [p, w] = start(x, x.name());
        move_into(x.dpy(), w, 300, 300);
        if (c.key)
            key(x.dpy(), c.key);
        else
            click(x.dpy(), c.button);
        EXPECT_EQ(p.wait_exit(), 1) << c.what;
        EXPECT_EQ(p.err(), "") << c.what;
    }
}

namespace {

// A bitmap file's text: the size as given and one byte of bits per 8
// pixels of each row, or `bytes` of them when given.
std::string xbm(const std::string &width, const std::string &height, size_t bytes)
{
    std::string text = "#define b_width " + width + "\n#define b_height " + height +
                       "\nstatic char b_bits[] = {\n";
    for (size_t i = 0; i < bytes; i++)
        text += i ? ",0x55" : "0x55";
    return text + "};\n";
}
std::string xbm(unsigned width, unsigned height)
{
    return xbm(std::to_string(width), std::to_string(height), size_t(width + 7) / 8 * height);
}

using Make = std::function<void(const std::string &path)>;
const Make missing = [](const std::string &) {};
Make text(std::string content)
{
    return [content](const std::string &path) { std::ofstream(path) << content; };
}
Make link_to(std::string target)
{
    return [target](const std::string &path) { fs::create_symlink(target, path); };
}
const Make fifo = [](const std::string &path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); };

// The scratch build reads its bitmaps from SCRATCH_BITMAPS: the system's
// files, but for entry `index`, made by `make`.
void fill_scratch(size_t index, const Make &make)
{
    const std::string dir = SCRATCH_BITMAPS;
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto &name : names)
        if (name != names[index])
            fs::create_symlink(system_bitmaps + name, dir + name);
    make(dir + names[index]);
}

}  // namespace

// One test, since the scratch directory is one: each case is a kind of file
// for one entry, and either the gallery shows it or ends before any window.
TEST(GalleryBitmaps, UnreadableBitmapEndsWithoutAWindow)
{
    const std::string dir = SCRATCH_BITMAPS;
    XServer x;
    struct Case {
        const char *what;
        size_t index;
        Make make;
        const char *message;  // what the reader says about it; nullptr: shown
        unsigned width = 0, height = 0;  // when shown
        bool swapped = false;  // the decoy renamed over it once it is open
    };
    const Case cases[] = {
        {"missing", 5, missing, "could not be opened"},
        {"missing", 0, missing, "could not be opened"},
        {"missing", 39, missing, "could not be opened"},
        {"empty", 12, text(""), "contains invalid bitmap data"},
        {"not a bitmap", 35, text("#define woman_width 75\nnot a bitmap\n"), "contains invalid bitmap data"},
        // Nothing that blocks the reader or never ends.
        {"a FIFO", 3, fifo, "could not be opened"},
        {"a link to /dev/zero", 3, link_to("/dev/zero"), "could not be opened"},
        {"a link to /dev/null", 3, link_to("/dev/null"), "could not be opened"},
        {"a directory", 3, [](const std::string &path) { fs::create_directory(path); }, "could not be opened"},
        // Sizes no pixmap can have, each way, and the limits that it can.
        {"0 wide", 7, text(xbm("0", "8", 8)), "contains invalid bitmap data"},
        {"0 high", 7, text(xbm("8", "0", 8)), "contains invalid bitmap data"},
        {"32768 wide", 7, text(xbm(32768, 1)), "contains invalid bitmap data"},
        {"32768 high", 7, text(xbm(1, 32768)), "contains invalid bitmap data"},
        {"65536 wide", 7, text(xbm(65536, 1)), "contains invalid bitmap data"},
        {"65536 high", 7, text(xbm(1, 65536)), "contains invalid bitmap data"},
        {"a negative width", 7, text(xbm("-8", "8", 8)), "contains invalid bitmap data"},
        {"a negative height", 7, text(xbm("8", "-8", 8)), "contains invalid bitmap data"},
        {"32767 wide", 7, text(xbm(32767, 2)), nullptr, 32767, 2},
        {"32767 high", 7, text(xbm(1, 32767)), nullptr, 1, 32767},
        // What was checked is what is read: the path names another file by
        // the time a second look by name would read it.
        {"replaced by a 3 x 5 bitmap once opened", 7,
         [](const std::string &path) {
             fs::copy_file(system_bitmaps + "dimple1", path);
             std::ofstream(path + ".decoy") << xbm(3, 5);
         },
         nullptr, 16, 16, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + names[c.index]);
        fill_scratch(c.index, c.make);

        Recorder rec(x);
        const std::string path = dir + names[c.index];
        std::vector<std::string> env;
        if (c.swapped) {
            // The sanitizers' runtime would insist on coming first.
            const char *asan = getenv("ASAN_OPTIONS");
            env = {"LD_PRELOAD=" SWAP_AFTER_OPEN, "VELMO_SWAP_PATH=" + path,
                   "VELMO_SWAP_WITH=" + path + ".decoy",
                   std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"};
        }
        Program p({.path = SCRATCH_GALLERY, .display = rec.name(), .argv0 = "velmo-gallery", .env = env});
        if (!c.message) {
            wait_for_window(x.dpy(), "Velmo Window Program");
            settle_recorded(p, rec, x.dpy());
            const auto copies = named(rec.requests_after("MapWindow"), "CopyPlane");
            ASSERT_EQ(copies.size(), names.size());
            EXPECT_EQ(field(copies[c.index].fields, "width"), int(c.width));
            EXPECT_EQ(field(copies[c.index].fields, "height"), int(c.height));
            EXPECT_EQ(p.err(), "");
            if (c.swapped) {
                EXPECT_FALSE(fs::exists(path + ".decoy")) << "the decoy was renamed over the path";
            }
            kill(p.pid(), SIGTERM);
            p.wait_exit();
            while (find_window(x.dpy(), "Velmo Window Program"))
                std::this_thread::sleep_for(1ms);
            continue;
        }
        // Xlib's reader allocates what a negative width declares before
        // anything can look at it; AddressSanitizer takes seconds over that.
        EXPECT_EQ(p.wait_exit(60s), 255);
        EXPECT_EQ(p.err(), "Filename " + dir + names[c.index] + " " + c.message +
                               "\nvelmo: can't read bitmap " + std::to_string(c.index) + "\n");
        EXPECT_EQ(p.out(), "");
        rec.settle();
        const auto sent = rec.requests();
        EXPECT_EQ(count(sent, "CreateWindow"), 0u);
        EXPECT_EQ(count(sent, "MapWindow"), 0u);
    }
    fs::remove_all(dir);
}

// The installed build and its fixed directory, where the system allows a
// private mount namespace: a copy without cntr_ptrmsk mounted over it.
TEST(GalleryBitmaps, MissingSystemBitmapInAPrivateMountNamespace)
{
    char tmpl[] = "/tmp/velmo-bitmaps-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    for (const auto &name : names)
        if (name != "cntr_ptrmsk")
            fs::copy_file(system_bitmaps + name, dir + "/" + name);
    const std::string mount_and_run = "mount --bind \"$0\" \"$1\" && exec \"$2\"";

    Program probe({.path = "unshare", .args = {"-m", "sh", "-c", mount_and_run, dir, system_bitmaps, "true"}});
    if (probe.wait_exit() != 0) {
        fs::remove_all(dir);
        GTEST_SKIP() << "no private mount namespace here: " << probe.err();
    }

    XServer x;
    Recorder rec(x);
    Program p({.path = "unshare",
               .args = {"-m", "sh", "-c", mount_and_run, dir, system_bitmaps, gallery_path},
               .display = rec.name()});
    EXPECT_EQ(p.wait_exit(), 255);
    EXPECT_EQ(p.err(), "Filename /usr/include/X11/bitmaps/cntr_ptrmsk could not be opened\n"
                       "velmo: can't read bitmap 5\n");
    rec.settle();
    EXPECT_EQ(count(rec.requests(), "CreateWindow"), 0u);
    fs::remove_all(dir);
    EXPECT_TRUE(fs::exists(system_bitmaps + "cntr_ptrmsk"));
}

// Without /proc (a plain chroot, a container, a system that has none) every
// bitmap is read all the same, from the descriptor the program checked. The
// sanitizers' runtime reads /proc itself, so there only the program's own
// descriptors are hidden, where /proc/self/fd and /dev/fd lead: the shell's
// pid is the program's once it execs.
TEST(GalleryBitmaps, ReadsEveryBitmapWithoutProc)
{
#ifdef VELMO_SANITIZE
    const std::string hide_proc = "mount -t tmpfs none /proc/$$/fd && exec \"$0\" \"$@\"";
    const std::string hidden = "test ! -e /proc/self/fd/0 && test ! -e /dev/fd/0";
#else
    const std::string hide_proc = "mount -t tmpfs none /proc && exec \"$0\" \"$@\"";
    const std::string hidden = "test ! -e /proc/self";
#endif
    Program probe({.path = "unshare", .args = {"-m", "sh", "-c", hide_proc, "sh", "-c", hidden}});
    if (probe.wait_exit() != 0)
        GTEST_SKIP() << "no private mount namespace with /proc hidden here: " << probe.err();

    XServer x;
    Recorder rec(x);
    Program p({.path = "unshare", .args = {"-m", "sh", "-c", hide_proc, gallery_path}, .display = rec.name()});
    const Window w = wait_for_window(x.dpy(), "Velmo Window Program");
    settle_recorded(p, rec, x.dpy());
    EXPECT_EQ(count(rec.requests_after("MapWindow"), "CopyPlane"), names.size());
    EXPECT_EQ(p.err(), "");
    move_into(x.dpy(), w, 10, 10);
    key(x.dpy(), XK_space);
    EXPECT_EQ(p.wait_exit(), 1);
}
