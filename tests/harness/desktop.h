// The servers and window managers people run, started for a test: a bare
// Xvfb, an Xvfb with a window manager, an Xephyr nested in an Xvfb,
// Xwayland under weston, whose x11 backend runs on an Xvfb, or Xwayland
// under a headless GNOME or KDE compositor.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "harness.h"

namespace vt {

enum class DesktopKind {
    bare, xephyr, twm, openbox, kwin_x11, mutter, weston, xfwm4, fluxbox, icewm, i3,
    mutter_wayland, kwin_wayland,
};

// "xephyr", "kwin_x11" and so on: test names and VELMO_SKIP_DESKTOPS spell
// them so.
const char *desktop_name(DesktopKind kind);
// Whether VELMO_SKIP_DESKTOPS, a list of such names, names this one.
bool desktop_skipped(DesktopKind kind);

// Whether a window manager's close action could be given.
enum class Close { none, requested };

class Desktop {
public:
    // `screen` is the screen the programs see; fails the test with the
    // server's or window manager's log when one cannot start.
    Desktop(DesktopKind kind, ServerOptions screen);
    ~Desktop();
    Desktop(const Desktop &) = delete;
    Desktop &operator=(const Desktop &) = delete;

    const std::string &name() const { return name_; }  // the display programs run on
    DesktopKind kind() const { return kind_; }
    Display *dpy() const { return dpy_; }              // the test's connection to it
    // Where XTest input goes: under weston the Xvfb its window is on, where
    // a person's input would come from; elsewhere dpy().
    Display *input() const;
    // A program's client window, once the window manager manages it; fails
    // the test on timeout.
    Window wait_for_client(std::string_view wm_name) const;
    // Brings the pointer to (x, y) inside a window of dpy() as a hand does
    // before a press: a motion inside the window next to the point, then
    // one onto it; waits until the server has it there.
    void enter(Window window, int x, int y) const;
    // Moves the pointer to (x, y) inside a window of dpy() in one motion, as
    // during a drag.
    void move_into(Window window, int x, int y) const;
    // Waits until the window manager has done with a client window newly
    // mapped: managed, active and focused, on top of its stacking as it
    // reports them, on the screen as the window holds it (any map
    // animation over), and its processes idle. A person takes that long
    // to reach for the mouse; a press earlier may be lost.
    void settle(Window client) const;
    // Waits until every process of the window manager or compositor sleeps
    // waiting for input, so what it was told has been done.
    void wait_until_idle() const;
    // Gives the window manager's close action on a client window, as a
    // person does from its title bar or a task bar: none where there is no
    // window manager or no close a test can reach.
    Close close_window(Window client) const;
    // Whether the window manager gives the keyboard to the window it
    // activates; where not (twm, no window manager) it follows the pointer.
    bool keyboard_on_activation() const { return reports("_NET_ACTIVE_WINDOW"); }
    // Answers yes where the window manager asks before it closes (icewm
    // does); false where no question is open.
    bool confirm_close(Window client) const;
    // Gives a client window the keyboard as a person would, where the
    // window manager does not on its own; waits until it has it.
    void focus(Window client) const;

private:
    void start(std::vector<std::string> argv, const std::vector<std::string> &env, pid_t *pid,
               int keep_fd = -1);
    std::string read_display_number(int fd, const std::string &what);
    std::string xwayland_display();
    std::string reported_display(const std::string &what);
    void wait_for_window_manager(const std::string &what, pid_t pid);
    [[noreturn]] void fail_with_log(const std::string &message);
    bool managed() const;
    // Whether a Wayland compositor shows the X windows, not the X screen.
    bool shown_by_compositor() const;
    bool reports(const char *hint) const;
    std::pair<int, int> pointer_in(Window window) const;
    void end();

    DesktopKind kind_;
    std::optional<XServer> outer_;  // the Xvfb everything else runs on
    pid_t nested_pid_ = -1, wm_pid_ = -1;
    std::string dir_, log_, name_;
    Display *dpy_ = nullptr;  // dpy of the outer server, or our own to the nested one
    Display *nested_dpy_ = nullptr;
};

}  // namespace vt
