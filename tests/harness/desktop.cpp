#include "desktop.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <algorithm>
#include <unistd.h>

namespace vt {

namespace {

using Clock = std::chrono::steady_clock;

// A window manager or nested server on a loaded machine takes seconds.
constexpr Duration start_timeout = 30s;
constexpr unsigned outside_strip = 16;  // pixels of the outer screen beside weston's window

struct Kind {
    DesktopKind kind;
    const char *name;
};
constexpr Kind kinds[] = {
    {DesktopKind::bare, "bare"},
    {DesktopKind::xephyr, "xephyr"},
    {DesktopKind::twm, "twm"},
    {DesktopKind::openbox, "openbox"},
    {DesktopKind::kwin_x11, "kwin_x11"},
    {DesktopKind::mutter, "mutter"},
    {DesktopKind::weston, "weston"},
    {DesktopKind::xfwm4, "xfwm4"},
    {DesktopKind::fluxbox, "fluxbox"},
    {DesktopKind::icewm, "icewm"},
    {DesktopKind::i3, "i3"},
    {DesktopKind::mutter_wayland, "mutter_wayland"},
    {DesktopKind::kwin_wayland, "kwin_wayland"},
};

std::string find_in_path(const std::string &program)
{
    std::istringstream dirs(getenv("PATH") ? getenv("PATH") : "/usr/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (access((dir + "/" + program).c_str(), X_OK) == 0)
            return dir + "/" + program;
    throw std::runtime_error(program + " is not installed");
}

std::string screen_spec(const ServerOptions &s)
{
    return std::to_string(s.width) + "x" + std::to_string(s.height) + "x" + std::to_string(s.depth);
}

std::string read_text(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string tail(const std::string &path)
{
    const std::string text = read_text(path);
    return text.size() > 3000 ? text.substr(text.size() - 3000) : text;
}

bool alive(pid_t pid) { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }

// The processes of a process group: a window manager, its session bus, the
// Xwayland of a compositor.
std::vector<pid_t> group_members(pid_t group)
{
    std::vector<pid_t> members;
    if (group <= 0)
        return members;
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // pid (comm) state ppid pgrp ...
        const std::string stat = read_text(entry.path() / "stat");
        const size_t paren = stat.rfind(')');
        if (paren == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(paren + 2));
        char state;
        pid_t parent, pgrp;
        if (fields >> state >> parent >> pgrp && pgrp == group && state != 'Z')
            members.push_back(std::stoi(name));
    }
    return members;
}

std::vector<unsigned long> property(Display *dpy, Window w, const char *name)
{
    Atom type;
    int format;
    unsigned long n = 0, after;
    unsigned char *data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, name, False), 0, 4096, False, AnyPropertyType,
                           &type, &format, &n, &after, &data) == Success &&
        data && format == 32)
        values.assign(reinterpret_cast<unsigned long *>(data), reinterpret_cast<unsigned long *>(data) + n);
    if (data)
        XFree(data);
    return values;
}

Window input_focus(Display *dpy)
{
    Window focused;
    int revert;
    XGetInputFocus(dpy, &focused, &revert);
    return focused;
}

std::vector<Window> children_of(Display *dpy, Window w)
{
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    std::vector<Window> list;
    if (XQueryTree(dpy, w, &root, &parent, &children, &n) && children)
        list.assign(children, children + n);
    if (children)
        XFree(children);
    return list;
}

bool has(const std::vector<unsigned long> &atoms, Display *dpy, const char *name)
{
    return std::ranges::find(atoms, XInternAtom(dpy, name, False)) != atoms.end();
}

// Whether a window holds one of `clients`, the windows with WM_STATE that
// the window manager lists among its clients where it keeps such a list:
// icewm's task bar is a client of its own, kept above the others and listed
// nowhere.
bool holds_client(Display *dpy, Window w, const std::vector<unsigned long> &clients)
{
    if (!property(dpy, w, "WM_STATE").empty())
        return clients.empty() || std::ranges::find(clients, w) != clients.end();
    return std::ranges::any_of(children_of(dpy, w), [&](Window c) { return holds_client(dpy, c, clients); });
}

// The client's ancestor that is a child of the root: its frame, or itself.
Window frame_of(Display *dpy, Window client)
{
    for (Window w = client;;) {
        Window root, parent, *children = nullptr;
        unsigned n;
        if (!XQueryTree(dpy, w, &root, &parent, &children, &n))
            return None;
        if (children)
            XFree(children);
        if (parent == root)
            return w;
        w = parent;
    }
}

// Whether no other client's window lies above the client's frame, in the
// stacking order the server keeps (not every window manager keeps
// _NET_CLIENT_LIST_STACKING: xfwm4 names it and never sets it).
bool on_top(Display *dpy, Window client)
{
    const Window root = DefaultRootWindow(dpy);
    const Window frame = frame_of(dpy, client);
    const auto clients = property(dpy, root, "_NET_CLIENT_LIST");
    const std::vector<Window> stack = children_of(dpy, root);
    for (auto w = stack.rbegin(); w != stack.rend() && *w != frame; ++w) {
        XWindowAttributes a;
        if (XGetWindowAttributes(dpy, *w, &a) && a.map_state == IsViewable && holds_client(dpy, *w, clients))
            return false;
    }
    return true;
}

// Whether the screen holds the client window's own pixels where the window
// is. A compositor that animates a map shows it elsewhere until it is done:
// mutter scales it up from half its size, and a press near its corner then
// meets no window, so mutter keeps the pointer frozen.
bool shown(Display *dpy, Window client)
{
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, client, &a) || a.map_state != IsViewable)
        return false;
    if (a.depth != DefaultDepthOfScreen(a.screen))
        return true;  // no pixels of the screen's to compare with
    int x, y;
    Window child;
    XTranslateCoordinates(dpy, client, a.root, 0, 0, &x, &y, &child);
    const int left = std::max(x, 0), top = std::max(y, 0);
    const int right = std::min(x + a.width, WidthOfScreen(a.screen));
    const int bottom = std::min(y + a.height, HeightOfScreen(a.screen));
    if (right <= left || bottom <= top)
        return true;
    const unsigned w = unsigned(right - left), h = unsigned(bottom - top);
    return get_image(dpy, a.root, left, top, w, h).pixels ==
           get_image(dpy, client, left - x, top - y, w, h).pixels;
}

// Waiting for input, or, as dbus-run-session does, for a child, or asleep
// for good, as the command that reported Xwayland's display.
bool idle(pid_t pid)
{
    static constexpr long waits[] = {
        SYS_wait4, SYS_waitid, SYS_clock_nanosleep,
#ifdef SYS_pause
        SYS_pause,
#endif
    };
    return process_idle(pid) || std::ranges::find(waits, blocked_call(pid)) != std::end(waits);
}

// What a task bar sends when a person clicks a window's entry; source 2 is
// a pager's, which every window manager obeys.
void request_activation(Display *dpy, Window client)
{
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = client;
    e.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(dpy, False);
}

// Ends a process group of ours: politely, so that weston takes Xwayland
// with it and dbus-run-session its bus, then for certain.
void end_group(pid_t &pid)
{
    if (pid <= 0)
        return;
    kill(-pid, SIGTERM);
    const auto deadline = Clock::now() + 5s;
    while (waitpid(pid, nullptr, WNOHANG) == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, WNOHANG);
    pid = -1;
}

}  // namespace

const char *desktop_name(DesktopKind kind)
{
    for (const Kind &k : kinds)
        if (k.kind == kind)
            return k.name;
    return "?";
}

bool desktop_skipped(DesktopKind kind)
{
    const char *list = getenv("VELMO_SKIP_DESKTOPS");
    if (!list)
        return false;
    std::istringstream words(list);
    for (std::string word; words >> word;)
        if (word == desktop_name(kind))
            return true;
    return false;
}

Desktop::Desktop(DesktopKind kind, ServerOptions screen) : kind_(kind)
{
    char dir[] = "/tmp/velmo-desktop-XXXXXX";
    if (!mkdtemp(dir))
        throw std::runtime_error("mkdtemp failed");
    dir_ = dir;
    log_ = dir_ + "/log";
    // Settings, caches and sockets of the window managers stay in here.
    std::vector<std::string> home = {"HOME=" + dir_,           "XDG_CONFIG_HOME=" + dir_,
                                     "XDG_CACHE_HOME=" + dir_, "XDG_DATA_HOME=" + dir_,
                                     "XDG_RUNTIME_DIR=" + dir_, "LC_ALL=C", "NO_AT_BRIDGE=1"};
    const std::string width = std::to_string(screen.width), height = std::to_string(screen.height);
    // A compositor's Xwayland names its display to a command it starts,
    // which lets our user's other clients in as a session's would be.
    // It leaves the compositor's process group (kwin_wayland and mutter
    // start their commands in a session of their own), so it tells its pid.
    const std::string report_display = "xhost +si:localuser:$(id -un) >/dev/null; echo $$ >" + dir_ +
                                       "/reporter; echo \"$DISPLAY\" >" + dir_ + "/display; exec sleep infinity";
    switch (kind) {
    case DesktopKind::bare:
        outer_.emplace(screen);
        break;
    case DesktopKind::twm:
        outer_.emplace(screen);
        // Interactive placement would grab the server and freeze every
        // client. Its close, f.delete, is on no button by default: the third
        // on the title bar gives it, where the client sees no press.
        std::ofstream(dir_ + "/twmrc") << "RandomPlacement\nNoGrabServer\n"
                                          "Button3 = : title : f.delete\n";
        start({"twm", "-f", dir_ + "/twmrc"}, home, &wm_pid_);
        break;
    case DesktopKind::openbox:
        outer_.emplace(screen);
        start({"openbox"}, home, &wm_pid_);
        break;
    case DesktopKind::kwin_x11:
        outer_.emplace(screen);
        // Without compositing, which would draw through GL in software.
        home.push_back("KWIN_COMPOSE=N");
        start({"dbus-run-session", "kwin_x11"}, home, &wm_pid_);
        break;
    case DesktopKind::mutter:
        outer_.emplace(screen);
        start({"dbus-run-session", "mutter", "--x11", "--replace"}, home, &wm_pid_);
        break;
    case DesktopKind::xfwm4:
        outer_.emplace(screen);
        start({"dbus-run-session", "xfwm4", "--compositor=off", "--sm-client-disable"}, home, &wm_pid_);
        break;
    case DesktopKind::fluxbox:
        outer_.emplace(screen);
        start({"fluxbox"}, home, &wm_pid_);
        break;
    case DesktopKind::icewm:
        outer_.emplace(screen);
        start({"icewm"}, home, &wm_pid_);
        break;
    case DesktopKind::i3:
        outer_.emplace(screen);
        // A configuration of its own, or its first start asks for one and
        // takes the keyboard; windows float at the size they ask for, as
        // on a bare server, instead of filling a tile.
        std::ofstream(dir_ + "/i3config") << "# i3 config file (v4)\nfont fixed\n"
                                             "for_window [all] floating enable\n";
        start({"i3", "-c", dir_ + "/i3config"}, home, &wm_pid_);
        break;
    case DesktopKind::xephyr: {
        outer_.emplace(ServerOptions{.width = screen.width, .height = screen.height, .depth = 24});
        int fds[2];
        if (pipe(fds) != 0)
            throw std::runtime_error("pipe failed");
        std::vector<std::string> argv = {"Xephyr", "-displayfd", std::to_string(fds[1]),
                                         "-screen", screen_spec(screen), "-nolisten", "tcp",
                                         "-noreset", "-dumbSched"};
        if (screen.default_class >= 0)
            argv.insert(argv.end(), {"-cc", std::to_string(screen.default_class)});
        start(argv, {}, &nested_pid_, fds[1]);
        close(fds[1]);
        name_ = ":" + read_display_number(fds[0], "Xephyr");
        break;
    }
    case DesktopKind::weston: {
        // A strip right of weston's window, where the pointer can leave it.
        outer_.emplace(ServerOptions{.width = screen.width + outside_strip, .height = screen.height,
                                     .depth = 24});
        // No panel: the whole output is the X screen, at the origin of
        // weston's window, so Xwayland's root coordinates are the Xvfb's.
        std::ofstream(dir_ + "/weston.ini") << "[core]\nxwayland=true\nidle-time=0\n"
                                               "[shell]\npanel-position=none\n";
        start({"weston", "--backend=x11-backend.so", "--use-pixman", "--width=" + width,
               "--height=" + height, "-c", dir_ + "/weston.ini", "--socket=velmo-weston",
               "--log=" + dir_ + "/weston.log"},
              home, &nested_pid_);
        name_ = xwayland_display();
        break;
    }
    case DesktopKind::mutter_wayland:
        // GNOME's session without a screen: a virtual monitor, Xwayland for
        // X clients, and input through Xwayland's XTest.
        start({"dbus-run-session", "mutter", "--wayland", "--headless", "--virtual-monitor",
               width + "x" + height, "--wayland-display=velmo-mutter", "--", "sh", "-c", report_display},
              home, &nested_pid_);
        name_ = reported_display("mutter");
        break;
    case DesktopKind::kwin_wayland: {
        // KDE's, likewise. kwin_wayland carries a file capability that a
        // container's bounding set may lack, and exec then fails; a copy
        // has none.
        const std::string copy = dir_ + "/kwin_wayland";
        std::filesystem::copy_file(find_in_path("kwin_wayland"), copy);
        start({"dbus-run-session", copy, "--virtual", "--xwayland", "--width", width, "--height", height,
               "--socket", "velmo-kwin", "sh -c '" + report_display + "'"},
              home, &nested_pid_);
        name_ = reported_display("kwin_wayland");
        break;
    }
    }

    if (name_.empty()) {
        name_ = outer_->name();
        dpy_ = outer_->dpy();
    } else {
        // The first connection starts Xwayland; the nested server listens already.
        nested_dpy_ = dpy_ = XOpenDisplay(name_.c_str());
        if (!dpy_)
            fail_with_log("cannot connect to " + name_);
        XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureNotifyMask);
        XSync(dpy_, False);
    }
    if (wm_pid_ > 0)
        wait_for_window_manager(desktop_name(kind), wm_pid_);
    else if (kind != DesktopKind::xephyr && nested_pid_ > 0)
        wait_for_window_manager(std::string(desktop_name(kind)) + "'s X window manager", nested_pid_);
    // The hints it keeps come a moment after the screen; all but twm keep some.
    if (managed() && kind != DesktopKind::twm)
        wait_until([&] { return !property(dpy_, DefaultRootWindow(dpy_), "_NET_SUPPORTED").empty(); },
                   std::string(desktop_name(kind)) + " never said which hints it keeps");
}

Desktop::~Desktop() { end(); }

void Desktop::end()
{
    if (nested_dpy_)
        XCloseDisplay(nested_dpy_);
    nested_dpy_ = dpy_ = nullptr;
    end_group(wm_pid_);
    end_group(nested_pid_);
    if (const std::string reporter = read_text(dir_ + "/reporter"); !reporter.empty())
        kill(pid_t(std::stoi(reporter)), SIGKILL);
    outer_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

bool Desktop::shown_by_compositor() const
{
    return kind_ == DesktopKind::weston || kind_ == DesktopKind::mutter_wayland ||
           kind_ == DesktopKind::kwin_wayland;
}

Display *Desktop::input() const
{
    return kind_ == DesktopKind::weston ? outer_->dpy() : dpy_;
}

void Desktop::enter(Window window, int x, int y) const
{
    // weston and Xwayland lose a press that follows the pointer's jump into
    // a window; a real mouse always moves inside it first.
    const unsigned width = attributes(dpy_, window).width;
    move_into(window, unsigned(x) + 1 < width ? x + 1 : x - 1, y);
    move_into(window, x, y);
    wait_until([&] { return pointer_in(window) == std::pair{x, y}; },
               std::string(desktop_name(kind_)) + ": the pointer never reached the window");
    // What the window manager does as the pointer crosses into its frame
    // and the window is done before a press.
    wait_until_idle();
}

std::pair<int, int> Desktop::pointer_in(Window window) const
{
    Window root, child;
    int rx, ry, wx, wy;
    unsigned mask;
    XQueryPointer(dpy_, window, &root, &child, &rx, &ry, &wx, &wy, &mask);
    return {wx, wy};
}

void Desktop::move_into(Window window, int x, int y) const
{
    const auto target = [&] {
        int rx, ry;
        Window child;
        XTranslateCoordinates(dpy_, window, DefaultRootWindow(dpy_), x, y, &rx, &ry, &child);
        return std::pair{rx, ry};
    };
    auto [rx, ry] = target();
    move_pointer(input(), rx, ry);
    if (kind_ != DesktopKind::weston)
        return;
    // weston places a window a while after Xwayland has it mapped, and
    // Xwayland hears of the pointer only over a surface weston shows: follow
    // the window until Xwayland has the pointer there. One weston has not
    // shown yet gets a nudge once it has.
    const auto deadline = Clock::now() + default_timeout;
    for (auto nudge = Clock::now() + 500ms;; std::this_thread::sleep_for(2ms)) {
        Window root, child;
        int px, py, wx, wy;
        unsigned mask;
        XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root, &child, &px, &py, &wx, &wy, &mask);
        if (std::pair{px, py} == std::pair{rx, ry})
            return;
        if (Clock::now() > deadline)
            throw std::runtime_error("Xwayland never saw the pointer at " + std::to_string(rx) +
                                     "," + std::to_string(ry) + " (it is at " + std::to_string(px) + "," + std::to_string(py) + ")");
        const auto now = target();
        if (now != std::pair{rx, ry} || Clock::now() > nudge) {
            // weston may not have taken the pointer's entry into its
            // window: leave it and come back.
            if (now == std::pair{rx, ry})
                move_pointer(input(), int(DisplayWidth(dpy_, DefaultScreen(dpy_))) + outside_strip / 2, ry);
            std::tie(rx, ry) = now;
            move_pointer(input(), rx, ry);
            nudge = Clock::now() + 500ms;
        }
    }
}

bool Desktop::managed() const
{
    return kind_ != DesktopKind::bare && kind_ != DesktopKind::xephyr;
}

// Whether the window manager says, in _NET_SUPPORTED, that it keeps a hint.
bool Desktop::reports(const char *hint) const
{
    const auto supported = property(dpy_, DefaultRootWindow(dpy_), "_NET_SUPPORTED");
    return has(supported, dpy_, hint);
}

Window Desktop::wait_for_client(std::string_view wm_name) const
{
    Window client;
    try {
        client = wait_for_window(dpy_, wm_name);
    } catch (const std::exception &x) {
        // A window manager that died with the map request never maps it.
        if (!managed())
            throw;
        const pid_t pid = wm_pid_ > 0 ? wm_pid_ : nested_pid_;
        throw std::runtime_error(std::string(x.what()) + "\n" + desktop_name(kind_) +
                                 (alive(pid) ? " is running" : " has exited") + "; its output:\n" +
                                 tail(log_));
    }
    if (!managed())
        return client;
    // A frame that carries the client's name (mutter 48's) may show before
    // the client inside it.
    wait_until(
        [&] {
            client = find_window(dpy_, wm_name);
            return client && !property(dpy_, client, "WM_STATE").empty();
        },
        std::string(desktop_name(kind_)) + " never managed a window named " + std::string(wm_name));
    return client;
}

void Desktop::settle(Window client) const
{
    if (!managed())
        return;
    const std::string who = desktop_name(kind_);
    if (reports("_NET_ACTIVE_WINDOW"))
        focus(client);
    wait_until([&] { return on_top(dpy_, client); }, who + " never put the window on top");
    // Xwayland's screen is not what a person sees; the compositor's is.
    if (!shown_by_compositor())
        wait_until(dpy_, [&] { return shown(dpy_, client); }, who + " never showed the window as it is");
    wait_until_idle();
}

void Desktop::focus(Window client) const
{
    // twm, and a server without a window manager, give the keyboard to
    // the window under the pointer.
    if (!reports("_NET_ACTIVE_WINDOW"))
        return;
    request_activation(dpy_, client);
    const std::string who = desktop_name(kind_);
    wait_until(
        [&] {
            const auto active = property(dpy_, DefaultRootWindow(dpy_), "_NET_ACTIVE_WINDOW");
            return !active.empty() && active[0] == client && input_focus(dpy_) == client;
        },
        who + " never gave the window the keyboard");
}

// The window inside the client's frame that `is_it` picks.
Window frame_part(Display *dpy, Window client, const std::function<bool(Window)> &is_it)
{
    const Window frame = frame_of(dpy, client);
    std::vector<Window> todo = children_of(dpy, frame);
    while (!todo.empty()) {
        const Window w = todo.back();
        todo.pop_back();
        if (w != client && is_it(w))
            return w;
        if (w != client)
            for (Window c : children_of(dpy, w))
                todo.push_back(c);
    }
    return None;
}

Close Desktop::close_window(Window client) const
{
    if (kind_ == DesktopKind::twm || kind_ == DesktopKind::icewm) {
        // The title bar's close: twm's f.delete on its title bar (see its
        // configuration), icewm's button; neither lets the client see the press.
        const bool twm = kind_ == DesktopKind::twm;
        const int client_y = geometry(dpy_, client).y;
        const Window part = frame_part(dpy_, client, [&](Window w) {
            return twm ? geometry(dpy_, w).y < client_y : wm_name(dpy_, w) == "Close";
        });
        if (!part)
            throw std::runtime_error(std::string(desktop_name(kind_)) + "'s frame has no close");
        const Geometry g = geometry(dpy_, part);
        enter(part, int(g.width / 2), int(g.height / 2));
        click(input(), twm ? 3 : 1);
        return Close::requested;
    }
    if (!reports("_NET_CLOSE_WINDOW"))
        return Close::none;
    // What a task bar's close sends; the title bar's does the same.
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = client;
    e.xclient.message_type = XInternAtom(dpy_, "_NET_CLOSE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = CurrentTime;
    e.xclient.data.l[1] = 2;
    XSendEvent(dpy_, DefaultRootWindow(dpy_), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(dpy_, False);
    return Close::requested;
}

bool Desktop::confirm_close(Window client) const
{
    // icewm's question, "Kill Client: ...", is a dialog of its own that
    // takes the keyboard, with its OK button left of Cancel.
    const Window question = input_focus(dpy_);
    if (kind_ != DesktopKind::icewm || question == client || property(dpy_, question, "WM_STATE").empty())
        return false;
    std::vector<Window> buttons = children_of(dpy_, question);
    std::erase_if(buttons, [&](Window b) { return geometry(dpy_, b).height > 40; });
    if (buttons.empty())
        return false;
    const Window ok = *std::ranges::min_element(buttons, {}, [&](Window b) { return geometry(dpy_, b).x; });
    const Geometry g = geometry(dpy_, ok);
    enter(ok, int(g.width / 2), int(g.height / 2));
    click(input(), 1);
    return true;
}

// Every process of the window manager or compositor sleeps waiting for
// input, with our round trips between the readings, so nothing it was
// told is still on its way to the server.
void Desktop::wait_until_idle() const
{
    std::vector<pid_t> pids = group_members(wm_pid_), nested = group_members(nested_pid_);
    pids.insert(pids.end(), nested.begin(), nested.end());
    const auto deadline = Clock::now() + default_timeout;
    for (int calm = 0; calm < 3; std::this_thread::sleep_for(1ms)) {
        XSync(dpy_, False);
        if (outer_ && outer_->dpy() != dpy_)
            XSync(outer_->dpy(), False);
        const auto busy = std::ranges::find_if(pids, [](pid_t pid) { return !idle(pid); });
        calm = busy == pids.end() ? calm + 1 : 0;
        if (busy != pids.end() && Clock::now() > deadline)
            throw std::runtime_error(std::string(desktop_name(kind_)) + " never became idle: " +
                                     read_text("/proc/" + std::to_string(*busy) + "/comm") +
                                     " is in system call " + std::to_string(blocked_call(*busy)));
    }
}

// In a process group of its own, so that its children end with it; output
// to the log, environment added to ours, and DISPLAY the outer server's.
void Desktop::start(std::vector<std::string> argv, const std::vector<std::string> &env, pid_t *pid,
                    int keep_fd)
{
    const int log = open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    std::vector<char *> args;
    for (auto &a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    // A compositor without an X server beneath it must not take one.
    const std::string display = outer_ ? outer_->name() : "";
    *pid = fork();
    if (*pid < 0)
        throw std::runtime_error("fork failed");
    if (*pid == 0) {
        setpgid(0, 0);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(log, 1);
        dup2(log, 2);
        for (int fd = 3; fd < 1024; fd++)
            if (fd != keep_fd)
                close(fd);
        if (display.empty())
            unsetenv("DISPLAY");
        else
            setenv("DISPLAY", display.c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        for (const auto &e : env)
            putenv(strdup(e.c_str()));
        execvp(args[0], args.data());
        fprintf(stderr, "cannot run %s: %s\n", args[0], strerror(errno));
        _exit(127);
    }
    setpgid(*pid, *pid);
    close(log);
}

std::string Desktop::read_display_number(int fd, const std::string &what)
{
    std::string number;
    char c;
    pollfd p{fd, POLLIN, 0};
    const auto deadline = Clock::now() + start_timeout;
    while (Clock::now() < deadline &&
           poll(&p, 1, int(std::chrono::duration_cast<Duration>(deadline - Clock::now()).count())) > 0 &&
           read(fd, &c, 1) == 1 && c != '\n')
        number += c;
    close(fd);
    if (number.empty())
        fail_with_log(what + " did not start");
    return number;
}

// weston names Xwayland's display in its log once it listens for X clients.
std::string Desktop::xwayland_display()
{
    const std::string log = dir_ + "/weston.log", said = "xserver listening on display ";
    const auto deadline = Clock::now() + start_timeout;
    for (;;) {
        const std::string text = read_text(log);
        if (const size_t at = text.find(said); at != std::string::npos)
            return text.substr(at + said.size(), text.find('\n', at) - at - said.size());
        if (!alive(nested_pid_) || Clock::now() > deadline)
            fail_with_log("weston did not start Xwayland:\n" + tail(log));
        std::this_thread::sleep_for(20ms);
    }
}

std::string Desktop::reported_display(const std::string &what)
{
    const std::string path = dir_ + "/display";
    const auto deadline = Clock::now() + start_timeout;
    for (;;) {
        const std::string text = read_text(path);
        if (text.ends_with('\n'))
            return text.substr(0, text.size() - 1);
        if (!alive(nested_pid_) || Clock::now() > deadline)
            fail_with_log(what + " did not start Xwayland");
        std::this_thread::sleep_for(20ms);
    }
}

// A window manager has the screen once it redirects the root's children.
void Desktop::wait_for_window_manager(const std::string &what, pid_t pid)
{
    const auto deadline = Clock::now() + start_timeout;
    for (;;) {
        XWindowAttributes a;
        XGetWindowAttributes(dpy_, DefaultRootWindow(dpy_), &a);
        if (a.all_event_masks & SubstructureRedirectMask)
            return;
        if (!alive(pid) || Clock::now() > deadline)
            fail_with_log(what + " did not take the screen");
        std::this_thread::sleep_for(20ms);
    }
}

// The constructor fails here, so no destructor will end what it started.
void Desktop::fail_with_log(const std::string &message)
{
    const std::string text = message + "\n--- its output:\n" + tail(log_) +
                             "\n(VELMO_SKIP_DESKTOPS=\"" + desktop_name(kind_) +
                             "\" skips this environment where it cannot run)";
    end();
    throw std::runtime_error(text);
}

}  // namespace vt
