// Benchmark of the trail programs (not a test; see run-trail-bench).
//
// 1. From the protocol record: a drag with a button held makes velmo-dots
//    send only drawing requests, none that waits for a reply, and
//    velmo-tracer exactly one QueryPointer per motion hint and nothing else
//    that waits.
// 2. A drag of N motion events (20000 by default) injected through XTest into
//    a 50 x 50 window that is already up, with a button held, into each of:
//    velmo-dots' trail window; minimal-dots, a C client doing just its job
//    (minimal-dots.c); the inner window of xev, run with "-event mouse", the
//    pointer events of the xev that Debian 12 ships; velmo-tracer and
//    minimal-tracer (minimal-tracer.c), whose drags are paced, since a hint
//    comes only after a query. For each, with standard output to a pipe and
//    to a file: events (or hints) handled per second, CPU time per event of
//    the client and of the X server, write calls and context switches per
//    event, and the event lines that arrived. Every client is timed from
//    the first motion sent to its exit, on a key (xev: a window manager's
//    close request) sent after the last motion, and the benchmark sleeps in
//    blocking calls meanwhile; runs alternate between the clients.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <sched.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

#include <X11/extensions/XTest.h>

#include "harness.h"

using namespace vt;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int side = 50;  // both drag windows are 50 x 50

// The i-th position of a drag: row by row, each one differs from the last.
std::pair<int, int> nth(int i) { return {i % side, (i / side) % side}; }

Window only_child(Display *dpy, Window w)
{
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    XQueryTree(dpy, w, &root, &parent, &children, &n);
    const Window child = n >= 1 ? children[0] : None;
    if (children)
        XFree(children);
    return child;
}

// The drag's own connection, opened before the clock starts. It sends the
// motions as fast as the server takes them, or paced: each motion handled
// by the server before the next is sent. Then it ends the client with one
// more event, queued behind the last motion.
class Injector {
public:
    Injector(const std::string &server, Window target) : dpy_(XOpenDisplay(server.c_str()))
    {
        Window child;
        XTranslateCoordinates(dpy_, target, DefaultRootWindow(dpy_), 0, 0, &ox_, &oy_, &child);
    }
    ~Injector() { XCloseDisplay(dpy_); }
    Injector(const Injector &) = delete;
    Injector &operator=(const Injector &) = delete;

    void drag(int events, bool paced = false)
    {
        for (int i = 0; i < events; i++) {
            const auto [x, y] = nth(i);
            XTestFakeMotionEvent(dpy_, DefaultScreen(dpy_), ox_ + x, oy_ + y, CurrentTime);
            if (paced)
                XSync(dpy_, False);
        }
        XSync(dpy_, False);
    }
    void press_key()
    {
        XTestFakeKeyEvent(dpy_, keycode(dpy_, XK_q), True, CurrentTime);
        XTestFakeKeyEvent(dpy_, keycode(dpy_, XK_q), False, CurrentTime);
        XSync(dpy_, False);
    }
    // What a window manager's close button sends: xev ends on it, not on a key.
    void ask_to_close(Window top)
    {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = top;
        e.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy_, top, False, NoEventMask, &e);
        XSync(dpy_, False);
    }

private:
    Display *dpy_;
    int ox_ = 0, oy_ = 0;
};

// CPU time of a process in microseconds: the scheduler's nanosecond count
// where the kernel keeps it, else user + system clock ticks. Readable until
// the process is reaped.
double cpu_us(pid_t pid)
{
    std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
    double ns;
    if (sched >> ns)
        return ns / 1000;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; i++) {
        if (i == 14)
            utime = std::stod(field);
        if (i == 15)
            stime = std::stod(field);
    }
    return (utime + stime) * 1e6 / double(sysconf(_SC_CLK_TCK));
}

// System calls and context switches of a process so far: what the client
// does per event, whatever else the machine is doing.
struct Calls {
    double writes = 0, switches = 0;
    Calls operator-(const Calls &o) const { return {writes - o.writes, switches - o.switches}; }
};

Calls calls(pid_t pid)
{
    Calls c;
    const std::string dir = "/proc/" + std::to_string(pid) + "/";
    std::ifstream io(dir + "io"), status(dir + "status");
    std::string key;
    double value;
    while (io >> key >> value)
        if (key == "syscw:")
            c.writes = value;
    std::string line;
    while (std::getline(status, line))
        if (line.find("ctxt_switches:") != std::string::npos)
            c.switches += std::stod(line.substr(line.find(':') + 1));
    return c;
}

std::vector<std::string> split_words(const char *text)
{
    std::vector<std::string> words;
    std::istringstream in(text ? text : "");
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// With VELMO_BENCH_PIN set, the client has a core of its own and the server,
// the drag and the pipe's reader share the other: no run depends on where
// the scheduler happens to put them.
const bool pinned = getenv("VELMO_BENCH_PIN") != nullptr;
constexpr int server_core = 0, client_core = 1;

void pin(pid_t pid, int core)
{
    if (!pinned)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    sched_setaffinity(pid, sizeof set, &set);
}

// A client with its standard output to a pipe, read by a thread that sleeps
// in read(), or to a file. Everything it writes is kept, so that the lines
// of a drag are those after a mark.
class Client {
public:
    Client(const std::string &path, const std::vector<std::string> &args, const std::string &display,
           const std::string &file)
        : file_(file)
    {
        int fds[2] = {-1, -1};
        if (file.empty() && pipe(fds) != 0)
            throw std::runtime_error("pipe failed");
        // VELMO_BENCH_WRAP, e.g. "valgrind --tool=callgrind", goes before
        // every client: a count of instructions does not vary with the load.
        std::vector<std::string> words = split_words(getenv("VELMO_BENCH_WRAP"));
        words.push_back(path);
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (auto &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        fflush(stdout);
        pid_ = fork();
        if (pid_ == 0) {
            pin(0, client_core);
            const int out = file.empty() ? fds[1] : open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, STDOUT_FILENO);
            if (fds[0] >= 0)
                close(fds[0]);
            setenv("DISPLAY", display.c_str(), 1);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        if (file.empty()) {
            close(fds[1]);
            pipe_ = fds[0];
            reader_ = std::thread([this] { read_pipe(); });
        }
    }
    ~Client()
    {
        if (!reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable())
            reader_.join();
        if (pipe_ >= 0)
            close(pipe_);
        if (!file_.empty())
            unlink(file_.c_str());
    }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    pid_t pid() const { return pid_; }

    // How much it has written; with a pipe, once the reader has taken all.
    size_t written()
    {
        if (file_.empty()) {
            wait_until(
                [&] {
                    int n = 0;
                    return ioctl(pipe_, FIONREAD, &n) == 0 && n == 0 && process_idle(reader_tid_);
                },
                "the pipe to drain");
            std::lock_guard lock(mutex_);
            return out_.size();
        }
        struct stat st {};
        stat(file_.c_str(), &st);
        return size_t(st.st_size);
    }
    // Sleeps until the client has exited, without reaping it, so that its
    // counters can still be read; then `reap`.
    void wait_exit()
    {
        siginfo_t info;
        waitid(P_PID, id_t(pid_), &info, WEXITED | WNOWAIT);
    }
    void reap()
    {
        waitpid(pid_, nullptr, 0);
        reaped_ = true;
    }
    // Everything written after `from`, once it has exited.
    std::string output_after(size_t from)
    {
        std::string all;
        if (file_.empty()) {
            reader_.join();
            all = std::move(out_);
        } else {
            std::ifstream in(file_);
            all.assign(std::istreambuf_iterator<char>(in), {});
        }
        return from < all.size() ? all.substr(from) : "";
    }

private:
    void read_pipe()
    {
        reader_tid_ = pid_t(syscall(SYS_gettid));
        pin(0, server_core);
        char buf[65536];
        for (ssize_t n; (n = read(pipe_, buf, sizeof buf)) > 0;) {
            std::lock_guard lock(mutex_);
            out_.append(buf, size_t(n));
        }
    }
    std::string file_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    int pipe_ = -1;
    std::atomic<pid_t> reader_tid_ = 0;
    std::thread reader_;
    std::mutex mutex_;
    std::string out_;
};

// Waits until the client sleeps for input with its requests handled.
void settle(Display *dpy, pid_t pid)
{
    int calm = 0;
    wait_until(
        [&] {
            XSync(dpy, False);
            calm = process_idle(pid) ? calm + 1 : 0;
            return calm >= 3;
        },
        "the client to become idle");
}

enum class Ending { key, close };

struct Subject {
    const char *label;
    std::string path;
    std::vector<std::string> args;
    const char *window_name;
    const char *marker;  // the first line a motion event prints
    Ending ending;
    // Motion hints come one per query, so their drag is paced: each motion
    // sent once the server has handled the last, as a hand would.
    bool hints = false;
};

struct Figures {
    double seconds, client_us, server_us;  // per marked line
    Calls per_event;
    int lines, marked;
};

std::pair<int, int> count_lines(const std::string &text, const std::string &marker)
{
    int lines = 0, marked = 0;
    for (const auto &line : split_lines(text)) {
        lines++;
        marked += line.starts_with(marker);
    }
    return {lines, marked};
}

// One drag into a client that is up and idle, from the first motion sent to
// the client's exit on the event that follows the last motion.
Figures drag(const Subject &s, bool to_file, int events)
{
    XServer x;
    const std::string file = to_file ? "/tmp/velmo-bench-out-" + std::to_string(getpid()) : "";
    Client c(s.path, s.args, x.name(), file);
    const Window top = wait_for_window(x.dpy(), s.window_name);
    const Window target = only_child(x.dpy(), top);
    settle(x.dpy(), c.pid());
    move_into(x.dpy(), target, side / 2, side - 1);
    button_down(x.dpy(), 1);
    settle(x.dpy(), c.pid());
    pin(x.pid(), server_core);
    pin(0, server_core);
    Injector injector(x.name(), target);
    const size_t mark = c.written();

    const double client0 = cpu_us(c.pid()), server0 = cpu_us(x.pid());
    const Calls calls0 = calls(c.pid());
    const auto t0 = Clock::now();
    injector.drag(events, s.hints);
    if (s.ending == Ending::key)
        injector.press_key();
    else
        injector.ask_to_close(top);
    c.wait_exit();
    const auto t1 = Clock::now();
    const double client1 = cpu_us(c.pid()), server1 = cpu_us(x.pid());
    const Calls made = calls(c.pid()) - calls0;
    c.reap();
    const auto [lines, marked] = count_lines(c.output_after(mark), s.marker);
    const double n = std::max(marked, 1);
    return {std::chrono::duration<double>(t1 - t0).count(),
            (client1 - client0) / n,
            (server1 - server0) / n,
            {made.writes / n, made.switches / n},
            lines,
            marked};
}

// Names of the replies recorded after the first `from` lines.
std::map<std::string, int> replies_after(const Recorder &rec, size_t from)
{
    std::map<std::string, int> names;
    const auto lines = rec.lines();
    for (size_t i = from; i < lines.size(); i++) {
        const size_t r = lines[i].find(": Reply to ");
        if (lines[i].compare(3, 3, ":>:") == 0 && r != std::string::npos) {
            const size_t start = r + 11, end = lines[i].find(':', start);
            names[lines[i].substr(start, end - start)]++;
        }
    }
    return names;
}

std::map<std::string, int> requests_after(const Recorder &rec, size_t from)
{
    std::map<std::string, int> names;
    const auto all = rec.requests();
    for (size_t i = from; i < all.size(); i++)
        names[all[i].name]++;
    return names;
}

std::string show(const std::map<std::string, int> &names)
{
    std::string s;
    for (const auto &[name, n] : names)
        s += (s.empty() ? "" : ", ") + name + " x" + std::to_string(n);
    return s.empty() ? "none" : s;
}

// A drag into each program's trail window, recorded by xtrace. Paced, so
// that velmo-tracer's queries meet new motion and it gets many hints.
bool protocol_check(int events)
{
    bool ok = true;
    for (const char *name : {"velmo-dots", "velmo-tracer"}) {
        XServer x;
        Recorder rec(x);
        Program p({.path = program_path(name), .display = rec.name()});
        const Window trail = only_child(x.dpy(), wait_for_window(x.dpy(), "velmora"));
        // The trail window is mapped after the top one: a press before it
        // is would land in the top window and end velmo-tracer.
        p.settle(x.dpy());
        move_into(x.dpy(), trail, side / 2, side - 1);
        button_down(x.dpy(), 1);
        p.settle(x.dpy());
        rec.settle();
        p.pending_lines();
        const size_t lines0 = rec.lines().size(), requests0 = rec.requests().size();

        Injector(x.name(), trail).drag(events, true);
        p.settle(x.dpy());
        rec.settle();
        const int motions = int(p.pending_lines().size());
        const auto requests = requests_after(rec, requests0);
        const auto replies = replies_after(rec, lines0);
        int waited = 0;
        for (const auto &[reply, n] : replies)
            waited += n;
        printf("%s: %d motions injected, %d motion events (or hints) handled\n", name, events,
               motions);
        printf("  requests: %s\n  replies:  %s\n", show(requests).c_str(), show(replies).c_str());
        const bool dots = std::string(name) == "velmo-dots";
        const bool pass = dots ? waited == 0 && motions == events
                               : requests.count("QueryPointer") && requests.at("QueryPointer") == motions &&
                                     waited == motions;
        printf("  %s: %s\n",
               dots ? "no request waits for a reply" : "one QueryPointer per hint, nothing else waits",
               pass ? "yes" : "NO");
        ok = ok && pass;
        button_up(x.dpy(), 1);
    }
    return ok;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Series {
    std::vector<double> rate, client, server, writes, switches;
    int lines = 0, marked = 0;
};

// Rate and CPU per event of a client against another's, in per cent: the
// median of the ratios of runs made one after the other, which met about
// the same load.
std::pair<double, double> against(const Series &a, const Series &b)
{
    std::vector<double> rate, cpu;
    for (size_t i = 0; i < std::min(a.rate.size(), b.rate.size()); i++) {
        rate.push_back(100 * a.rate[i] / b.rate[i]);
        cpu.push_back(100 * a.client[i] / b.client[i]);
    }
    return {median(rate), median(cpu)};
}

constexpr double cpu_goal = 110, rate_goal = 90;  // per cent of the minimal client's

} // namespace

int main(int argc, char **argv)
{
    const int events = argc > 1 ? atoi(argv[1]) : 20000;
    const int repeats = argc > 2 ? atoi(argv[2]) : 7;
    setvbuf(stdout, nullptr, _IOLBF, 0);

    printf("== protocol record of a drag of 1000 motions, each synced\n");
    bool ok = protocol_check(1000);

    const char *motion = "got a motion event";
    const Subject dots{"velmo-dots", program_path("velmo-dots"), {}, "velmora", motion, Ending::key};
    const Subject minimal_dots{"min-dots", MINIMAL_DOTS, {}, "minimal-dots", motion, Ending::key};
    const Subject xev{"xev", "xev", {"-event", "mouse", "-geometry", "+0+0"}, "Event Tester",
                      "MotionNotify event", Ending::close};
    const Subject tracer{"velmo-tracer", program_path("velmo-tracer"), {}, "velmora", motion, Ending::key,
                         true};
    const Subject minimal_tracer{"min-tracer", MINIMAL_TRACER, {}, "minimal-tracer", motion, Ending::key,
                                 true};
    std::vector<const Subject *> subjects{&dots, &minimal_dots, &xev, &tracer, &minimal_tracer};
    if (argc > 3)  // only those named
        std::erase_if(subjects, [&](const Subject *s) {
            return std::find(argv + 3, argv + argc, std::string(s->label)) == argv + argc;
        });

    printf("\n== drag of %d motion events, %d runs each, medians; each client ends on the event after\n"
           "   the last motion (a key; xev a close request) and is timed to its exit\n",
           events, repeats);
    printf("%-12s %-6s %10s %15s %12s %7s %12s %7s %7s\n", "client", "stdout", "events/s",
           "(min-max)", "client us/ev", "(min)", "server us/ev", "lines", "events");
    // Runs alternate between the clients, so that all meet the same load,
    // in an order reversed every other time, so that a drift of the load
    // favours none.
    std::map<std::string, Series> series;
    for (int r = 0; r < repeats; r++) {
        for (bool to_file : {false, true}) {
            std::vector<const Subject *> order = subjects;
            if (r % 2)
                std::reverse(order.begin(), order.end());
            for (const Subject *s : order) {
                const Figures f = drag(*s, to_file, events);
                fprintf(stderr, "run %d %-12s %s: %8.0f events/s, %6.2f us/event, %d events\n", r + 1,
                        s->label, to_file ? "file" : "pipe", f.marked / f.seconds, f.client_us, f.marked);
                Series &m = series[std::string(s->label) + (to_file ? " file" : " pipe")];
                m.rate.push_back(f.marked / f.seconds);
                m.client.push_back(f.client_us);
                m.server.push_back(f.server_us);
                m.writes.push_back(f.per_event.writes);
                m.switches.push_back(f.per_event.switches);
                m.lines = f.lines;
                m.marked = f.marked;
                // Plain motion gives each client every event, one line each.
                const bool plain = !s->hints && s != &xev;
                if (plain && (f.marked != events || f.lines != events)) {
                    printf("%s lost events: %d lines, %d of %d motions\n", s->label, f.lines, f.marked,
                           events);
                    ok = false;
                }
            }
        }
    }
    for (const char *where : {" pipe", " file"}) {
        for (const Subject *s : subjects) {
            const Series &m = series[s->label + std::string(where)];
            // Other load only adds: the slowest and fastest runs show how much.
            const auto [low, high] = std::minmax_element(m.rate.begin(), m.rate.end());
            printf("%-12s %-6s %10.0f %7.0f-%-7.0f %12.2f %7.2f %12.2f %7d %7d\n", s->label,
                   where + 1, median(m.rate), *low, *high, median(m.client),
                   *std::min_element(m.client.begin(), m.client.end()), median(m.server), m.lines,
                   m.marked);
        }
    }
    printf("\nper event, medians: write calls (stdout and X), context switches\n");
    for (const char *where : {" pipe", " file"}) {
        for (const Subject *s : subjects) {
            const Series &m = series[s->label + std::string(where)];
            printf("%-12s %-6s %6.2f %6.2f\n", s->label, where + 1, median(m.writes),
                   median(m.switches));
        }
    }
    printf("\n");
    const auto ran = [&](const Subject *s) { return series.count(s->label + std::string(" pipe")) > 0; };
    for (const char *where : {" pipe", " file"}) {
        if (!ran(&dots) || !ran(&xev))
            break;
        const auto [rate, cpu] = against(series["velmo-dots" + std::string(where)],
                                         series["xev" + std::string(where)]);
        printf("velmo-dots vs xev,%s: %.0f%% of xev's rate, %.0f%% of its CPU per event\n", where, rate,
               cpu);
    }
    std::string missed;
    for (const auto &[program, minimal, unit] : {std::tuple{&dots, &minimal_dots, "event"},
                                                 std::tuple{&tracer, &minimal_tracer, "hint"}}) {
        for (const char *where : {" pipe", " file"}) {
            if (!ran(program) || !ran(minimal))
                break;
            const auto [rate, cpu] = against(series[program->label + std::string(where)],
                                             series[minimal->label + std::string(where)]);
            printf("%s vs the minimal client,%s: %.0f%% of its rate, %.0f%% of its CPU per %s\n",
                   program->label, where, rate, cpu, unit);
            // Judged as printed, in whole per cent.
            if (std::round(rate) < rate_goal || std::round(cpu) > cpu_goal)
                missed += std::string(" ") + program->label + where;
        }
    }
    printf("goal (rate at least %.0f%%, CPU at most %.0f%% of the minimal client's): %s\n", rate_goal,
           cpu_goal, missed.empty() ? "met" : ("NOT met by" + missed).c_str());
    return ok && missed.empty() ? 0 : 1;
}
