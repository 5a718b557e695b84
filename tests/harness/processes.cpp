// Processes the tests start: X servers, the programs under test, xtrace
// relays, and the display numbers they claim.
#include "internal.h"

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
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace vt {

using namespace detail;

namespace {

// Each pointer aims into a string of words, so words must outlive the result and stay unchanged;
// the final null ends the list as execvp requires.
std::vector<char *> c_argv(std::vector<std::string> &words)
{
    std::vector<char *> v;
    for (auto &w : words)
        v.push_back(w.data());
    v.push_back(nullptr);
    return v;
}

// Blocks until the child has ended, or the timeout has passed; whether it
// ended. It stays to be reaped.
bool await_end(pid_t pid, Duration timeout)
{
    // The descriptor becomes readable once the process has ended; if it cannot be opened, the
    // function reports false at once without waiting.
    const int fd = int(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return false;
    pollfd p{fd, POLLIN, 0};
    // The timeout's count is handed to poll as milliseconds.
    const bool ended = poll(&p, 1, int(timeout.count())) > 0;
    close(fd);
    return ended;
}

// The pid is skipped when it is zero or negative, because kill would then signal a whole process
// group or every process; setting it to -1 makes a second call do nothing.
void reap(pid_t &pid)
{
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

}  // namespace

namespace detail {

pid_t spawn(std::vector<std::string> argv, const std::string &file, int out_fd, int err_fd,
            const std::vector<std::string> &env, std::optional<std::string> display,
            bool set_display, std::vector<int> keep_fds)
{
    // The argument pointers are built before fork, so the child only rewires descriptors and the
    // environment, then execs.
    auto args = c_argv(argv);
    const pid_t pid = fork();
    if (pid < 0)
        fail("fork failed");
    if (pid == 0) {
        // The child's standard input always reads /dev/null; stdout and stderr go there too when
        // their descriptor is negative.
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(out_fd >= 0 ? out_fd : null, 1);
        dup2(err_fd >= 0 ? err_fd : null, 2);
        // Every other descriptor up to 1023 is closed, except those in keep_fds. A pipe's write
        // end held open here would stop that pipe's reader from ever seeing end-of-file.
        for (int fd = 3; fd < 1024; fd++)
            if (std::find(keep_fds.begin(), keep_fds.end(), fd) == keep_fds.end())
                close(fd);
        // When set_display is false, the child keeps whatever DISPLAY the harness itself has.
        if (set_display) {
            if (display)
                setenv("DISPLAY", display->c_str(), 1);
            else
                unsetenv("DISPLAY");
        }
        // Entries have the form NAME=value; putenv keeps the pointer it is given rather than a
        // copy, hence strdup.
        for (const auto &e : env)
            putenv(strdup(e.c_str()));
        execvp(file.c_str(), args.data());
        // Reached only when exec failed, so the parent sees exit status 127.
        _exit(127);
    }
    return pid;
}

// A pid that is zero or negative is left alone, and pid is -1 on every return, whether the process
// ended on SIGTERM or was killed.
void terminate(pid_t &pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    // await_end leaves the child unreaped; the waitpid below collects it. reap instead sends
    // SIGKILL first.
    if (!await_end(pid, default_timeout)) {
        reap(pid);
        return;
    }
    waitpid(pid, nullptr, 0);
    pid = -1;
}

// A file that cannot be opened yields an empty string; blocked_call relies on that.
std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A line counts only if its last column is exactly path and it carries the flags field 00010000.
bool listening(const std::string &path)
{
    std::ifstream in("/proc/net/unix");
    std::string line;
    while (std::getline(in, line))
        if (line.size() > path.size() && line.ends_with(" " + path) &&
            line.find(" 00010000 ") != std::string::npos)
            return true;
    return false;
}

// O_EXCL makes creating the lock fail when the file already exists, so a number already claimed by
// another process is skipped. The caller owns the lock path and must unlink it.
int claim_display(std::string &lock)
{
    // Seeded once per process, so test processes running side by side draw different numbers.
    static std::mt19937 rng(std::random_device{}());
    for (int attempt = 0; attempt < 100; attempt++) {
        // rng() % 700 lies in 0..699, so the number lies in 200..899.
        const int number = 200 + int(rng() % 700);
        const std::string path = "/tmp/.X" + std::to_string(number) + "-lock";
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0444);
        if (fd < 0)
            continue;
        char owner[16];
        // The pid is right-aligned in ten columns and followed by a newline: 11 bytes for any pid
        // of up to ten digits.
        const int n = snprintf(owner, sizeof owner, "%10d\n", int(getpid()));
        const bool written = write(fd, owner, size_t(n)) == n;
        close(fd);
        // A lock without its owner's pid is removed, and another number is tried.
        if (!written) {
            unlink(path.c_str());
            continue;
        }
        lock = path;
        return number;
    }
    fail("no free display number for xtrace");
}

}  // namespace detail

// ---------------------------------------------------------------- XServer

XServer::XServer(ServerOptions o)
{
    // Xvfb picks a free display number itself and writes it, followed by a newline, to the write
    // end given by -displayfd.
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
    // A negative default_class means -cc is not passed.
    if (o.default_class >= 0)
        argv.insert(argv.end(), {"-cc", std::to_string(o.default_class)});
    if (!o.font_path.empty())
        argv.insert(argv.end(), {"-fp", o.font_path});
    // fds[1] is kept open in the child so Xvfb can write the number to it.
    pid_ = spawn(argv, "Xvfb", -1, -1, {}, std::nullopt, false, {fds[1]});
    // With the parent's copy closed, an Xvfb that dies before writing gives end-of-file instead of
    // a stall.
    close(fds[1]);

    std::string number;
    char c;
    pollfd p{fds[0], POLLIN, 0};
    // Each character may take up to 10 seconds to arrive. Reading stops at the newline, at
    // end-of-file or on a timeout; "42\n" yields "42".
    while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    // Nothing arrived, so the server is stopped before failing.
    if (number.empty()) {
        terminate(pid_);
        fail("Xvfb did not start");
    }
    number_ = std::stoi(number);
    // The name becomes ":42" for number 42.
    name_ = ":" + number;
    dpy_ = XOpenDisplay(name_.c_str());
    if (!dpy_) {
        terminate(pid_);
        fail("cannot connect to the Xvfb just started");
    }
    // Top-level windows' arrivals wake wait_for_window.
    XSelectInput(dpy_, root(), SubstructureNotifyMask);
    // The round trip makes the event selection take effect before the constructor returns.
    XSync(dpy_, False);
    if (o.window_manager)
        start_window_manager();
}

// Writes a twmrc into a fresh temporary directory, starts twm with it, and returns once twm has
// taken over the root.
void XServer::start_window_manager()
{
    char dir[] = "/tmp/velmo-twm-XXXXXX";
    if (!mkdtemp(dir))
        fail("mkdtemp failed");
    wm_dir_ = dir;
    // Interactive placement would grab the server and freeze every client.
    std::ofstream(wm_dir_ + "/twmrc") << "RandomPlacement\nNoGrabServer\n";
    wm_pid_ = spawn({"twm", "-display", name_, "-f", wm_dir_ + "/twmrc"}, "twm", -1, -1,
                    {"LC_ALL=C"}, name_, true);
    // Only one client can select SubstructureRedirectMask on the root, so once it appears among
    // all clients' masks, twm is managing the screen.
    wait_until(
        dpy_, [&] { return attributes(dpy_, root()).all_event_masks & SubstructureRedirectMask; },
        "twm did not take the screen");
}

// After this call dpy_ is null and both pids are -1, so the destructor only removes twm's
// directory.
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

// twm is stopped before the server it is connected to; the temporary twmrc and its directory are
// removed last.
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

Program::Program(Launch l) : name_(l.argv0.empty() ? l.path : l.argv0)
{
    // The stdout pipe is made only when output is not sent to a file; otherwise out stays {-1,
    // -1}, and only standard error is pumped.
    int out[2] = {-1, -1}, err[2];
    if (l.stdout_file.empty() && pipe(out) != 0)
        fail("pipe failed");
    if (pipe(err) != 0)
        fail("pipe failed");
    int out_write = out[1];
    // If the file cannot be opened, out_write is -1, and spawn sends the child's stdout to
    // /dev/null.
    if (!l.stdout_file.empty())
        out_write = open(l.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // argv[0] is argv0 when given, else the path.
    std::vector<std::string> argv = {l.argv0.empty() ? l.path : l.argv0};
    argv.insert(argv.end(), l.args.begin(), l.args.end());
    // execvp with a path containing a slash runs exactly that file.
    pid_ = spawn(argv, l.path, out_write, err[1], l.env, l.display, true);
    // The parent drops its write ends, so end-of-file arrives once the child and anything it
    // started have closed theirs.
    close(out_write);
    close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
    // The registry holds raw pointers, so the move constructor swaps in the new address and the
    // destructor removes it.
    live_programs.push_back(this);
}

// The source is left with pid and descriptors of -1, so its destructor neither kills nor closes
// anything.
Program::Program(Program &&o) noexcept
    : name_(std::move(o.name_)), pid_(std::exchange(o.pid_, -1)), out_fd_(std::exchange(o.out_fd_, -1)),
      err_fd_(std::exchange(o.err_fd_, -1)), out_(std::move(o.out_)), err_(std::move(o.err_)),
      taken_(o.taken_), status_(std::exchange(o.status_, std::nullopt))
{
    std::replace(live_programs.begin(), live_programs.end(), &o, this);
}

Program::~Program()
{
    std::erase(live_programs, this);
    // Once reaped (status_ set), the pid may belong to another process, so only an unreaped child
    // is killed.
    if (!status_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0)
        close(out_fd_);
    if (err_fd_ >= 0)
        close(err_fd_);
}

// Makes at most one poll; each ready pipe is read once, up to 64 KiB. With both pipes closed, it
// only waits for the process to end, without reaping it.
void Program::pump(Duration timeout)
{
    pollfd p[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (out_fd_ < 0 && err_fd_ < 0) {
        await_end(pid_, timeout);
        return;
    }
    if (poll(p, 2, int(timeout.count())) <= 0)
        return;
    for (int i = 0; i < 2; i++) {
        // POLLHUP and POLLERR are included so a closed pipe is read, returns 0, and is then closed
        // here.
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

// Reaps the child without blocking. status_ holds the exit code, or 128 plus the signal number:
// 137 for SIGKILL (9). Once set, waitpid is not called again.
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

// out_ keeps all output, and taken_ marks the consumed prefix. With out_ "a\nb" and taken_ 0, it
// returns "a" and sets taken_ to 2; "b" waits for its newline.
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
        // Lines already buffered are returned even past the deadline. An unterminated last line,
        // after stdout has closed and the program has ended, leads to failure.
        if (left <= Duration(0) || (out_fd_ < 0 && !running()))
            fail("no further line on standard output; stdout so far:\n" + out_ + "\nstderr:\n" + err_);
        // Slices of at most 100 ms let the program's end be noticed without waiting out the whole
        // timeout.
        pump(std::min(left, Duration(100)));
    }
}

// One deadline covers every line, and the matching line is included as the last element.
std::vector<std::string> Program::lines_until(std::string_view line, Duration timeout)
{
    std::vector<std::string> lines;
    const auto deadline = Clock::now() + timeout;
    do {
        lines.push_back(next_line(std::chrono::duration_cast<Duration>(deadline - Clock::now())));
    } while (lines.back() != line);
    return lines;
}

// Makes one non-blocking read; a partial trailing line stays for a later call.
std::vector<std::string> Program::pending_lines()
{
    pump(Duration(0));
    std::vector<std::string> lines;
    for (size_t nl; (nl = out_.find('\n', taken_)) != std::string::npos; taken_ = nl + 1)
        lines.push_back(out_.substr(taken_, nl - taken_));
    return lines;
}

std::string Program::report()
{
    pump(Duration(0));
    // running() reaps an ended child, so status_ is set before it is dereferenced.
    const std::string state = running() ? "is still running" : "ended with status " + std::to_string(*status_);
    return name_ + " " + state + "; its standard error:\n" + err_;
}

int Program::wait_exit(Duration timeout)
{
    const auto deadline = Clock::now() + timeout;
    // Waits for both the exit and end-of-file on both pipes, so out() and err() are complete
    // afterwards.
    while (running() || out_fd_ >= 0 || err_fd_ >= 0) {
        if (Clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            // A process killed here is recorded as 128 + SIGKILL before failing.
            status_ = 128 + SIGKILL;
            fail("the program did not end in time; stdout:\n" + out_ + "\nstderr:\n" + err_);
        }
        pump(Duration(20));
    }
    return *status_;
}

// ---------------------------------------------------------------- processes' states

long blocked_call(pid_t pid)
{
    // The command name in stat is parenthesized and may contain ')' or spaces, so the state letter
    // is found two characters after the last ')'. Only 'S' counts.
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] != 'S')
        return -1;
    const std::string call = read_file("/proc/" + std::to_string(pid) + "/syscall");
    // The syscall file starts with a number only while the process is blocked in a call; an empty
    // file or other text gives -1.
    if (call.empty() || !isdigit(static_cast<unsigned char>(call[0])))
        return -1;
    return std::stol(call);
}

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
    // A result of -1 matches none of the listed calls, so the process counts as busy.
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
        // Each round is one round trip to the server, plus a drain of the output pipes. An
        // undrained full pipe would block the program in a write, so it could never read as idle.
        XSync(dpy, False);
        pump(Duration(0));
        // Every recording relay must be idle too, since a program's requests pass through it.
        const bool relays_idle = std::all_of(live_relays.begin(), live_relays.end(), process_idle);
        // Any busy reading resets the count, so three idle readings must follow each other.
        calm = process_idle(pid_) && relays_idle ? calm + 1 : 0;
        if (!running())
            fail("the program ended while the test waited for it; stderr:\n" + err_);
        if (Clock::now() > deadline)
            fail("the program never became idle");
        if (calm < 3)
            pause_briefly();
    }
}

}  // namespace vt
