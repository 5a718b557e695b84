// Test harness: a real X server per fixture, the program under test as a
// child process, and the readings a person would make of its window.
// Declared here, defined by concern: processes.cpp (servers, programs,
// relays), input.cpp (XTest, window moves), readings.cpp (windows, pixels,
// colours, properties), protocol_record.cpp (Recorder); harness.cpp keeps
// what they all use.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vt {

using namespace std::chrono_literals;
using Duration = std::chrono::milliseconds;
constexpr Duration default_timeout = 10s;

// Path of a built program, e.g. program_path("velmo-shared").
std::string program_path(std::string_view name);

struct ServerOptions {
    unsigned width = 960, height = 720, depth = 8;
    int default_class = -1;     // -cc: a visual class number, or -1 for the default
    std::string font_path;      // -fp, e.g. "built-ins"; empty for the default
    bool window_manager = false;  // twm on the display
    bool tcp = false;           // listen on TCP as well
};

// An Xvfb on a display number it picks itself, and the test's own connection
// to it. Ended with the fixture.
class XServer {
public:
    explicit XServer(ServerOptions options = {});
    ~XServer();
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    const std::string &name() const { return name_; }  // ":N"
    int number() const { return number_; }
    Display *dpy() const { return dpy_; }
    Window root() const { return DefaultRootWindow(dpy_); }
    pid_t pid() const { return pid_; }
    pid_t wm_pid() const { return wm_pid_; }
    void kill_server();  // for tests of a server that dies

private:
    void start_window_manager();
    pid_t pid_ = -1, wm_pid_ = -1;
    int number_ = -1;
    std::string name_;
    std::string wm_dir_;
    Display *dpy_ = nullptr;
};

// A program under test, with stdout and stderr read through pipes as they
// arrive. A program that is still running when the object dies is killed.
struct Launch {
    std::string path;
    std::vector<std::string> args;
    std::optional<std::string> display;  // unset: DISPLAY removed from the environment
    std::string argv0;                   // empty: the path
    std::vector<std::string> env;        // extra NAME=VALUE entries
    std::string stdout_file;             // non-empty: stdout to this file, not a pipe
};

class Program {
public:
    explicit Program(Launch launch);
    ~Program();
    Program(Program &&other) noexcept;
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    pid_t pid() const { return pid_; }
    bool running();

    // The next line of standard output not yet taken; fails the test on timeout.
    std::string next_line(Duration timeout = default_timeout);
    // Takes lines up to and including the first equal to `line`; returns them.
    std::vector<std::string> lines_until(std::string_view line, Duration timeout = default_timeout);
    // Lines of standard output read so far and not yet taken.
    std::vector<std::string> pending_lines();
    // Everything read so far.
    const std::string &out() const { return out_; }
    const std::string &err() const { return err_; }

    // Exit status (0-255), or 128 + signal; fails and kills on timeout.
    int wait_exit(Duration timeout = default_timeout);
    // Its name, whether it still runs or how it ended, and its standard error.
    std::string report();
    // Blocks until the program sleeps waiting for input with nothing left to
    // send, and the server has handled what it sent.
    void settle(Display *dpy, Duration timeout = default_timeout);

private:
    void pump(Duration timeout);
    std::string name_;
    pid_t pid_ = -1;
    int out_fd_ = -1, err_fd_ = -1;
    std::string out_, err_;
    size_t taken_ = 0;
    std::optional<int> status_;
};

// The system call (a SYS_ number) a process sleeps in, or -1.
long blocked_call(pid_t pid);
// Whether a process sleeps in a wait for input (poll, select or a read).
bool process_idle(pid_t pid);

// Polls `done` until it holds; fails the test, saying `what`, on timeout.
// For a reading no server answers (a process's state): a short pause
// between tries.
void wait_until(const std::function<bool()> &done, std::string_view what,
                Duration timeout = default_timeout);
// The same with a round trip to `dpy` between tries, for what that server
// shows or what waits on it.
void wait_until(Display *dpy, const std::function<bool()> &done, std::string_view what,
                Duration timeout = default_timeout);

// The program's top-level client window by its WM_NAME, once it is viewable;
// found through any window manager frame. Fails the test on timeout, with
// what became of the programs started.
Window wait_for_window(Display *dpy, std::string_view wm_name, Duration timeout = default_timeout);
// The same, or None when no such window is viewable now.
Window find_window(Display *dpy, std::string_view wm_name);
// Every viewable client window with that name.
std::vector<Window> find_windows(Display *dpy, std::string_view wm_name);
// The first child of a window (a trail program's trail window), or None.
Window first_child(Display *dpy, Window w);

// Input through XTest, on the real input path; each call ends with XSync.
KeyCode keycode(Display *dpy, KeySym sym);
void key(Display *dpy, KeySym sym);
void key_down(Display *dpy, KeySym sym);
void key_up(Display *dpy, KeySym sym);
void button_down(Display *dpy, unsigned button);
void button_up(Display *dpy, unsigned button);
void click(Display *dpy, unsigned button);
void move_pointer(Display *dpy, int root_x, int root_y);
// Moves the pointer to (x, y) inside the window.
void move_into(Display *dpy, Window window, int x, int y);

// Pixel values of a drawable, decoded by depth.
struct Image {
    int width = 0, height = 0;
    std::vector<unsigned long> pixels;
    unsigned long at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    bool operator==(const Image &) const = default;
    size_t count(unsigned long pixel) const;
};
Image get_image(Display *dpy, Drawable d, int x, int y, unsigned w, unsigned h);
Image get_image(Display *dpy, Drawable d);  // the whole drawable

struct Rgb {
    unsigned short red, green, blue;
    bool operator==(const Rgb &) const = default;
};
Rgb query_color(Display *dpy, Colormap cmap, unsigned long pixel);
std::vector<Rgb> query_colors(Display *dpy, Colormap cmap, const std::vector<unsigned long> &pixels);
// What the server makes of a colour name in a colormap (exact values).
Rgb lookup_color(Display *dpy, Colormap cmap, const char *name);

struct Geometry {
    int x, y;                 // relative to the root window
    unsigned width, height, border;
};
Geometry geometry(Display *dpy, Window w);
XWindowAttributes attributes(Display *dpy, Window w);
// The window's border pixel as drawn: read from the root just outside it.
unsigned long border_pixel_of(Display *dpy, Window w);

std::string wm_name(Display *dpy, Window w);
std::string wm_icon_name(Display *dpy, Window w);
Pixmap wm_icon_pixmap(Display *dpy, Window w);
std::vector<std::string> wm_command(Display *dpy, Window w);
XSizeHints wm_normal_hints(Display *dpy, Window w);

// Asks the window's size from the server as a window manager would, and
// waits until the server has done it.
void resize(Display *dpy, Window w, unsigned width, unsigned height);
void move(Display *dpy, Window w, int x, int y);

// The lines of a text, without their newlines; a last line without one too.
std::vector<std::string> split_lines(std::string_view text);

// The X protocol as a program speaks it, recorded by xtrace standing between
// the program and the server.
struct Request {
    int seq;
    std::string name;    // e.g. "PolyRectangle"
    std::string fields;  // the rest of the line as xtrace prints it
};

class Recorder {
public:
    explicit Recorder(const XServer &server);
    ~Recorder();
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    const std::string &name() const { return name_; }  // display to give the program
    pid_t pid() const { return pid_; }
    // Waits until xtrace has passed on what it was given.
    void settle(Duration timeout = default_timeout);

    std::vector<std::string> lines() const;
    std::vector<Request> requests() const;  // client requests, in order
    int replies() const;                     // requests that waited for an answer
    // Requests after the first whose name is `marker` (e.g. "MapWindow").
    std::vector<Request> requests_after(std::string_view marker) const;

private:
    void release();
    pid_t pid_ = -1;
    std::string name_, file_, socket_, lock_;
};

// Count of requests with this name.
size_t count(const std::vector<Request> &requests, std::string_view name);

}  // namespace vt
