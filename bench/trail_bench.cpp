// Benchmark of the trail programs (not a test; see run-trail-bench).
//
// 1. From the protocol record: a drag with a button held makes velmo-dots
//    send only drawing requests, none that waits for a reply, and
//    velmo-tracer exactly one QueryPointer per motion hint and nothing else
//    that waits.
// 2. A drag of N motion events (20000 by default) injected through XTest into
//    a 50 x 50 window that is already up, with a button held: velmo-dots'
//    trail window, and on the same drag the inner window of xev, run with
//    "-event mouse", the pointer events of the xev that Debian 12 ships. For
//    each, with standard output to a pipe and to a file: events handled per
//    second, CPU time per event of the client and of the X server, write
//    calls and context switches per event, and the event lines that arrived.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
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

// Injects the drag on a connection of its own, as fast as the server takes
// it, or paced: each motion handled by the server before the next is sent.
void inject(const std::string &server, Window target, int events, bool paced = false)
{
    Display *dpy = XOpenDisplay(server.c_str());
    int ox, oy;
    Window child;
    XTranslateCoordinates(dpy, target, DefaultRootWindow(dpy), 0, 0, &ox, &oy, &child);
    for (int i = 0; i < events; i++) {
        const auto [x, y] = nth(i);
        XTestFakeMotionEvent(dpy, DefaultScreen(dpy), ox + x, oy + y, CurrentTime);
        if (paced)
            XSync(dpy, False);
    }
    XSync(dpy, False);
    XCloseDisplay(dpy);
}

// CPU time of a process in microseconds: the scheduler's nanosecond count
// where the kernel keeps it, else user + system clock ticks.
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

// Standard output of a client, read from its pipe or its file, counted in
// lines that start with a marker.
class Output {
public:
    Output(Program &program, std::string file, std::string marker)
        : program_(program), file_(std::move(file)), marker_(std::move(marker))
    {
        if (!file_.empty())
            fd_ = open(file_.c_str(), O_RDONLY);
    }
    ~Output()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    int marked() const { return marked_; }
    int lines() const { return lines_; }

    // Reads what is there; waits a little when nothing is.
    void poll()
    {
        if (fd_ < 0) {
            count(program_.next_line(Duration(30000)));
            return;
        }
        char buf[65536];
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n <= 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            return;
        }
        partial_.append(buf, size_t(n));
        size_t start = 0;
        for (size_t nl; (nl = partial_.find('\n', start)) != std::string::npos; start = nl + 1)
            count(partial_.substr(start, nl - start));
        partial_.erase(0, start);
    }
    // Takes everything that arrived so far and forgets it.
    void reset(Display *dpy)
    {
        program_.settle(dpy);
        if (fd_ >= 0) {
            while (read(fd_, buf_, sizeof buf_) > 0)
                ;
            partial_.clear();
        } else {
            program_.pending_lines();
        }
        marked_ = lines_ = 0;
    }

private:
    void count(const std::string &line)
    {
        lines_++;
        if (line.starts_with(marker_))
            marked_++;
    }
    Program &program_;
    std::string file_, marker_, partial_;
    int fd_ = -1, marked_ = 0, lines_ = 0;
    char buf_[65536];
};

struct Subject {
    const char *label;
    std::string path;
    std::vector<std::string> args;
    const char *window_name;
    const char *marker;  // the first line a motion event prints
};

struct Figures {
    double seconds, client_us, server_us;
    Calls per_event;
    int events, lines, marked;
};

Figures drag(const Subject &s, bool to_file, int events)
{
    XServer x;
    const std::string file = to_file ? "/tmp/velmo-bench-out-" + std::to_string(getpid()) : "";
    Program p({.path = s.path, .args = s.args, .display = x.name(), .stdout_file = file});
    const Window target = only_child(x.dpy(), wait_for_window(x.dpy(), s.window_name));
    p.settle(x.dpy());
    Output out(p, file, s.marker);
    move_into(x.dpy(), target, side / 2, side - 1);
    button_down(x.dpy(), 1);
    out.reset(x.dpy());

    const double client0 = cpu_us(p.pid()), server0 = cpu_us(x.pid());
    const Calls calls0 = calls(p.pid());
    const auto t0 = Clock::now();
    std::thread injector(inject, x.name(), target, events, false);
    const auto deadline = t0 + std::chrono::seconds(60);
    while (out.marked() < events && Clock::now() < deadline)
        out.poll();
    const auto t1 = Clock::now();
    injector.join();
    p.settle(x.dpy());
    const double client1 = cpu_us(p.pid()), server1 = cpu_us(x.pid());
    const Calls made = calls(p.pid()) - calls0;
    button_up(x.dpy(), 1);
    if (!file.empty())
        unlink(file.c_str());
    return {std::chrono::duration<double>(t1 - t0).count(),
            (client1 - client0) / events,
            (server1 - server0) / events,
            {made.writes / events, made.switches / events},
            events,
            out.lines(),
            out.marked()};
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

        inject(x.name(), trail, events, true);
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
        printf("  %s: %s\n", dots ? "no request waits for a reply" : "one QueryPointer per hint, nothing else waits",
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

} // namespace

int main(int argc, char **argv)
{
    const int events = argc > 1 ? atoi(argv[1]) : 20000;
    const int repeats = argc > 2 ? atoi(argv[2]) : 7;
    setvbuf(stdout, nullptr, _IOLBF, 0);

    printf("== protocol record of a drag of 1000 motions, each synced\n");
    bool ok = protocol_check(1000);

    const Subject dots{"velmo-dots", program_path("velmo-dots"), {}, "velmora", "got a motion event"};
    const Subject xev{"xev", "xev", {"-event", "mouse", "-geometry", "+0+0"}, "Event Tester",
                      "MotionNotify event"};
    printf("\n== drag of %d motion events, %d runs each, medians\n", events, repeats);
    printf("%-11s %-6s %10s %15s %12s %7s %12s %7s %7s\n", "client", "stdout", "events/s",
           "(min-max)", "client us/ev", "(min)", "server us/ev", "lines", "events");
    // Runs alternate between the clients, so that both meet the same load.
    struct Series {
        std::vector<double> rate, client, server, writes, switches;
        int lines = 0, marked = 0;
    };
    std::map<std::string, Series> series;
    for (int r = 0; r < repeats; r++) {
        for (bool to_file : {false, true}) {
            for (const Subject *s : {&dots, &xev}) {
                const Figures f = drag(*s, to_file, events);
                Series &m = series[std::string(s->label) + (to_file ? " file" : " pipe")];
                m.rate.push_back(f.marked / f.seconds);
                m.client.push_back(f.client_us);
                m.server.push_back(f.server_us);
                m.writes.push_back(f.per_event.writes);
                m.switches.push_back(f.per_event.switches);
                m.lines = f.lines;
                m.marked = f.marked;
                if (s == &dots && (f.marked != events || f.lines != events))
                    ok = false;
            }
        }
    }
    std::map<std::string, std::pair<double, double>> result;  // rate, client cpu
    for (const char *where : {" pipe", " file"}) {
        for (const Subject *s : {&dots, &xev}) {
            const std::string key = s->label + std::string(where);
            const Series &m = series[key];
            // Other load only adds: the slowest and fastest runs show how much.
            const auto [low, high] = std::minmax_element(m.rate.begin(), m.rate.end());
            printf("%-11s %-6s %10.0f %7.0f-%-7.0f %12.2f %7.2f %12.2f %7d %7d\n", s->label,
                   where + 1, median(m.rate), *low, *high, median(m.client),
                   *std::min_element(m.client.begin(), m.client.end()), median(m.server), m.lines,
                   m.marked);
            result[key] = {median(m.rate), median(m.client)};
        }
    }
    printf("\nper event, medians: write calls (stdout and X), context switches\n");
    for (const char *where : {" pipe", " file"}) {
        for (const Subject *s : {&dots, &xev}) {
            const Series &m = series[s->label + std::string(where)];
            printf("%-11s %-6s %6.2f %6.2f\n", s->label, where + 1, median(m.writes),
                   median(m.switches));
        }
    }
    for (const char *where : {" pipe", " file"}) {
        const auto d = result[std::string("velmo-dots") + where], e = result[std::string("xev") + where];
        const bool pass = d.first >= e.first && d.second < e.second;
        printf("velmo-dots vs xev,%s: %.0f%% of xev's rate, %.0f%% of its CPU per event: %s\n", where,
               100 * d.first / e.first, 100 * d.second / e.second, pass ? "goal met" : "goal NOT met");
        ok = ok && pass;
    }
    return ok ? 0 : 1;
}
