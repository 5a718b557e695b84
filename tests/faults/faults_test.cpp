// Every program under the faults a session meets: its server dies, the
// window manager closes or kills it, its display is reached over TCP.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <poll.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/keysym.h>

#include "harness.h"
#include "programs.h"

using namespace vt;

namespace {

using Clock = std::chrono::steady_clock;

class Faults : public ::testing::TestWithParam<Subject> {
protected:
    Program start(const XServer &x, const std::string &display)
    {
        Program p({.path = program_path(GetParam().name), .display = display, .argv0 = GetParam().name});
        window = wait_for_window(x.dpy(), GetParam().window);
        p.settle(x.dpy());
        return p;
    }
    Program start(const XServer &x) { return start(x, x.name()); }

    Window window = None;
};

// All the program writes on standard error: Xlib's default I/O error
// handler's message, for a connection the server closed (a broken pipe) or
// one a read found gone.
bool lost_connection_message(const std::string &err, const std::string &display)
{
    return err == "X connection to " + display + " broken (explicit kill or server shutdown).\r\n" ||
           (err.starts_with("XIO:  fatal IO error") && split_lines(err).size() == 2);
}

TEST_P(Faults, ServerKilledEndsTheProgramPromptly)
{
    XServer x;
    Program p = start(x);
    const std::string display = x.name();
    // From the kill: kill_server also closes the test's connection first
    // and reaps the server, so the figure is an upper bound.
    const auto killed = Clock::now();
    x.kill_server();
    const int status = p.wait_exit();
    const auto ms = std::chrono::duration<double, std::milli>(Clock::now() - killed).count();
    // Xlib's default I/O error handler exits with 1: no signal, no core.
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(lost_connection_message(p.err(), display)) << p.err();
    RecordProperty("ms_from_kill_to_end", std::to_string(ms));
    printf("%s ended %.2f ms after its server was killed\n", GetParam().name, ms);
}

// twm with key bindings for its close (f.delete) and kill (f.destroy) on
// the window under the pointer.
struct Twm {
    explicit Twm(const XServer &x)
    {
        char dir[] = "/tmp/velmo-faults-XXXXXX";
        if (!mkdtemp(dir))
            throw std::runtime_error("mkdtemp failed");
        rc_dir = dir;
        std::ofstream(rc_dir + "/twmrc") << "RandomPlacement\nNoGrabServer\n"
                                            "\"F1\" = : window : f.delete\n"
                                            "\"F2\" = : window : f.destroy\n";
        twm.emplace(Launch{.path = "twm",
                           .args = {"-display", x.name(), "-f", rc_dir + "/twmrc"},
                           .display = x.name(),
                           .env = {"LC_ALL=C"}});
        const auto deadline = Clock::now() + default_timeout;
        for (XWindowAttributes a{}; !(a.all_event_masks & SubstructureRedirectMask);) {
            if (Clock::now() > deadline)
                throw std::runtime_error("twm did not take the screen");
            XGetWindowAttributes(x.dpy(), x.root(), &a);
        }
    }
    ~Twm()
    {
        twm.reset();
        unlink((rc_dir + "/twmrc").c_str());
        rmdir(rc_dir.c_str());
    }
    std::string rc_dir;
    std::optional<Program> twm;
};

// Waits for the keyboard bell to ring on the display.
bool bell_rings(Display *dpy, int xkb_event, Duration timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        while (XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
            if (e.type == xkb_event && reinterpret_cast<XkbEvent &>(e).any.xkb_type == XkbBellNotify)
                return true;
        }
        const auto left = std::chrono::duration_cast<Duration>(deadline - Clock::now());
        if (left <= Duration(0))
            return false;
        pollfd p{ConnectionNumber(dpy), POLLIN, 0};
        poll(&p, 1, int(left.count()));
    }
}

TEST_P(Faults, WindowManagerCloseRingsTheBellAndItsKillEndsTheProgram)
{
    XServer x;
    int xkb_event, opcode, error, major = XkbMajorVersion, minor = XkbMinorVersion;
    ASSERT_TRUE(XkbQueryExtension(x.dpy(), &opcode, &xkb_event, &error, &major, &minor));
    XkbSelectEvents(x.dpy(), XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask);
    Twm twm(x);
    Program p = start(x);

    // The program takes no part in WM_DELETE_WINDOW, so twm's close only
    // rings the bell, and the key stays twm's: the program goes on.
    move_into(x.dpy(), window, 2, 2);
    key(x.dpy(), XK_F1);
    EXPECT_TRUE(bell_rings(x.dpy(), xkb_event, default_timeout));
    p.settle(x.dpy());
    EXPECT_TRUE(p.running());
    EXPECT_EQ(find_window(x.dpy(), GetParam().window), window);

    // Its kill closes the program's connection (XKillClient).
    key(x.dpy(), XK_F2);
    EXPECT_EQ(p.wait_exit(), 1);
    EXPECT_TRUE(lost_connection_message(p.err(), x.name())) << p.err();
    EXPECT_TRUE(twm.twm->running()) << "twm itself survives";
}

// What a window manager's kill does, asked by any client.
TEST_P(Faults, KillClientEndsTheProgram)
{
    XServer x;
    Program p = start(x);
    XKillClient(x.dpy(), window);
    XSync(x.dpy(), False);
    EXPECT_EQ(p.wait_exit(), 1);
    EXPECT_TRUE(lost_connection_message(p.err(), x.name())) << p.err();
}

// RGB_BEST_MAP with one record asking for a colormap of the default visual:
// velmo-stdmap makes and publishes one, and every end of it as by a key must
// put the property back. The others never touch it.
std::vector<long> best_map_to_create(const XServer &x)
{
    std::vector<long> items = {0, 3, 1, 3, 4, 3, 16, 0, 0, 0};
    items[8] = long(XVisualIDFromVisual(DefaultVisual(x.dpy(), 0)));
    XChangeProperty(x.dpy(), x.root(), XA_RGB_BEST_MAP, XA_RGB_COLOR_MAP, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(items.data()), int(items.size()));
    XSync(x.dpy(), False);
    return items;
}

std::vector<long> best_map(const XServer &x)
{
    Atom type;
    int format;
    unsigned long n = 0, after;
    unsigned char *data = nullptr;
    XGetWindowProperty(x.dpy(), x.root(), XA_RGB_BEST_MAP, 0, 1024, False, XA_RGB_COLOR_MAP, &type,
                       &format, &n, &after, &data);
    std::vector<long> items(reinterpret_cast<long *>(data), reinterpret_cast<long *>(data) + n);
    XFree(data);
    return items;
}

// The next top-level window mapped, as a client selecting the root's
// substructure hears of it.
Window next_mapped(Display *dpy)
{
    const auto deadline = Clock::now() + default_timeout;
    for (;;) {
        while (XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
            if (e.type == MapNotify)
                return e.xmap.window;
        }
        if (Clock::now() > deadline)
            return None;
        pollfd p{ConnectionNumber(dpy), POLLIN, 0};
        poll(&p, 1, 100);
    }
}

// Another client destroys the window (a tool's close, a window manager that
// destroys where others kill) at any moment: while the program sleeps, right
// behind an exposure that makes it draw into the window that is gone, or as
// soon as it is mapped. The program ends as on a key: the same shutdown,
// status 1, no X error on standard error, RGB_BEST_MAP put back.
TEST_P(Faults, DestroyedWindowEndsTheProgramAsAKeyDoes)
{
    enum class End { key, destroy, expose_then_destroy, destroy_at_map };
    // The requests from the font's unloading on, as xtrace records them.
    auto shutdown = [&](End end) {
        XServer x;
        const std::vector<long> before = best_map_to_create(x);
        Recorder rec(x);
        std::optional<Program> p;
        if (end == End::destroy_at_map) {
            XSelectInput(x.dpy(), x.root(), SubstructureNotifyMask);
            p.emplace(Launch{.path = program_path(GetParam().name), .display = rec.name(),
                             .argv0 = GetParam().name});
            const Window mapped = next_mapped(x.dpy());
            EXPECT_NE(mapped, None) << p->report();
            XDestroyWindow(x.dpy(), mapped);
            XSync(x.dpy(), False);
        } else {
            p.emplace(start(x, rec.name()));
        }
        switch (end) {
        case End::key:
            move_into(x.dpy(), window, 2, 2);
            key(x.dpy(), XK_space);
            break;
        case End::destroy:
            XDestroyWindow(x.dpy(), window);
            XSync(x.dpy(), False);
            break;
        case End::expose_then_destroy:
            XClearArea(x.dpy(), window, 0, 0, 0, 0, True);
            XDestroyWindow(x.dpy(), window);
            XSync(x.dpy(), False);
            break;
        case End::destroy_at_map:
            break;
        }
        EXPECT_EQ(p->wait_exit(), 1);
        EXPECT_EQ(p->err(), "");
        EXPECT_EQ(best_map(x), before);
        rec.settle();
        std::vector<std::string> names;
        for (const Request &r : rec.requests())
            if (!names.empty() || r.name == "CloseFont")
                names.push_back(r.name);
        return names;
    };
    const auto on_key = shutdown(End::key);
    EXPECT_FALSE(on_key.empty());
    const struct {
        End end;
        const char *what;
    } cases[] = {{End::destroy, "destroyed while it sleeps"},
                 {End::expose_then_destroy, "cleared with exposures and destroyed in one flush"},
                 {End::destroy_at_map, "destroyed as soon as it is mapped"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(shutdown(c.end), on_key);
    }
}

// Destroyed before the program selects its input, the window sends no
// DestroyNotify: the program must not wait for one. The failed selection
// gets Xlib's report, which ends it.
TEST_P(Faults, AWindowDestroyedBeforeItIsWatchedGetsXlibsReportNotAHang)
{
    XServer x;
    const char *asan = getenv("ASAN_OPTIONS");  // its runtime would insist on coming first
    Program p({.path = program_path(GetParam().name), .display = x.name(), .argv0 = GetParam().name,
               .env = {"LD_PRELOAD=" DESTROY_BEFORE_SELECT,
                       std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"}});
    EXPECT_EQ(p.wait_exit(), 1);
    EXPECT_TRUE(p.err().starts_with("X Error of failed request:  BadWindow")) << p.err();
}

// Errors about anything but its own windows keep Xlib's default report: a
// peer unloads the program's font behind its back, and the unloading at
// the end fails.
TEST_P(Faults, AnXErrorNotAboutItsWindowsGetsXlibsReport)
{
    XServer x;
    Recorder rec(x);
    Program p = start(x, rec.name());
    rec.settle();
    Font font = None;
    for (const Request &r : rec.requests())
        if (r.name == "OpenFont")
            sscanf(r.fields.c_str() + r.fields.find("fid=") + 4, "%lx", &font);
    ASSERT_NE(font, None);
    XUnloadFont(x.dpy(), font);
    XSync(x.dpy(), False);
    move_into(x.dpy(), window, 2, 2);
    key(x.dpy(), XK_space);
    EXPECT_EQ(p.wait_exit(), 1);
    EXPECT_TRUE(p.err().starts_with("X Error of failed request:  BadFont")) << p.err();
}

// Two fresh servers alike, one reached over TCP: a first run may leave
// something on its server (velmo-stdmap publishes a colormap).
TEST_P(Faults, TcpDisplayWorksAsTheLocalOne)
{
    auto run = [&](bool tcp) {
        XServer x({.tcp = tcp});
        const std::string display = tcp ? "127.0.0.1" + x.name() : x.name();
        Program p = start(x, display);
        const Image image = get_image(x.dpy(), window);
        const Geometry g = geometry(x.dpy(), window);
        move_into(x.dpy(), window, 2, 2);
        key(x.dpy(), XK_space);
        EXPECT_EQ(p.wait_exit(), 1) << display;
        EXPECT_EQ(p.err(), "") << display;
        return std::tuple{image, g.x, g.y, g.width, g.height, p.out()};
    };
    EXPECT_TRUE(run(false) == run(true));
}

INSTANTIATE_TEST_SUITE_P(Every, Faults, ::testing::ValuesIn(subjects),
                         [](const auto &info) { return subject_name(info.param); });

}  // namespace
