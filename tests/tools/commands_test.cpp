// The run command and the tour as a person runs them: the scripts themselves,
// on servers of the test's own, with the build under test (VELMO_BUILD_DIR).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>

#include <gif_lib.h>
#include <X11/keysym.h>

#include "harness.h"
#include "programs.h"

using namespace vt;

namespace {

constexpr Duration command_timeout = 120s;  // the tour visits seven programs

const std::string scripts = std::string(VELMO_SOURCE_DIR) + "/scripts/";

struct Size {
    int width, height;
    bool operator==(const Size &) const = default;
};

// A scratch directory that goes with the test.
struct Scratch {
    std::string path;
    Scratch()
    {
        char tmpl[] = "/tmp/velmo-commands-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~Scratch() { std::filesystem::remove_all(path); }
};

// A command of scripts/, with the build under test and pictures in `out`.
Program command(const std::string &name, std::vector<std::string> args, std::optional<std::string> display,
                const std::string &out)
{
    return Program({.path = scripts + name,
                    .args = std::move(args),
                    .display = std::move(display),
                    .env = {"VELMO_BUILD_DIR=" VELMO_BUILD_DIR, "VELMO_OUT_DIR=" + out}});
}

// A PNG's width and height from its header; 0 x 0 when there is no PNG.
Size png_size(const std::string &path)
{
    unsigned char h[24] = {};
    std::ifstream(path, std::ios::binary).read(reinterpret_cast<char *>(h), sizeof h);
    if (h[1] != 'P' || h[2] != 'N' || h[3] != 'G')
        return {0, 0};
    auto be32 = [&](int i) { return h[i] << 24 | h[i + 1] << 16 | h[i + 2] << 8 | h[i + 3]; };
    return {be32(16), be32(20)};
}

// A GIF's frames, each as 0xRRGGBB values.
std::vector<std::vector<unsigned>> gif_frames(const std::string &path)
{
    int error = 0;
    GifFileType *gif = DGifOpenFileName(path.c_str(), &error);
    if (!gif)
        return {};
    std::vector<std::vector<unsigned>> frames;
    if (DGifSlurp(gif) == GIF_OK) {
        for (int i = 0; i < gif->ImageCount; i++) {
            const SavedImage &image = gif->SavedImages[i];
            const ColorMapObject *map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
            std::vector<unsigned> rgb;
            for (int p = 0; p < image.ImageDesc.Width * image.ImageDesc.Height; p++) {
                const GifColorType &c = map->Colors[image.RasterBits[p]];
                rgb.push_back(unsigned(c.Red) << 16 | unsigned(c.Green) << 8 | c.Blue);
            }
            frames.push_back(std::move(rgb));
        }
    }
    DGifCloseFile(gif, &error);
    return frames;
}

std::string first_line(const std::string &text) { return text.substr(0, text.find('\n')); }

}  // namespace

// Without a display: the window as a PNG of the size it was designed for,
// border included, the narration under the program's name, its own status.
TEST(RunCommand, WithoutADisplaySavesTheWindowAndEndsWithTheProgramsStatus)
{
    struct Case {
        std::vector<std::string> args;
        std::string png;
        Size size;                // 0 x 0: no picture
        std::string out_begins;   // standard output's first line begins so
        std::string err_has;
        int status;
    } cases[] = {
        // a third of 1280 wide, a quarter of 1024 high, and the 4-pixel border
        {{}, "velmo-shared.png", {434, 264}, "velmo-shared: found a ", "saved as", 1},
        {{"tracer"}, "velmo-tracer.png", {434, 264}, "got expose event", "saved as", 1},
        // half the screen wide, four fifths high
        {{"velmo-gallery"}, "velmo-gallery.png", {648, 827}, "", "saved as", 1},
        {{"gallery", "-display", ":999"}, "velmo-gallery.png", {0, 0}, "", "cannot connect", 255},
        {{"gallery", "-bogus"}, "velmo-gallery.png", {0, 0}, "", "usage:  velmo-gallery ", 1},
    };
    for (const Case &c : cases) {
        Scratch out;
        Program run = command("run", c.args, std::nullopt, out.path);
        const std::string what = c.args.empty() ? "scripts/run" : "scripts/run " + c.args[0];
        EXPECT_EQ(run.wait_exit(command_timeout), c.status) << what << "\n" << run.err();
        EXPECT_EQ(png_size(out.path + "/" + c.png), c.size) << what;
        EXPECT_EQ(first_line(run.out()).rfind(c.out_begins, 0), 0u) << what << "\n" << run.out();
        EXPECT_NE(run.err().find(c.err_has), std::string::npos) << what << "\n" << run.err();
    }
}

TEST(RunCommand, RefusesAProgramThatIsNotOne)
{
    for (const char *name : {"nothing", "../skeleton", "velmo-"}) {
        Scratch out;
        Program run = command("run", {name}, std::nullopt, out.path);
        EXPECT_EQ(run.wait_exit(command_timeout), 2) << name;
        EXPECT_EQ(run.err(), std::string("run: no program named ") + name + "\n");
    }
}

// With a display the program runs there by its name: the narration begins
// with it, the window manager's command names it, and its status is the
// command's.
TEST(RunCommand, OnADisplayTheProgramRunsByItsName)
{
    XServer x({.width = 1280, .height = 1024, .depth = 24});
    Scratch out;
    Program run = command("run", {"shared"}, x.name(), out.path);
    EXPECT_EQ(run.next_line(command_timeout).rfind("velmo-shared: found a ", 0), 0u) << run.out();
    const Window w = wait_for_window(x.dpy(), "Velmo Window Program", command_timeout);
    EXPECT_EQ(wm_command(x.dpy(), w), std::vector<std::string>{"velmo-shared"});
    move_into(x.dpy(), w, 2, 2);
    key(x.dpy(), XK_Escape);
    EXPECT_EQ(run.wait_exit(command_timeout), 1) << run.err();
}

namespace {

// A child process of `parent` running `name`, and its DISPLAY.
std::optional<std::pair<pid_t, std::string>> child_display(pid_t parent, const std::string &name)
{
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string pid, comm, state;
        pid_t ppid = 0;
        if (!(stat >> pid >> comm >> state >> ppid) || ppid != parent || comm != "(" + name + ")")
            continue;
        std::ifstream environ(entry.path() / "environ");
        for (std::string var; std::getline(environ, var, '\0');)
            if (var.starts_with("DISPLAY="))
                return std::pair(pid_t(std::stoi(pid)), var.substr(8));
    }
    return std::nullopt;
}

}  // namespace

// Where velmo-writable would find no writable cells, on a TrueColor display
// or in an 8-bit default colormap another client has filled (as xfwm4 and
// fluxbox do), it goes into a nested 8-bit Xephyr, says why, and still runs
// by its name and ends with its own status.
TEST(RunCommand, InANestedServerTheProgramRunsByItsNameToo)
{
    struct Case {
        unsigned depth;
        bool fill;
        std::string why;
    } cases[] = {
        {24, false, "(TrueColor 24: no writable cells in this visual)"},
        {8, true, "(PseudoColor 8: no free cells left)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        XServer x({.width = 1600, .height = 1200, .depth = c.depth});
        if (c.fill) {
            for (unsigned long pixel; XAllocColorCells(x.dpy(), DefaultColormap(x.dpy(), 0), False, nullptr, 0, &pixel, 1);)
                ;
            XSync(x.dpy(), False);
        }
        Scratch out;
        Program run = command("run", {"writable"}, x.name(), out.path);
        EXPECT_EQ(run.next_line(command_timeout), "velmo: allocated 3 read/write color cells") << run.err();
        EXPECT_NE(run.err().find("run: velmo-writable needs writable colour cells, and the default colormap of " +
                                 x.name() + " has none for it " + c.why +
                                 ", so it runs in a nested 8-bit PseudoColor Xephyr window there."),
                  std::string::npos)
            << run.err();
        const auto nested = child_display(run.pid(), "velmo-writable");
        ASSERT_TRUE(nested) << run.err();
        EXPECT_NE(nested->second, x.name());
        Display *inner = XOpenDisplay(nested->second.c_str());
        ASSERT_TRUE(inner) << nested->second;
        const Window w = wait_for_window(inner, "Velmo Window Program");
        EXPECT_EQ(wm_command(inner, w), std::vector<std::string>{"velmo-writable"});
        EXPECT_EQ(DefaultVisual(inner, 0)->c_class, PseudoColor);
        const Geometry g = geometry(inner, w);
        XCloseDisplay(inner);  // the nested server goes with the program
        // A key typed as a person would, into the nested window on the display.
        const Window nest = wait_for_window(x.dpy(), "velmo-writable (8-bit PseudoColor)");
        move_into(x.dpy(), nest, g.x + 10, g.y + 10);
        key(x.dpy(), XK_Escape);
        EXPECT_EQ(run.wait_exit(command_timeout), 1) << run.err();
    }
}

// The compatibility page comes from a run of the matrix: here on twm, a row
// with a cell and a small picture for every program, and the notes of what
// differs there.
TEST(Compat, WritesTheRowAndNotesOfAnEnvironment)
{
    Scratch out;
    Program compat({.path = scripts + "compat",
                    .args = {"twm"},
                    .display = std::nullopt,
                    .env = {"VELMO_BUILD_DIR=" VELMO_BUILD_DIR, "VELMO_COMPAT_OUT=" + out.path}});
    ASSERT_EQ(compat.wait_exit(command_timeout), 0) << compat.err();
    std::ifstream page(out.path + "/compat.md");
    std::vector<std::string> rows, notes;
    for (std::string line; std::getline(page, line);) {
        if (line.starts_with("| **"))
            rows.push_back(line);
        if (line.starts_with("- **"))
            notes.push_back(line);
    }
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].starts_with("| **twm** ")) << rows[0];
    for (const Subject &s : subjects) {
        const std::string picture = "twm-" + std::string(s.name) + ".png";
        EXPECT_NE(rows[0].find("(compat/" + picture + ")<br>window as on a bare server<br>technique: "),
                  std::string::npos)
            << s.name;
        // A third of the window: velmo-gallery's is larger than the others.
        const Size size = png_size(out.path + "/compat/" + picture);
        EXPECT_TRUE(size.width > 0 && size.width <= 1280 / 3 && size.height > 0 && size.height <= 1024 / 3)
            << s.name << ": " << size.width << "x" << size.height;
    }
    EXPECT_EQ(std::count(rows[0].begin(), rows[0].end(), '|'), int(std::size(subjects)) + 2);
    EXPECT_EQ(notes, std::vector<std::string>{
                         "- **twm**: velmo-stdmap's colormap is installed while the pointer is inside it; "
                         "the keyboard follows the pointer; the close rings the bell and leaves the program running."});
}

// The tour writes every still and every animation; an animation's frames
// change where the technique changes something.
TEST(Tour, WritesEveryStillAndEveryAnimation)
{
    Scratch out;
    Program tour = command("tour", {out.path}, std::nullopt, out.path);
    ASSERT_EQ(tour.wait_exit(command_timeout), 0) << tour.out() << tour.err();

    const std::map<std::string, Size> stills = {
        {"velmo-shared-1.png", {434, 264}},   {"velmo-shared-2.png", {308, 208}},
        {"velmo-writable-1.png", {434, 264}}, {"velmo-writable-2.png", {434, 264}},
        {"velmo-stdmap-1.png", {434, 264}},   {"velmo-planes-1.png", {434, 264}},
        {"velmo-planes-2.png", {434, 264}},   {"velmo-planes-3.png", {434, 264}},
        {"velmo-tracer-1.png", {434, 264}},   {"velmo-dots-1.png", {434, 264}},
        {"velmo-gallery-1.png", {648, 827}},
    };
    std::ifstream in(out.path + "/index.md");
    const std::string page{std::istreambuf_iterator<char>(in), {}};
    for (const auto &[file, size] : stills) {
        EXPECT_EQ(png_size(out.path + "/" + file), size) << file;
        EXPECT_NE(page.find("](" + file + ")"), std::string::npos) << file;
    }

    enum Change { every_frame, after_the_first_step, on_and_off };
    const struct {
        std::string file;
        size_t frames;
        Change change;
    } animations[] = {
        {"velmo-writable.gif", 9, every_frame},  // the start, then eight presses
        {"velmo-stdmap.gif", 3, every_frame},    // the map alone, one window, two
        {"velmo-planes.gif", 3, on_and_off},     // up, down, up
        // one frame per step of the drag; velmo-tracer's first hint only
        // records where the trail starts
        {"velmo-tracer.gif", 7, after_the_first_step},
        {"velmo-dots.gif", 15, every_frame},
    };
    for (const auto &a : animations) {
        const auto frames = gif_frames(out.path + "/" + a.file);
        ASSERT_EQ(frames.size(), a.frames) << a.file;
        EXPECT_NE(page.find("](" + a.file + ")"), std::string::npos) << a.file;
        for (size_t i = a.change == after_the_first_step ? 2 : 1; i < frames.size(); i++)
            EXPECT_NE(frames[i], frames[i - 1]) << a.file << " frame " << i;
        if (a.change == on_and_off) {
            EXPECT_EQ(frames.back(), frames.front()) << a.file;
        }
    }
    // Nothing printed is said so, not shown as an empty block.
    EXPECT_EQ(page.find("```\n```"), std::string::npos);
}
