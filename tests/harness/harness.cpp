/*
 * Starts X servers and programs for tests, gathers their output, finds their windows, gives them
 * fake input, reads pixels and colours back, and records the protocol between programs and server.
 * XServer starts Xvfb, learns its display number through a -displayfd pipe, and can add twm.
 * Program forks a process whose standard output and error are drained into buffers. Each live
 * Program is listed so that a failed window wait can report all of them. Recorder runs xtrace on a
 * display number it claims and lists itself as a relay, so Program::settle also waits for it, and
 * it parses xtrace's output file. Every wait polls a condition until a deadline and throws
 * std::runtime_error on timeout.
 */
#include "harness.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include <X11/extensions/XTest.h>

namespace vt {

namespace {

using Clock = std::chrono::steady_clock;

// Each failure is an exception carrying the message, so a test unwinds and the destructors of its
// servers and programs stop their processes.
[[noreturn]] void fail(const std::string &message) { throw std::runtime_error(message); }

// A short pause between two readings of something no event announces.
void pause_briefly() { std::this_thread::sleep_for(std::chrono::microseconds(300)); }

// Builds the null-terminated array that execvp expects; the pointers point into `words`, so that
// vector must outlive the array and must not change size in the meantime.
std::vector<char *> c_argv(std::vector<std::string> &words)
{
    std::vector<char *> v;
    for (auto &w : words)
        v.push_back(w.data());
    v.push_back(nullptr);
    return v;
}

// fork and exec with the given environment changes; stdout/stderr to the fds
// given (or /dev/null for -1).
pid_t spawn(std::vector<std::string> argv, const std::string &file, int out_fd, int err_fd,
            const std::vector<std::string> &env, std::optional<std::string> display,
            bool set_display, std::vector<int> keep_fds = {})
{
    // Built before fork from the by-value `argv`, which stays alive in the child until exec
    // replaces it.
    auto args = c_argv(argv);
    const pid_t pid = fork();
    if (pid < 0)
        fail("fork failed");
    // Child: standard input comes from /dev/null, and output and error go to the given descriptors
    // or to /dev/null.
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(out_fd >= 0 ? out_fd : null, 1);
        dup2(err_fd >= 0 ? err_fd : null, 2);
        // Closes every inherited descriptor from 3 to 1023 except those in keep_fds, so the child
        // holds no write end of another program's pipe; a reader of that pipe would otherwise
        // never see end of file.
        for (int fd = 3; fd < 1024; fd++)
            if (std::find(keep_fds.begin(), keep_fds.end(), fd) == keep_fds.end())
                close(fd);
        // With set_display false, DISPLAY stays as inherited; with true and no display it is
        // removed.
        if (set_display) {
            if (display)
                setenv("DISPLAY", display->c_str(), 1);
            else
                unsetenv("DISPLAY");
        }
        // putenv keeps the pointer it is given, so each NAME=value string is copied; these entries
        // come after the DISPLAY step and so can override it.
        for (const auto &e : env)
            putenv(strdup(e.c_str()));
        execvp(file.c_str(), args.data());
        // 127 is the status a missing command gets from a shell; the parent sees it only through
        // the wait status.
        _exit(127);
    }
    return pid;
}

// Kills, then blocks until the process is reaped; setting pid to -1 makes later calls do nothing.
void reap(pid_t &pid)
{
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

// Ends a server or relay with SIGTERM, so it removes its socket and lock
// file, and waits for it; one that outlives the timeout is killed.
void terminate(pid_t &pid)
{
    if (pid <= 0)
        return;
    // Polls without blocking once a millisecond until the process is reaped or default_timeout
    // runs out.
    kill(pid, SIGTERM);
    const auto deadline = Clock::now() + default_timeout;
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            reap(pid);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    pid = -1;
}

// The whole file as one string; a file that cannot be opened gives an empty string.
std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// "velmo-foo" gives <build>/programs/foo/velmo-foo; a name without the prefix, such as "bar",
// gives <build>/programs/bar/bar.
std::string program_path(std::string_view name)
{
    std::string dir(name);
    if (dir.starts_with("velmo-"))
        dir = dir.substr(6);
    return std::string(VELMO_BUILD_DIR) + "/programs/" + dir + "/" + std::string(name);
}

// "a\nb" gives {"a", "b"}, "a\n" gives {"a"}, "\n" gives {""} and "" gives nothing.
std::vector<std::string> split_lines(std::string_view text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string_view::npos; start = nl + 1)
        lines.emplace_back(text.substr(start, nl - start));
    if (start < text.size())
        lines.emplace_back(text.substr(start));
    return lines;
}

// The condition is checked first, so one that already holds returns with no pause; the deadline is
// checked only after a false result.
void wait_until(const std::function<bool()> &done, std::string_view what, Duration timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > deadline)
            fail("timed out: " + std::string(what));
        pause_briefly();
    }
}

// ---------------------------------------------------------------- XServer

XServer::XServer(ServerOptions o)
{
    // Xvfb writes the display number it picked, ended by a newline, to the write end named by
    // -displayfd.
    int fds[2];
    if (pipe(fds) != 0)
        fail("pipe failed");
    // -dumbSched: every client with requests is served in every round, so a
    // round trip of the test's comes back only after what a program sent
    // before it has been handled (settle relies on that).
    std::vector<std::string> argv = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-noreset", "-dumbSched",
                                     "-screen", "0",
                                     std::to_string(o.width) + "x" + std::to_string(o.height) + "x" +
                                         std::to_string(o.depth)};
    if (o.tcp) {
        argv.insert(argv.end(), {"-listen", "tcp"});
    } else {
        argv.insert(argv.end(), {"-nolisten", "tcp"});
    }
    if (o.default_class >= 0)
        argv.insert(argv.end(), {"-cc", std::to_string(o.default_class)});
    if (!o.font_path.empty())
        argv.insert(argv.end(), {"-fp", o.font_path});
    // The child keeps fds[1] through keep_fds; the parent closes its copy so that the read below
    // sees end of file if Xvfb dies before writing.
    pid_ = spawn(argv, "Xvfb", -1, -1, {}, std::nullopt, false, {fds[1]});
    close(fds[1]);

    std::string number;
    char c;
    pollfd p{fds[0], POLLIN, 0};
    // Reads one byte at a time until a newline, end of file, or 10 s with no data; "57\n" gives
    // the number 57 and the name ":57".
    while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty()) {
        terminate(pid_);
        fail("Xvfb did not start");
    }
    number_ = std::stoi(number);
    name_ = ":" + number;
    dpy_ = XOpenDisplay(name_.c_str());
    if (!dpy_) {
        terminate(pid_);
        fail("cannot connect to the Xvfb just started");
    }
    // Top-level windows' arrivals wake wait_for_window.
    XSelectInput(dpy_, root(), SubstructureNotifyMask);
    // The round trip makes the event selection take effect before any program starts, so no map of
    // a top-level window is missed.
    XSync(dpy_, False);
    if (o.window_manager)
        start_window_manager();
}

void XServer::start_window_manager()
{
    // mkdtemp fills in the XXXXXX and creates the directory with a unique name.
    char dir[] = "/tmp/velmo-twm-XXXXXX";
    if (!mkdtemp(dir))
        fail("mkdtemp failed");
    wm_dir_ = dir;
    // Interactive placement would grab the server and freeze every client.
    std::ofstream(wm_dir_ + "/twmrc") << "RandomPlacement\nNoGrabServer\n";
    // twm runs on this server with LC_ALL=C set; its configuration file is the one written just
    // above.
    wm_pid_ = spawn({"twm", "-display", name_, "-f", wm_dir_ + "/twmrc"}, "twm", -1, -1,
                    {"LC_ALL=C"}, name_, true);
    // all_event_masks joins every client's selection on the root; only a window manager selects
    // SubstructureRedirect there, and the test's own SubstructureNotify does not set that bit.
    wait_until([&] { return attributes(dpy_, root()).all_event_masks & SubstructureRedirectMask; },
               "twm did not take the screen");
}

// The window manager is ended before the server, so it does not fail on its connection while the
// server is going away.
void XServer::kill_server()
{
    if (dpy_) {
        // The test's connection would die with the server; let it go first.
        XCloseDisplay(dpy_);
        dpy_ = nullptr;
    }
    terminate(wm_pid_);
    terminate(pid_);
}

// Order: the window manager first, then the test's connection, then the server, and last the twm
// configuration and its directory.
XServer::~XServer()
{
    terminate(wm_pid_);
    if (dpy_)
        XCloseDisplay(dpy_);
    terminate(pid_);
    if (!wm_dir_.empty()) {
        unlink((wm_dir_ + "/twmrc").c_str());
        rmdir(wm_dir_.c_str());
    }
}

// ---------------------------------------------------------------- Program

namespace {
// Programs not yet reaped, so that a wait for a window can say what became
// of them.
std::vector<Program *> live_programs;
}  // namespace

// name_ is argv0 when one is given, otherwise the path; report() uses it to name the program.
Program::Program(Launch l) : name_(l.argv0.empty() ? l.path : l.argv0)
{
    // When stdout goes to a file, out stays {-1, -1}; out_fd_ is then -1 and pump reads only
    // standard error.
    int out[2] = {-1, -1}, err[2];
    if (l.stdout_file.empty() && pipe(out) != 0)
        fail("pipe failed");
    if (pipe(err) != 0)
        fail("pipe failed");
    int out_write = out[1];
    if (!l.stdout_file.empty())
        out_write = open(l.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> argv = {l.argv0.empty() ? l.path : l.argv0};
    argv.insert(argv.end(), l.args.begin(), l.args.end());
    // execvp with a path containing a slash runs exactly that file.
    pid_ = spawn(argv, l.path, out_write, err[1], l.env, l.display, true);
    // The parent closes its write ends so that a read gives end of file once the child, and
    // anything it started, has closed theirs.
    close(out_write);
    close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
    // Listed by address, so the move constructor and the destructor below keep the list in step.
    live_programs.push_back(this);
}

// The moved-from object is left with pid and descriptors of -1 and no status, so its destructor
// kills and closes nothing; its list entry now points at this one.
Program::Program(Program &&o) noexcept
    : name_(std::move(o.name_)), pid_(std::exchange(o.pid_, -1)), out_fd_(std::exchange(o.out_fd_, -1)),
      err_fd_(std::exchange(o.err_fd_, -1)), out_(std::move(o.out_)), err_(std::move(o.err_)),
      taken_(o.taken_), status_(std::exchange(o.status_, std::nullopt))
{
    std::replace(live_programs.begin(), live_programs.end(), &o, this);
}

// Kills only a process whose status has not been collected; a collected status means it is already
// reaped.
Program::~Program()
{
    std::erase(live_programs, this);
    if (!status_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0)
        close(out_fd_);
    if (err_fd_ >= 0)
        close(err_fd_);
}

// One round of reading: waits up to `timeout` for either pipe and reads up to 64 KiB from each
// ready one. poll skips a negative descriptor, so a closed pipe is passed over, and poll takes the
// count as milliseconds.
void Program::pump(Duration timeout)
{
    pollfd p[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    // With both pipes closed there is nothing to poll; the short sleep keeps callers' loops from
    // spinning.
    if (out_fd_ < 0 && err_fd_ < 0) {
        std::this_thread::sleep_for(std::min(timeout, Duration(1)));
        return;
    }
    if (poll(p, 2, int(timeout.count())) <= 0)
        return;
    for (int i = 0; i < 2; i++) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        char buf[65536];
        const ssize_t n = read(p[i].fd, buf, sizeof buf);
        std::string &dest = i == 0 ? out_ : err_;
        int &fd = i == 0 ? out_fd_ : err_fd_;
        if (n > 0) {
            dest.append(buf, size_t(n));
        } else if (n == 0 || errno != EINTR) {
            close(fd);
            fd = -1;
        }
    }
}

// Collects the status without blocking and keeps it: an exit code, or 128 plus the signal number,
// so SIGKILL (9) gives 137.
bool Program::running()
{
    if (status_)
        return false;
    int st;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return false;
    }
    return true;
}

// taken_ is the offset of the first unconsumed byte in out_. A line is returned without its
// newline, and a partial last line waits for more bytes.
std::string Program::next_line(Duration timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const size_t nl = out_.find('\n', taken_);
        if (nl != std::string::npos) {
            std::string line = out_.substr(taken_, nl - taken_);
            taken_ = nl + 1;
            return line;
        }
        const auto left = std::chrono::duration_cast<Duration>(deadline - Clock::now());
        // With stdout closed and the process gone, no further byte can arrive, so waiting on would
        // only burn the timeout.
        if (left <= Duration(0) || (out_fd_ < 0 && !running()))
            fail("no further line on standard output; stdout so far:\n" + out_ + "\nstderr:\n" + err_);
        pump(std::min(left, Duration(100)));
    }
}

// The returned lines end with the matching line. Each next_line gets the time left, so `timeout`
// covers the whole call; after the deadline only lines already buffered can be returned.
std::vector<std::string> Program::lines_until(std::string_view line, Duration timeout)
{
    std::vector<std::string> lines;
    const auto deadline = Clock::now() + timeout;
    do {
        lines.push_back(next_line(std::chrono::duration_cast<Duration>(deadline - Clock::now())));
    } while (lines.back() != line);
    return lines;
}

// One pump that does not wait, then every complete buffered line; a trailing partial line stays
// for later calls.
std::vector<std::string> Program::pending_lines()
{
    pump(Duration(0));
    std::vector<std::string> lines;
    for (size_t nl; (nl = out_.find('\n', taken_)) != std::string::npos; taken_ = nl + 1)
        lines.push_back(out_.substr(taken_, nl - taken_));
    return lines;
}

// A text for failure messages: the program's name, whether it still runs or its status, and all of
// its standard error read so far.
std::string Program::report()
{
    pump(Duration(0));
    const std::string state = running() ? "is still running" : "ended with status " + std::to_string(*status_);
    return name_ + " " + state + "; its standard error:\n" + err_;
}

// Waits for the exit and for end of file on both pipes, so out_ and err_ hold everything the
// program wrote; on timeout the program is killed and 137 recorded before the throw.
int Program::wait_exit(Duration timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (running() || out_fd_ >= 0 || err_fd_ >= 0) {
        if (Clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            status_ = 128 + SIGKILL;
            fail("the program did not end in time; stdout:\n" + out_ + "\nstderr:\n" + err_);
        }
        pump(Duration(20));
    }
    return *status_;
}

namespace {
// xtrace processes standing between programs and the server: a program is
// settled only when what it sent has also passed through them.
std::vector<pid_t> live_relays;
}  // namespace

// Returns the number of the system call the process is asleep in, or -1. The state letter sits two
// characters after the last ')' of /proc/<pid>/stat, because the command name in parentheses may
// itself contain ')'. Only 'S' counts. A syscall file that is missing or does not begin with a
// digit also gives -1.
long blocked_call(pid_t pid)
{
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] != 'S')
        return -1;
    const std::string call = read_file("/proc/" + std::to_string(pid) + "/syscall");
    if (call.empty() || !isdigit(static_cast<unsigned char>(call[0])))
        return -1;
    return std::stol(call);
}

// Idle means asleep in one of the calls listed below; a process sleeping in any other call, or
// reading -1 above, counts as busy.
bool process_idle(pid_t pid)
{
    // The calls that wait for input; an architecture has only some of them
    // (arm64 has no poll or select, 32-bit ones add the time64 variants).
    static constexpr long waits[] = {
        SYS_read,
#ifdef SYS_recvfrom
        SYS_recvfrom,
#endif
#ifdef SYS_recvmsg
        SYS_recvmsg,
#endif
#ifdef SYS_poll
        SYS_poll,
#endif
#ifdef SYS_ppoll
        SYS_ppoll,
#endif
#ifdef SYS_ppoll_time64
        SYS_ppoll_time64,
#endif
#ifdef SYS_select
        SYS_select,
#endif
#ifdef SYS__newselect
        SYS__newselect,
#endif
#ifdef SYS_pselect6
        SYS_pselect6,
#endif
#ifdef SYS_pselect6_time64
        SYS_pselect6_time64,
#endif
#ifdef SYS_epoll_wait
        SYS_epoll_wait,
#endif
#ifdef SYS_epoll_pwait
        SYS_epoll_pwait,
#endif
    };
    const long call = blocked_call(pid);
    return std::find(std::begin(waits), std::end(waits), call) != std::end(waits);
}

void Program::settle(Display *dpy, Duration timeout)
{
    // Idle means its requests are written; a round trip of ours after that
    // means the server has handled them. Three calm readings in a row rule
    // out a wake-up that was on its way.
    const auto deadline = Clock::now() + timeout;
    int calm = 0;
    while (calm < 3) {
        // A round trip each time, so the server handles whatever the program wrote before this
        // reading.
        XSync(dpy, False);
        // Drains the pipes; a program blocked writing to a full pipe is not in a listed call and
        // would never read as idle.
        pump(Duration(0));
        const bool relays_idle = std::all_of(live_relays.begin(), live_relays.end(), process_idle);
        // One busy reading, of the program or of any relay, starts the count again from zero.
        calm = process_idle(pid_) && relays_idle ? calm + 1 : 0;
        if (!running())
            fail("the program ended while the test waited for it; stderr:\n" + err_);
        if (Clock::now() > deadline)
            fail("the program never became idle");
        if (calm < 3)
            pause_briefly();
    }
}

// ---------------------------------------------------------------- windows

namespace {

// Asks for zero bytes, since only whether the property exists matters; the type stays None when it
// is absent.
bool has_wm_state(Display *dpy, Window w)
{
    const Atom wm_state = XInternAtom(dpy, "WM_STATE", False);
    Atom type = None;
    int format;
    unsigned long n, after;
    unsigned char *data = nullptr;
    XGetWindowProperty(dpy, w, wm_state, 0, 0, False, AnyPropertyType, &type, &format, &n, &after, &data);
    if (data)
        XFree(data);
    return type != None;
}

// A window manager's frame may carry its client's name (mutter 48's do), so
// a named window is a client only when nothing inside it has the name too.
void collect(Display *dpy, Window w, std::string_view name, std::vector<Window> &found)
{
    // Depth first: when any descendant matched, this window is not tested, so the innermost
    // viewable window with the name is the one kept.
    const size_t before = found.size();
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(dpy, w, &root, &parent, &children, &count))
        for (unsigned i = 0; i < count; i++)
            collect(dpy, children[i], name, found);
    if (children)
        XFree(children);
    if (found.size() > before)
        return;
    char *n = nullptr;
    if (XFetchName(dpy, w, &n) && n) {
        const bool match = name == n;
        XFree(n);
        XWindowAttributes a;
        // Only viewable windows count: a window that is unmapped, or that has an unmapped
        // ancestor, is skipped.
        if (match && XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable)
            found.push_back(w);
    }
}

}  // namespace

std::vector<Window> find_windows(Display *dpy, std::string_view wm_name)
{
    std::vector<Window> found;
    // A window may vanish while the tree is walked; that is no error here.
    auto old = XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    collect(dpy, DefaultRootWindow(dpy), wm_name, found);
    // Under a window manager the client is the one it marks with WM_STATE.
    std::vector<Window> managed;
    std::copy_if(found.begin(), found.end(), std::back_inserter(managed),
                 [&](Window w) { return has_wm_state(dpy, w); });
    XSync(dpy, False);
    XSetErrorHandler(old);
    // With no window marked by WM_STATE, as with no window manager, every named viewable window is
    // returned.
    return managed.empty() ? found : managed;
}

// None when nothing matches; when several match, the first one in tree order is returned.
Window find_window(Display *dpy, std::string_view wm_name)
{
    auto found = find_windows(dpy, wm_name);
    return found.empty() ? None : found.front();
}

// Searches again after each wake; on timeout the message adds a report of every program not yet
// destroyed.
Window wait_for_window(Display *dpy, std::string_view wm_name, Duration timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (Window w = find_window(dpy, wm_name))
            return w;
        const auto left = std::chrono::duration_cast<Duration>(deadline - Clock::now());
        if (left <= Duration(0)) {
            std::string message = "no viewable window named \"" + std::string(wm_name) + "\"";
            for (Program *p : live_programs)
                message += "\n" + p->report();
            fail(message);
        }
        // A map reaches us as a structure event on the root; a window mapped
        // inside a frame does not, so the wait is bounded.
        pollfd p{ConnectionNumber(dpy), POLLIN, 0};
        // Waits at most 20 on the connection when no event is queued, so a map announced by no
        // event is still found within that time.
        if (!XPending(dpy))
            poll(&p, 1, int(std::min(left, Duration(20)).count()));
        // Events serve only to wake the loop; their contents are thrown away.
        while (XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
        }
    }
}

// Throws when this server's keymap has no key for the keysym.
KeyCode keycode(Display *dpy, KeySym sym)
{
    const KeyCode code = XKeysymToKeycode(dpy, sym);
    if (!code)
        fail("no keycode for keysym " + std::to_string(sym));
    return code;
}

// XSync makes the server process the fake event before the call returns, so the next reading
// already sees it.
void key_down(Display *dpy, KeySym sym)
{
    XTestFakeKeyEvent(dpy, keycode(dpy, sym), True, CurrentTime);
    XSync(dpy, False);
}

void key_up(Display *dpy, KeySym sym)
{
    XTestFakeKeyEvent(dpy, keycode(dpy, sym), False, CurrentTime);
    XSync(dpy, False);
}

void key(Display *dpy, KeySym sym)
{
    key_down(dpy, sym);
    key_up(dpy, sym);
}

void button_down(Display *dpy, unsigned button)
{
    XTestFakeButtonEvent(dpy, button, True, CurrentTime);
    XSync(dpy, False);
}

void button_up(Display *dpy, unsigned button)
{
    XTestFakeButtonEvent(dpy, button, False, CurrentTime);
    XSync(dpy, False);
}

void click(Display *dpy, unsigned button)
{
    button_down(dpy, button);
    button_up(dpy, button);
}

void move_pointer(Display *dpy, int x, int y)
{
    // Coordinates are on the root window of the default screen.
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, CurrentTime);
    XSync(dpy, False);
}

// Translates from the window's inside to root coordinates: a window whose inside starts at root
// (100, 50) turns (10, 10) into (110, 60).
void move_into(Display *dpy, Window window, int x, int y)
{
    int rx, ry;
    Window child;
    XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), x, y, &rx, &ry, &child);
    move_pointer(dpy, rx, ry);
}

// ---------------------------------------------------------------- readings

size_t Image::count(unsigned long pixel) const
{
    // Counts the pixels equal to `pixel` over the whole image.
    return size_t(std::count(pixels.begin(), pixels.end(), pixel));
}

Image get_image(Display *dpy, Drawable d, int x, int y, unsigned w, unsigned h)
{
    // Pixels are stored row by row, so pixel (i, j) lands at index j * w + i.
    XImage *img = XGetImage(dpy, d, x, y, w, h, AllPlanes, ZPixmap);
    if (!img)
        fail("XGetImage failed");
    Image out{int(w), int(h), {}};
    out.pixels.reserve(size_t(w) * h);
    for (unsigned j = 0; j < h; j++)
        for (unsigned i = 0; i < w; i++)
            out.pixels.push_back(XGetPixel(img, int(i), int(j)));
    XDestroyImage(img);
    return out;
}

// The whole drawable, from its own origin, at the size XGetGeometry reports.
Image get_image(Display *dpy, Drawable d)
{
    Window root;
    int x, y;
    unsigned w, h, border, depth;
    XGetGeometry(dpy, d, &root, &x, &y, &w, &h, &border, &depth);
    return get_image(dpy, d, 0, 0, w, h);
}

// One request for every pixel; the results keep the order of `pixels`.
std::vector<Rgb> query_colors(Display *dpy, Colormap cmap, const std::vector<unsigned long> &pixels)
{
    std::vector<XColor> colors(pixels.size());
    for (size_t i = 0; i < pixels.size(); i++)
        colors[i].pixel = pixels[i];
    XQueryColors(dpy, cmap, colors.data(), int(colors.size()));
    std::vector<Rgb> out;
    for (const auto &c : colors)
        out.push_back({c.red, c.green, c.blue});
    return out;
}

Rgb query_color(Display *dpy, Colormap cmap, unsigned long pixel)
{
    return query_colors(dpy, cmap, {pixel}).front();
}

// Returns the exact values the colour database gives for the name, not the closest values the
// screen could show.
Rgb lookup_color(Display *dpy, Colormap cmap, const char *name)
{
    XColor exact, screen;
    if (!XLookupColor(dpy, cmap, name, &exact, &screen))
        fail(std::string("the server does not know ") + name);
    return {exact.red, exact.green, exact.blue};
}

// XGetGeometry gives a position relative to the parent, so the inside origin is translated to the
// root and the border taken off: with border 2 and the inside at (102, 52), the result is (100,
// 50).
Geometry geometry(Display *dpy, Window w)
{
    Window root, child;
    int x, y;
    unsigned width, height, border, depth;
    XGetGeometry(dpy, w, &root, &x, &y, &width, &height, &border, &depth);
    int rx, ry;
    XTranslateCoordinates(dpy, w, root, 0, 0, &rx, &ry, &child);
    // The window's outer corner, as the window manager and XMoveWindow see it.
    return {rx - int(border), ry - int(border), width, height, border};
}

XWindowAttributes attributes(Display *dpy, Window w)
{
    XWindowAttributes a;
    XGetWindowAttributes(dpy, w, &a);
    return a;
}

// Reads one pixel of the left border column, one row below the top of the inside: a window with
// border 2 whose outer corner is at (100, 50) is read at (100, 53).
unsigned long border_pixel_of(Display *dpy, Window w)
{
    const Geometry g = geometry(dpy, w);
    return get_image(dpy, DefaultRootWindow(dpy), g.x, g.y + int(g.border) + 1, 1, 1).at(0, 0);
}

// An empty string when the window has no name.
std::string wm_name(Display *dpy, Window w)
{
    char *n = nullptr;
    std::string s;
    if (XFetchName(dpy, w, &n) && n) {
        s = n;
        XFree(n);
    }
    return s;
}

std::string wm_icon_name(Display *dpy, Window w)
{
    char *n = nullptr;
    std::string s;
    if (XGetIconName(dpy, w, &n) && n) {
        s = n;
        XFree(n);
    }
    return s;
}

Pixmap wm_icon_pixmap(Display *dpy, Window w)
{
    XWMHints *h = XGetWMHints(dpy, w);
    if (!h)
        return None;
    // None unless the hints carry the IconPixmapHint flag.
    const Pixmap p = (h->flags & IconPixmapHint) ? h->icon_pixmap : None;
    XFree(h);
    return p;
}

std::vector<std::string> wm_command(Display *dpy, Window w)
{
    char **argv = nullptr;
    int argc = 0;
    std::vector<std::string> out;
    if (XGetCommand(dpy, w, &argv, &argc)) {
        out.assign(argv, argv + argc);
        XFreeStringList(argv);
    }
    return out;
}

// Zeroed first, so fields the window does not supply read as 0; the mask of supplied fields is
// dropped.
XSizeHints wm_normal_hints(Display *dpy, Window w)
{
    XSizeHints hints{};
    long supplied;
    XGetWMNormalHints(dpy, w, &hints, &supplied);
    return hints;
}

// Waits until the geometry shows both requested sizes; a window manager that keeps another size
// makes this time out.
void resize(Display *dpy, Window w, unsigned width, unsigned height)
{
    XResizeWindow(dpy, w, width, height);
    wait_until(
        [&] {
            const Geometry g = geometry(dpy, w);
            return g.width == width && g.height == height;
        },
        "the window was not resized");
}

// Any change of position counts, since a window manager may place the window elsewhere than asked;
// a window already at the target passes at once.
void move(Display *dpy, Window w, int x, int y)
{
    const Geometry before = geometry(dpy, w);
    XMoveWindow(dpy, w, x, y);
    wait_until(
        [&] {
            const Geometry g = geometry(dpy, w);
            return g.x != before.x || g.y != before.y || (g.x == x && g.y == y);
        },
        "the window was not moved");
}

// ---------------------------------------------------------------- Recorder

namespace {

// Whether a Unix socket is listening at this path.
bool listening(const std::string &path)
{
    // A match must end with a space and then the path, so that a longer path ending in the same
    // text does not count.
    std::ifstream in("/proc/net/unix");
    std::string line;
    while (std::getline(in, line))
        if (line.size() > path.size() && line.ends_with(" " + path) &&
            line.find(" 00010000 ") != std::string::npos)
            return true;
    return false;
}

// Claims a display number as X servers do: whoever creates /tmp/.X<N>-lock
// owns N, and the lock names its owner so that a stale one can be told.
// Returns the number and sets `lock` to the file.
int claim_display(std::string &lock)
{
    // Up to 100 random tries from 200 to 899; O_EXCL makes creating the lock atomic, so only one
    // process can hold each number.
    static std::mt19937 rng(std::random_device{}());
    for (int attempt = 0; attempt < 100; attempt++) {
        const int number = 200 + int(rng() % 700);
        const std::string path = "/tmp/.X" + std::to_string(number) + "-lock";
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0444);
        if (fd < 0)
            continue;
        char owner[16];
        // The lock holds the process id right-aligned in ten columns plus a newline, 11 bytes in
        // all.
        const int n = snprintf(owner, sizeof owner, "%10d\n", int(getpid()));
        const bool written = write(fd, owner, size_t(n)) == n;
        close(fd);
        // A lock that could not be fully written is removed, so that no lock names a wrong owner.
        if (!written) {
            unlink(path.c_str());
            continue;
        }
        lock = path;
        return number;
    }
    fail("no free display number for xtrace");
}

}  // namespace

Recorder::Recorder(const XServer &server)
{
    // mkstemp creates an empty file with a unique name; only its path is kept, for xtrace to write
    // to.
    char tmpl[] = "/tmp/velmo-trace-XXXXXX";
    const int fd = mkstemp(tmpl);
    if (fd < 0)
        fail("mkstemp failed");
    close(fd);
    file_ = tmpl;
    const int number = claim_display(lock_);
    name_ = ":" + std::to_string(number);
    socket_ = "/tmp/.X11-unix/X" + std::to_string(number);
    // The number is ours, so a socket left there is stale.
    unlink(socket_.c_str());
    // xtrace listens as display name_, passes its clients on to the server, and writes what it
    // sees to file_.
    pid_ = spawn({"xtrace", "-n", "-k", "-d", server.name(), "-D", name_, "-o", file_}, "xtrace", -1, -1,
                 {}, std::nullopt, false);
    // Listed before the wait, so that release() also takes it off the list when the start fails.
    live_relays.push_back(pid_);
    // A constructor that throws runs no destructor, so the relay, socket, lock and file are
    // removed here before the rethrow.
    try {
        wait_until(
            [&] {
                // fail() throws out of the lambda and through wait_until, ending the wait at once.
                if (waitpid(pid_, nullptr, WNOHANG) == pid_)
                    fail("xtrace ended at start");
                return listening(socket_);
            },
            "xtrace did not listen on " + name_);
    } catch (...) {
        release();
        throw;
    }
}

// Each step copes with a part that was never made: a pid of -1 is skipped, and unlink of a missing
// path does nothing.
void Recorder::release()
{
    std::erase(live_relays, pid_);
    terminate(pid_);
    unlink(socket_.c_str());
    unlink(lock_.c_str());
    unlink(file_.c_str());
}

Recorder::~Recorder() { release(); }

// Waits for three idle readings of xtrace in a row, so traffic it has received has been written to
// the file before it is read.
void Recorder::settle(Duration timeout)
{
    const auto deadline = Clock::now() + timeout;
    int calm = 0;
    while (calm < 3) {
        calm = process_idle(pid_) ? calm + 1 : 0;
        if (Clock::now() > deadline)
            fail("xtrace never became idle");
        if (calm < 3)
            pause_briefly();
    }
}

// Reads the whole file again on each call, so every call sees all traffic recorded so far.
std::vector<std::string> Recorder::lines() const { return split_lines(read_file(file_)); }

// Keeps only client-to-server lines. The sequence number is hex from offset 6, and strtol stops at
// the next ':'; the sample line gives seq 3, name "CreateGC" and fields "cid=0x00200000 ...".
std::vector<Request> Recorder::requests() const
{
    std::vector<Request> out;
    for (const auto &line : lines()) {
        // 000:<:0003: 16: Request(55): CreateGC cid=0x00200000 ...
        if (line.size() < 8 || line.compare(3, 3, ":<:") != 0)
            continue;
        const size_t r = line.find("Request(");
        if (r == std::string::npos)
            continue;
        const size_t colon = line.find("): ", r);
        if (colon == std::string::npos)
            continue;
        const size_t start = colon + 3;
        const size_t space = line.find(' ', start);
        Request req;
        req.seq = int(std::strtol(line.c_str() + 6, nullptr, 16));
        req.name = line.substr(start, space == std::string::npos ? std::string::npos : space - start);
        req.fields = space == std::string::npos ? "" : line.substr(space + 1);
        out.push_back(std::move(req));
    }
    return out;
}

// Counts the server-to-client lines that contain "Reply to "; events and errors are not counted.
int Recorder::replies() const
{
    int n = 0;
    for (const auto &line : lines())
        if (line.size() > 6 && line.compare(3, 3, ":>:") == 0 &&
            line.find("Reply to ") != std::string::npos)
            n++;
    return n;
}

// The requests after the first one named `marker`; none when no request has that name. Given A, M,
// B, M, C with marker M, it returns B, M, C.
std::vector<Request> Recorder::requests_after(std::string_view marker) const
{
    auto all = requests();
    auto it = std::find_if(all.begin(), all.end(), [&](const Request &r) { return r.name == marker; });
    if (it == all.end())
        return {};
    return {it + 1, all.end()};
}

// Counts requests by exact name; the fields are not compared.
size_t count(const std::vector<Request> &requests, std::string_view name)
{
    return size_t(std::count_if(requests.begin(), requests.end(),
                                [&](const Request &r) { return r.name == name; }));
}

}  // namespace vt
