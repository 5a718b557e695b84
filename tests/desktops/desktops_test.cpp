// Every program on the servers and window managers people run: the inside
// of its window is the picture it shows on a bare Xvfb of the same screen,
// before and after it does there what it does on that bare screen, and a
// key ends it with 1.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <optional>
#include <regex>

#include <X11/Xatom.h>
#include <X11/keysym.h>

#include "desktop.h"
#include "picture.h"
#include "programs.h"

using namespace vt;

namespace {

// The screen programs see: large enough that no window starts below its
// minimum size, which a window manager would enforce.
constexpr unsigned screen_width = 1280, screen_height = 1024;

// What the window manager's close action does to a program, which takes no
// part in the close protocol.
enum class Closed {
    no_close,           // no window manager, or none a test can reach
    ignored,            // twm rings the bell
    killed,             // it kills the client
    asked_then_killed,  // it asks first (icewm), then kills it
    destroyed,          // it destroys the window (i3), which ends the program as a key does
};
constexpr const char *closed_names[] = {"no close", "ignored", "kills it", "asks, then kills it",
                                        "destroys its window"};

struct Environment {
    DesktopKind kind;
    unsigned depth;
    int default_class;  // -cc, or -1
    Closed close;
};

// kwin_x11 and mutter need 24 bits, and xfwm4 takes every free cell of an
// 8-bit default colormap; a 24-bit DirectColor default still gives the
// colour-cell programs writable cells. Xwayland offers TrueColor
// only.
const Environment environments[] = {
    {DesktopKind::xephyr, 8, -1, Closed::no_close},
    {DesktopKind::twm, 8, -1, Closed::ignored},
    {DesktopKind::openbox, 8, -1, Closed::killed},
    {DesktopKind::kwin_x11, 24, DirectColor, Closed::killed},
    {DesktopKind::mutter, 24, DirectColor, Closed::killed},
    {DesktopKind::weston, 24, -1, Closed::no_close},
    {DesktopKind::xfwm4, 24, DirectColor, Closed::killed},
    {DesktopKind::fluxbox, 8, -1, Closed::killed},
    {DesktopKind::icewm, 8, -1, Closed::asked_then_killed},
    {DesktopKind::i3, 8, -1, Closed::destroyed},
    {DesktopKind::mutter_wayland, 24, -1, Closed::killed},
    {DesktopKind::kwin_wayland, 24, -1, Closed::killed},
};

void PrintTo(const Environment &e, std::ostream *out) { *out << desktop_name(e.kind); }

ServerOptions screen_of(const Environment &e)
{
    return {.width = screen_width, .height = screen_height, .depth = e.depth,
            .default_class = e.default_class};
}

// What a person does with each program before ending it.
enum class Technique { none, press, hold, drag, standard_map };

Technique technique_of(std::string_view program)
{
    static const std::map<std::string_view, Technique> techniques = {
        {"velmo-writable", Technique::press}, {"velmo-planes", Technique::hold},
        {"velmo-tracer", Technique::drag},    {"velmo-dots", Technique::drag},
        {"velmo-stdmap", Technique::standard_map},
    };
    const auto it = techniques.find(program);
    return it == techniques.end() ? Technique::none : it->second;
}

// A window's contents as colours, whatever pixels each server handed out.
Picture picture(Display *dpy, Window w)
{
    const Image image = get_image(dpy, w);
    std::vector<unsigned long> distinct(image.pixels);
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    const std::vector<Rgb> colours = query_colors(dpy, attributes(dpy, w).colormap, distinct);
    std::map<unsigned long, Rgb> of;
    for (size_t i = 0; i < distinct.size(); i++)
        of[distinct[i]] = colours[i];
    Picture p{image.width, image.height, {}};
    for (unsigned long pixel : image.pixels)
        p.pixels.push_back(of[pixel]);
    return p;
}

std::string difference(const Picture &a, const Picture &b)
{
    if (a.width != b.width || a.height != b.height)
        return std::to_string(a.width) + "x" + std::to_string(a.height) + " against " +
               std::to_string(b.width) + "x" + std::to_string(b.height);
    size_t differ = 0, first = 0;
    for (size_t i = a.pixels.size(); i-- > 0;)
        if (!(a.pixels[i] == b.pixels[i])) {
            differ++;
            first = i;
        }
    return std::to_string(differ) + " pixels differ, the first at " +
           std::to_string(first % size_t(a.width)) + "," + std::to_string(first / size_t(a.width));
}

// What a run shows: its pictures at the start and after the technique, and
// how it ended.
struct Outcome {
    std::vector<Picture> pictures;
    int status = -1;
    std::string err;
    bool technique = true;   // every line and reading it should bring came
    std::string installed;   // who installs velmo-stdmap's colormap, and when
};

bool installed(Display *dpy, Window w)
{
    int n = 0;
    Colormap *maps = XListInstalledColormaps(dpy, DefaultRootWindow(dpy), &n);
    const bool found = std::find(maps, maps + n, attributes(dpy, w).colormap) != maps + n;
    XFree(maps);
    return found;
}

int failures() { return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count(); }

// Takes the line an input brings, then lets the program finish with it.
void expect_line(const Desktop &d, Program &p, std::string_view line)
{
    EXPECT_EQ(p.next_line(), line);
    p.settle(d.dpy());
}

void drag(const Desktop &d, Program &p, Window top)
{
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    XQueryTree(d.dpy(), top, &root, &parent, &children, &n);
    ASSERT_EQ(n, 1u) << "the trail window";
    const Window trail = children[0];
    XFree(children);
    d.enter(trail, 10, 10);
    p.settle(d.dpy());
    button_down(d.input(), 1);
    // Straight and diagonal segments only: where a thin line passes between
    // two pixels, each server may choose its own.
    for (const auto &[x, y] : {std::pair{12, 10}, {30, 10}, {30, 30}, {15, 15}, {15, 40}}) {
        d.move_into(trail, x, y);
        expect_line(d, p, "got a motion event");
    }
    button_up(d.input(), 1);
    p.settle(d.dpy());
}

// With the picture it should show given, waits a while for it: a window
// manager may still be framing, raising or exposing the window when the
// program itself is idle.
void take_picture(const Desktop &d, Window w, Outcome *r, const Outcome *reference)
{
    const size_t i = r->pictures.size();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    Picture p = picture(d.dpy(), w);
    while (reference && i < reference->pictures.size() && !(p == reference->pictures[i]) &&
           std::chrono::steady_clock::now() < deadline)
        p = picture(d.dpy(), w);
    r->pictures.push_back(std::move(p));
}

// A run of the program on the desktop; on a window manager's, the bare
// server's run tells what pictures to wait for.
Outcome run(const Desktop &d, const Subject &s, const Outcome *reference = nullptr)
{
    const Technique technique = technique_of(s.name);
    if (technique == Technique::standard_map) {
        Program xstdcmap({.path = "xstdcmap", .args = {"-best"}, .display = d.name()});
        EXPECT_EQ(xstdcmap.wait_exit(), 0) << xstdcmap.err();
    }
    Program p({.path = program_path(s.name), .display = d.name(), .argv0 = s.name});
    Outcome r;
    // Without writable cells a colour-cell program ends before any window.
    const int visual_class = DefaultVisual(d.dpy(), DefaultScreen(d.dpy()))->c_class;
    if ((technique == Technique::press || technique == Technique::hold) && visual_class == TrueColor) {
        r.status = p.wait_exit();
        r.err = p.err();
        return r;
    }

    const Window w = d.wait_for_client(s.window);
    d.settle(w);
    p.settle(d.dpy());
    take_picture(d, w, &r, reference);
    p.pending_lines();
    const int failed_before = failures();
    if (technique == Technique::standard_map) {
        // Where the keyboard follows the pointer, the pointer away from it.
        move_pointer(d.input(), DisplayWidth(d.input(), 0) - 1, DisplayHeight(d.input(), 0) - 1);
        d.wait_until_idle();
        if (installed(d.dpy(), w))
            r.installed = "when its window has the focus";
    }
    switch (technique) {
    case Technique::none:
        break;
    case Technique::press:
        d.enter(w, 200, 200);
        click(d.input(), 1);
        expect_line(d, p, "red is 5000, green is 60535, blue is 3000");
        break;
    case Technique::hold:
        d.enter(w, 200, 200);
        button_down(d.input(), 1);
        expect_line(d, p, "placing overlay");
        take_picture(d, w, &r, reference);
        button_up(d.input(), 1);
        expect_line(d, p, "clearing overlay");
        break;
    case Technique::drag:
        drag(d, p, w);
        break;
    case Technique::standard_map: {
        XStandardColormap *maps = nullptr;
        int count = 0;
        EXPECT_TRUE(XGetRGBColormaps(d.dpy(), DefaultRootWindow(d.dpy()), &maps, &count,
                                     XA_RGB_BEST_MAP));
        if (count > 0) {
            EXPECT_EQ(attributes(d.dpy(), w).colormap, maps[0].colormap) << "the shared map";
        }
        XFree(maps);
        break;
    }
    }
    take_picture(d, w, &r, reference);

    d.focus(w);
    d.enter(w, 2, 2);
    if (technique == Technique::standard_map && r.installed.empty()) {
        d.wait_until_idle();
        r.installed = installed(d.dpy(), w) ? "while the pointer is inside it" : "never";
    }
    r.technique = failures() == failed_before;
    key(d.input(), XK_space);
    r.status = p.wait_exit();
    r.err = p.err();
    return r;
}

// Whether the program ends, or sleeps on with its window, once the window
// manager has done what it was asked.
bool ends(const Desktop &d, Program &p)
{
    d.wait_until_idle();
    int calm = 0;
    wait_until(
        [&] {
            XSync(d.dpy(), False);
            calm = process_idle(p.pid()) ? calm + 1 : 0;
            return !p.running() || calm == 3;
        },
        "the program neither ended nor slept");
    return !p.running();
}

// Whether a resize below the minimum size the program advertises is
// refused, as a window manager that enforces it does: "Too Small" can then
// never show.
bool minimum_enforced(const Desktop &d, Program &p, Window w)
{
    const XSizeHints hints = wm_normal_hints(d.dpy(), w);
    XResizeWindow(d.dpy(), w, unsigned(hints.min_width) / 2, unsigned(hints.min_height) / 2);
    XSync(d.dpy(), False);
    d.wait_until_idle();
    p.settle(d.dpy());
    const Geometry g = geometry(d.dpy(), w);
    return int(g.width) >= hints.min_width && int(g.height) >= hints.min_height;
}

// How a run closed from the window manager went.
struct CloseOutcome {
    Closed how = Closed::no_close;
    int status = -1;
    std::string err;
    bool enforced = false;  // the minimum size held against a resize below it
};

// The program's window closed from the window manager, as a person does.
CloseOutcome close_run(const Desktop &d, const Subject &s)
{
    Program p({.path = program_path(s.name), .display = d.name(), .argv0 = s.name});
    const Window w = d.wait_for_client(s.window);
    d.settle(w);
    p.settle(d.dpy());
    CloseOutcome r;
    r.enforced = minimum_enforced(d, p, w);
    if (d.close_window(w) == Close::requested) {
        r.how = ends(d, p) ? Closed::killed : Closed::ignored;
        if (r.how == Closed::ignored && d.confirm_close(w) && ends(d, p))
            r.how = Closed::asked_then_killed;
    }
    if (p.running()) {
        d.focus(w);
        d.enter(w, 2, 2);
        key(d.input(), XK_space);
    }
    r.status = p.wait_exit();
    r.err = p.err();
    // Killed, it hears of its lost connection from Xlib; its window
    // destroyed, it ends in silence.
    if (r.how == Closed::killed && r.status == 1 && r.err.empty())
        r.how = Closed::destroyed;
    return r;
}

// Whether standard error holds just one of Xlib's two reports of a lost
// connection, whichever the error its socket met makes it choose.
bool reports_lost_connection(const std::string &err)
{
    static const std::regex reports(
        R"(X connection to \S+ broken \(explicit kill or server shutdown\)\.\r?\n)"
        R"(|XIO:  fatal IO error \d+ \([^)]*\) on X server "\S+"\r?\n)"
        R"(      after \d+ requests \(\d+ known processed\) with \d+ events remaining\.\r?\n)");
    return std::regex_match(err, reports);
}

// What the compatibility page shows of a program in an environment.
struct Result {
    std::string program, window, technique, key, close, close_status;
    Picture picture;
};

// Each pixel of a `factor` x `factor` square's top left: a small picture.
Picture reduced(const Picture &p, int factor)
{
    Picture small{p.width / factor, p.height / factor, {}};
    for (int y = 0; y < small.height; y++)
        for (int x = 0; x < small.width; x++)
            small.pixels.push_back(p.at(x * factor, y * factor));
    return small;
}

// The environment's record for scripts/compat: a line per program and per
// note, fields separated by tabs, and a small picture of each window.
void write_record(const std::string &dir, const Environment &e, const std::vector<Result> &results,
                  const std::vector<std::string> &notes)
{
    const std::string name = desktop_name(e.kind);
    std::ofstream out(dir + "/" + name + ".txt");
    out << "screen\t" << e.depth << "-bit " << (e.default_class == DirectColor ? "DirectColor" : e.depth == 8 ? "PseudoColor" : "TrueColor") << "\n";
    for (const Result &r : results) {
        out << "program\t" << r.program << "\t" << r.window << "\t" << r.technique << "\t" << r.key << "\t"
            << r.close << "\n";
        if (r.picture.width > 0) {
            EXPECT_TRUE(write_png(reduced(r.picture, 3), dir + "/" + name + "-" + r.program + ".png"));
        }
    }
    for (const std::string &note : notes)
        out << "note\t" << note << "\n";
}

class Desktops : public ::testing::TestWithParam<Environment> {};

TEST_P(Desktops, EveryProgramShowsWhatItShowsOnABareServer)
{
    const Environment &e = GetParam();
    if (desktop_skipped(e.kind))
        GTEST_SKIP() << desktop_name(e.kind) << " skipped by VELMO_SKIP_DESKTOPS";
    Desktop desktop(e.kind, screen_of(e));
    std::vector<Result> results;
    std::string installer;
    std::optional<bool> enforced;
    for (const Subject &s : subjects) {
        SCOPED_TRACE(s.name);
        const Outcome expected = [&] {
            Desktop bare(DesktopKind::bare, screen_of(e));
            return run(bare, s);
        }();
        Outcome seen;
        try {
            seen = run(desktop, s, &expected);
        } catch (const std::exception &x) {
            FAIL() << s.name << ": " << x.what();  // a wait that timed out says no more
        }
        EXPECT_EQ(seen.status, expected.status) << seen.err;
        EXPECT_EQ(seen.err, expected.err);
        ASSERT_EQ(seen.pictures.size(), expected.pictures.size());
        bool same = seen.status == expected.status && seen.err == expected.err;
        for (size_t i = 0; i < seen.pictures.size(); i++) {
            EXPECT_TRUE(seen.pictures[i] == expected.pictures[i])
                << "picture " << i << ": " << difference(seen.pictures[i], expected.pictures[i]);
            same = same && seen.pictures[i] == expected.pictures[i];
        }
        Result r{s.name, same ? "as on a bare server" : "differs", "", "", "", "", {}};
        if (expected.pictures.empty()) {
            // A colour-cell program without writable cells, as on the bare server.
            r.window = same ? "no window (" + std::to_string(seen.status) + "), as on a bare server" : "differs";
            results.push_back(r);
            continue;
        }
        r.picture = seen.pictures.front();
        r.technique = technique_of(s.name) == Technique::none ? "-" : seen.technique ? "works" : "fails";
        EXPECT_EQ(seen.status, 1) << "a key ends it";
        r.key = seen.status == 1 ? "ends it" : "status " + std::to_string(seen.status);
        if (!seen.installed.empty())
            installer = seen.installed;
        const CloseOutcome c = close_run(desktop, s);
        EXPECT_EQ(c.how, e.close) << "the close";
        // A kill that comes while Xlib writes (a redraw as icewm's question
        // goes) ends the program by SIGPIPE, which nothing handles.
        const bool killed = c.how == Closed::killed || c.how == Closed::asked_then_killed;
        if (killed && c.status == 128 + SIGPIPE)
            r.close_status = " (SIGPIPE)";
        else
            EXPECT_EQ(c.status, 1) << "the close, and a key where it does nothing";
        if (killed && c.status == 1) {
            EXPECT_TRUE(reports_lost_connection(c.err)) << c.err;
        } else if (!killed) {
            EXPECT_EQ(c.err, "");
        }
        r.close = closed_names[int(c.how)] + r.close_status;
        enforced = enforced.value_or(true) && c.enforced;
        results.push_back(r);
    }
    if (const char *dir = getenv("VELMO_COMPAT_DIR")) {
        std::vector<std::string> notes;
        // A TrueColor colormap shows true colours whether installed or not.
        const bool needs_installing = e.depth == 8 || e.default_class == DirectColor;
        if (installer == "never" && needs_installing)
            notes.push_back("nothing installs velmo-stdmap's colormap: its window shows false colours");
        else if (!installer.empty() && installer != "never")
            notes.push_back("velmo-stdmap's colormap is installed " + installer);
        if (!desktop.keyboard_on_activation())
            notes.push_back("the keyboard follows the pointer");
        if (enforced.value_or(false))
            notes.push_back("the minimum size is enforced: \"Too Small\" never shows");
        if (e.close == Closed::destroyed)
            notes.push_back("the close destroys the window, and the program ends as after a key");
        if (e.close == Closed::asked_then_killed)
            notes.push_back("the close asks first, then kills the program");
        if (e.close == Closed::ignored)
            notes.push_back("the close rings the bell and leaves the program running");
        write_record(dir, e, results, notes);
    }
}

INSTANTIATE_TEST_SUITE_P(On, Desktops, ::testing::ValuesIn(environments),
                         [](const auto &info) { return std::string(desktop_name(info.param.kind)); });

}  // namespace
