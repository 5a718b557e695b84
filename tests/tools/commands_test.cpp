// The run command and the tour as a person runs them: the scripts themselves,
// on servers of the test's own, with the build under test (VELMO_BUILD_DIR).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <signal.h>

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

namespace {

// The README's indented command block that holds `marker`, line by line.
std::vector<std::string> readme_block(const std::string &marker)
{
    std::ifstream readme(std::string(VELMO_SOURCE_DIR) + "/README.md");
    std::vector<std::string> block;
    bool found = false;
    for (std::string line; std::getline(readme, line);) {
        if (line.starts_with("    ")) {
            block.push_back(line.substr(4));
            found = found || line.find(marker) != std::string::npos;
        } else if (!line.empty()) {
            if (found)
                return block;
            block.clear();
        }
    }
    return found ? block : std::vector<std::string>{};
}

// A display number that no server here holds.
int free_display_number()
{
    int n = 600 + getpid() % 200;
    while (std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
        n++;
    return n;
}

// Whether a process named `name` runs with DISPLAY=display.
bool runs_on(const std::string &name, const std::string &display)
{
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        std::string comm;
        std::getline(std::ifstream(entry.path() / "comm"), comm);
        if (comm != name)
            continue;
        std::ifstream environ(entry.path() / "environ");
        for (std::string var; std::getline(environ, var, '\0');)
            if (var == "DISPLAY=" + display)
                return true;
    }
    return false;
}

}  // namespace

// velmo-stdmap's recipe as a person types it, on the Xvfb it starts (another
// display number, so as not to meet a server already there): the colormap
// xstdcmap publishes must still be there once xstdcmap has gone, for the
// run command's velmo-stdmap to share it. Nothing of the test is connected
// in between, so a server that resets when its last client leaves shows.
TEST(Readme, StandardColormapRecipeWorksAsWritten)
{
    std::vector<std::string> lines = readme_block("xstdcmap -best && ");
    ASSERT_FALSE(lines.empty()) << "no xstdcmap recipe in the README";
    const std::string display = ":" + std::to_string(free_display_number());
    for (std::string &line : lines)
        line = std::regex_replace(line, std::regex(":1\\b"), display);

    std::optional<Program> server;
    // Ended with SIGTERM, however the test ends, so it removes its lock file.
    struct EndServer {
        std::optional<Program> &server;
        ~EndServer()
        {
            if (server && server->running()) {
                kill(server->pid(), SIGTERM);
                server->wait_exit();
            }
        }
    } end_server{server};
    int runs = 0;
    for (const std::string &line : lines) {
        std::string command = line.substr(0, line.find('#'));
        command.erase(command.find_last_not_of(' ') + 1);
        if (command.ends_with(" &")) {  // a server in the background
            command.resize(command.size() - 2);
            server.emplace(Launch{.path = "/bin/sh", .args = {"-c", "exec " + command}});
            wait_until(
                [&] {
                    Display *d = XOpenDisplay(display.c_str());
                    if (d)
                        XCloseDisplay(d);
                    return d || !server->running();
                },
                "the README's Xvfb");
            ASSERT_TRUE(server->running()) << command << "\n" << server->err();
            continue;
        }
        if (command.starts_with("export DISPLAY=")) {
            EXPECT_EQ(command.substr(15, display.size()), display) << line;
            continue;
        }
        const bool shares = line.find("xstdcmap -best") != std::string::npos;
        ASSERT_TRUE(shares || line.find("xstdcmap -delete best") != std::string::npos) << line;
        runs++;
        Scratch out;
        // Typed in the checkout, as after "Getting it".
        Program run({.path = "/bin/sh",
                     .args = {"-c", "cd " VELMO_SOURCE_DIR " && " + command},
                     .display = display,
                     .env = {"VELMO_BUILD_DIR=" VELMO_BUILD_DIR, "VELMO_OUT_DIR=" + out.path}});
        // Connected only once xstdcmap has gone and velmo-stdmap runs.
        wait_until([&] { return runs_on("velmo-stdmap", display) || !run.running(); }, "velmo-stdmap to start",
                   command_timeout);
        ASSERT_TRUE(run.running()) << line << "\n" << run.out() << run.err();
        Display *dpy = XOpenDisplay(display.c_str());
        ASSERT_TRUE(dpy) << display;
        const Window w = wait_for_window(dpy, "Velmo Window Program", command_timeout);
        const bool in_default = attributes(dpy, w).colormap == DefaultColormap(dpy, DefaultScreen(dpy));
        move_into(dpy, w, 2, 2);
        key(dpy, XK_Escape);
        EXPECT_EQ(run.wait_exit(command_timeout), 1) << line << "\n" << run.err();
        XCloseDisplay(dpy);
        EXPECT_EQ(in_default, !shares) << line;
        if (shares) {
            EXPECT_EQ(run.out(), "") << line;
        } else {
            EXPECT_NE(run.out().find(": RGB_BEST_MAP property not set.\n"), std::string::npos)
                << line << "\n" << run.out();
        }
    }
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(server) << "the README starts no Xvfb for the recipe";
}

// The tour writes every still and every animation. No frame is blank, and
// each differs from the one before: a step that changes nothing on the
// screen is not shown.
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
        // the trail window, 50 x 50 and its border, magnified five times
        {"velmo-tracer-2.png", {290, 290}},   {"velmo-dots-2.png", {290, 290}},
        // six bitmaps with two pixels around, 8 x 8 magnified ten times, 10 apart
        {"velmo-gallery-2.png", {530, 80}},
    };
    std::ifstream in(out.path + "/index.md");
    const std::string page{std::istreambuf_iterator<char>(in), {}};
    for (const auto &[file, size] : stills) {
        EXPECT_EQ(png_size(out.path + "/" + file), size) << file;
        EXPECT_NE(page.find("](" + file + ")"), std::string::npos) << file;
    }

    const struct {
        std::string file;
        size_t frames;
        bool ends_as_it_began;
    } animations[] = {
        {"velmo-writable.gif", 9, false},  // the start, then eight presses
        {"velmo-stdmap.gif", 2, false},    // one window, then two
        {"velmo-planes.gif", 3, true},     // up, down, up
        // before the press, then one frame per line; the first hint only
        // records where the trail starts
        {"velmo-tracer.gif", 7, false},
        {"velmo-dots.gif", 15, false},  // before the press, then one per point
    };
    for (const auto &a : animations) {
        const auto frames = gif_frames(out.path + "/" + a.file);
        ASSERT_EQ(frames.size(), a.frames) << a.file;
        EXPECT_NE(page.find("](" + a.file + ")"), std::string::npos) << a.file;
        for (size_t i = 0; i < frames.size(); i++) {
            const auto &f = frames[i];
            EXPECT_NE(std::ranges::count(f, f.front()), std::ssize(f)) << a.file << " frame " << i << " is blank";
            if (i > 0) {
                EXPECT_NE(f, frames[i - 1]) << a.file << " frame " << i << " repeats the one before";
            }
        }
        EXPECT_EQ(frames.back() == frames.front(), a.ends_as_it_began) << a.file;
    }
    // Nothing printed is said so, not shown as an empty block.
    EXPECT_EQ(page.find("```\n```"), std::string::npos);
    // The page ends with each program's protocol summary.
    for (const Subject &s : subjects)
        EXPECT_NE(page.find("\n### " + std::string(s.name) + "\n\n```\n" + s.name + ": "), std::string::npos)
            << s.name;
}

namespace {

// What scripts/run --protocol printed after the narration.
struct ProtocolSummary {
    int round_trips = -1, requests = -1;
    std::vector<std::string> trips;  // the round trips before the first drawing, one a line
    std::map<std::string, std::string> per_event;  // "MotionNotify (hint)" -> its line
    std::string record;                            // the path of the whole record
};

ProtocolSummary protocol_summary(const std::string &out, const std::string &program)
{
    ProtocolSummary s;
    enum { narration, trips, events } part = narration;
    for (const std::string &line : split_lines(out)) {
        if (line.starts_with(program + ": ")) {
            sscanf(line.c_str() + program.size(), ": %d round trips before the first drawing, %d requests",
                   &s.round_trips, &s.requests);
        } else if (line == "round trips before the first drawing:") {
            part = trips;
        } else if (line.starts_with("from the first drawing on")) {
            part = events;
        } else if (line.starts_with("the whole record: ")) {
            s.record = line.substr(18);
        } else if (part == trips && line.starts_with("  ")) {
            s.trips.push_back(line);
        } else if (part == events && line.starts_with("  ")) {
            s.per_event[line.substr(2, line.find(',') - 2)] = line;
        }
    }
    return s;
}

// The harness's own record of the program's connection, the last one opened
// (the run command asks the display about itself first): its requests and the
// replies it waited for before the first drawing after the first Expose.
struct Recorded {
    int requests = 0, requests_before = -1, replies_before = 0, query_pointers = 0, hints = 0;
};

Recorded recorded(const std::vector<std::string> &lines)
{
    std::string connection;
    for (const auto &line : lines)
        if (line.find(":<: am ") == 3)
            connection = line.substr(0, 3);
    Recorded r;
    bool exposed = false;
    for (const auto &line : lines) {
        if (!line.starts_with(connection + ":"))
            continue;
        const size_t request = line.find("Request(");
        if (line.compare(3, 3, ":<:") == 0 && request != std::string::npos) {
            r.requests++;
            const std::string name = line.substr(line.find("): ", request) + 3);
            r.query_pointers += name.starts_with("QueryPointer");
            const bool drawing = name.starts_with("Poly") || name.starts_with("CopyPlane");
            if (exposed && r.requests_before < 0 && drawing)
                r.requests_before = std::stoi(line.substr(6, 4), nullptr, 16) - 1;
        }
        exposed = exposed || line.find(" Event Expose(") != std::string::npos;
        r.hints += line.find(" Event MotionNotify(6) detail=Hint") != std::string::npos;
        r.replies_before += r.requests_before < 0 && line.find(": Reply to ") != std::string::npos;
    }
    return r;
}

std::vector<std::string> file_lines(const std::string &path)
{
    std::ifstream in(path);
    return split_lines(std::string{std::istreambuf_iterator<char>(in), {}});
}

// Waits until the program that the run command started and the command's own
// xtrace both sleep in a read, with a round trip of ours behind them.
void settle_recorded(const Program &run, const std::string &program, Display *dpy)
{
    const auto started = child_display(run.pid(), program), relay = child_display(run.pid(), "xtrace");
    ASSERT_TRUE(started && relay) << program;
    int calm = 0;
    wait_until(
        [&] {
            XSync(dpy, False);
            calm = process_idle(started->first) && process_idle(relay->first) ? calm + 1 : 0;
            return calm == 3;
        },
        program + " did not settle");
}

// Replies that a listed round trip waited for: one a request, none for the
// set-up.
int replies_listed(const std::vector<std::string> &trips)
{
    int n = 0;
    for (const auto &trip : trips) {
        if (trip.find("connection set-up") != std::string::npos)
            continue;
        n++;
        for (size_t at = 0; (at = trip.find(" + ", at)) != std::string::npos; at += 3)
            n++;
    }
    return n;
}

}  // namespace

// On a display, every program's summary agrees with what the harness's own
// xtrace saw between the display and the run command's: the requests before
// the first drawing, and a round trip listed for every reply waited for; the
// record the command saved is the whole connection.
TEST(RunCommand, TheProtocolSummaryAgreesWithTheHarnesssRecord)
{
    XServer x;
    for (const Subject &subject : subjects) {
        const std::string program = subject.name;
        Recorder rec(x);
        Scratch out;
        Program run = command("run", {"--protocol", program}, rec.name(), out.path);
        const Window w = wait_for_window(x.dpy(), subject.window, command_timeout);
        move_into(x.dpy(), w, 2, 2);
        key(x.dpy(), XK_Escape);
        ASSERT_EQ(run.wait_exit(command_timeout), 1) << program << "\n" << run.err();
        rec.settle();

        const ProtocolSummary s = protocol_summary(run.out(), program);
        const Recorded r = recorded(rec.lines());
        EXPECT_EQ(s.requests, r.requests_before) << program << "\n" << run.out();
        EXPECT_EQ(s.round_trips, int(s.trips.size())) << program << "\n" << run.out();
        ASSERT_FALSE(s.trips.empty()) << program << "\n" << run.out();
        EXPECT_NE(s.trips[0].find("connection set-up"), std::string::npos) << program;
        EXPECT_EQ(replies_listed(s.trips), r.replies_before) << program << "\n" << run.out();
        EXPECT_EQ(s.record, out.path + "/" + program + ".protocol.txt");
        EXPECT_EQ(recorded(file_lines(s.record)).requests, r.requests) << program;
    }
}

// A drag: velmo-tracer asks where the pointer is once per motion hint,
// velmo-dots never asks, drawing from what each event says.
TEST(RunCommand, TheProtocolOfADragShowsAQueryPerHintInTracerAndNoneInDots)
{
    XServer x;
    for (const char *program : {"velmo-tracer", "velmo-dots"}) {
        const bool hints = program == std::string("velmo-tracer");
        Recorder rec(x);
        Scratch out;
        Program run = command("run", {"--protocol", program}, rec.name(), out.path);
        const Window w = wait_for_window(x.dpy(), "velmora", command_timeout);
        Window root, parent, *children = nullptr;
        unsigned n = 0;
        XQueryTree(x.dpy(), w, &root, &parent, &children, &n);
        ASSERT_GT(n, 0u);
        const Window trail = children[0];
        XFree(children);
        wait_until([&] { return attributes(x.dpy(), trail).map_state == IsViewable; }, "no trail window");
        settle_recorded(run, program, x.dpy());
        move_into(x.dpy(), trail, 5, 5);
        button_down(x.dpy(), 1);
        for (int step = 1; step <= 6; step++) {
            move_into(x.dpy(), trail, 5 + 6 * step, 5 + 5 * step);
            settle_recorded(run, program, x.dpy());
        }
        button_up(x.dpy(), 1);
        settle_recorded(run, program, x.dpy());
        move_into(x.dpy(), w, 2, 2);
        key(x.dpy(), XK_Escape);
        ASSERT_EQ(run.wait_exit(command_timeout), 1) << program << "\n" << run.err();
        rec.settle();

        const Recorded r = recorded(rec.lines());
        const ProtocolSummary s = protocol_summary(run.out(), program);
        const std::string motion = hints ? "MotionNotify (hint)" : "MotionNotify";
        ASSERT_TRUE(s.per_event.contains(motion)) << run.out();
        const std::string &line = s.per_event.at(motion);
        if (hints) {
            EXPECT_GT(r.hints, 0) << program;
            EXPECT_EQ(r.query_pointers, r.hints) << program;
            const std::string count = std::to_string(r.hints);
            EXPECT_NE(line.find(", " + count + " event"), std::string::npos) << line;
            EXPECT_NE(line.find(" and 1 round trip each"), std::string::npos) << line;
            EXPECT_NE(line.find("QueryPointer " + count), std::string::npos) << line;
        } else {
            EXPECT_EQ(r.query_pointers, 0) << program;
            EXPECT_NE(line.find(" and 0 round trips each"), std::string::npos) << line;
            EXPECT_EQ(line.find("QueryPointer"), std::string::npos) << line;
        }
    }
}

// Without a display the program gets one action of its technique; with or
// without one, the command's status is the program's, whether it ran or never
// connected, and the record is saved.
TEST(RunCommand, TheProtocolKeepsTheStatusAndSavesTheRecord)
{
    XServer x;
    const struct {
        std::vector<std::string> args;
        bool display;
        int status;
        std::string has;
    } cases[] = {
        {{"--protocol", "writable"}, false, 1,
         "\n  ButtonPress, 3 events: 1 request and 0 round trips each; in all StoreColors 3\n"},
        {{"--protocol", "gallery", "-display", ":999"}, false, 255, "velmo-gallery: no connection recorded"},
        {{"--protocol", "gallery", "-display", ":999"}, true, 255, "velmo-gallery: no connection recorded"},
    };
    for (const auto &c : cases) {
        Scratch out;
        Program run = command("run", c.args, c.display ? std::optional(x.name()) : std::nullopt, out.path);
        EXPECT_EQ(run.wait_exit(command_timeout), c.status) << c.args[1] << "\n" << run.err();
        EXPECT_NE(run.out().find(c.has), std::string::npos) << run.out();
        const std::string record = out.path + "/velmo-" + c.args[1] + ".protocol.txt";
        EXPECT_TRUE(std::filesystem::exists(record)) << record;
        EXPECT_NE(run.out().find("the whole record: " + record + "\n"), std::string::npos) << run.out();
    }
}
