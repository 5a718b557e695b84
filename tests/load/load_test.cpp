// Long runs under load: memory stays flat and no narration line is lost.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include <X11/extensions/XTest.h>

#include "harness.h"

using namespace vt;

namespace {

// Peak resident set of a process, in kB.
long peak_rss_kb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6));
    return -1;
}

// Under AddressSanitizer freed memory waits in a quarantine instead of being
// reused; without one, RSS means here what it means in a plain build.
const std::vector<std::string> no_quarantine = {
    "ASAN_OPTIONS=quarantine_size_mb=0:thread_local_quarantine_size_kb=0:detect_leaks=1"};

Window trail_window(Display *dpy, Window top)
{
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    XQueryTree(dpy, top, &root, &parent, &children, &n);
    const Window trail = n ? children[0] : None;
    if (children)
        XFree(children);
    return trail;
}

constexpr int motions = 100000, rounds = 10;
// Growth allowed over a run: how the reads happen to split the events moves
// the heap's high-water mark by a few dozen kB, while keeping even one event
// record (32 bytes) per event would add several hundred.
constexpr long rss_slack_kb = 128;

// Drags across the trail window for `motions` XTest motions with button 1
// held, taking the program's lines as they come so the pipe never fills.
// Returns the number of "got a motion event" lines and the peak RSS after
// each tenth of the drag.
std::pair<size_t, std::vector<long>> drag(const XServer &x, Program &p, Window trail)
{
    Display *dpy = x.dpy();
    int tx, ty;
    Window child;
    XTranslateCoordinates(dpy, trail, x.root(), 0, 0, &tx, &ty, &child);
    move_pointer(dpy, tx + 5, ty + 5);
    button_down(dpy, 1);
    size_t lines = 0;
    std::vector<long> peaks;
    const auto take = [&] {
        for (const auto &line : p.pending_lines())
            lines += line == "got a motion event";
    };
    for (int round = 0; round < rounds; round++) {
        for (int i = 0; i < motions / rounds; i++) {
            // Every motion lands on a new position inside the window.
            XTestFakeMotionEvent(dpy, DefaultScreen(dpy), tx + 5 + i % 40, ty + 5 + (i / 40) % 2 * 30,
                                 CurrentTime);
            // The program catches up every 500 motions, so its queue never
            // holds more than that however busy the machine is.
            if (i % 500 == 499) {
                p.settle(dpy);
                take();
            }
        }
        XSync(dpy, False);
        p.settle(dpy);
        take();
        peaks.push_back(peak_rss_kb(p.pid()));
    }
    button_up(dpy, 1);
    return {lines, peaks};
}

}  // namespace

TEST(Load, HundredThousandMotionsIntoDots)
{
    // Plain motion events: one event, one line, one point for each motion.
    XServer x;
    Program p({.path = program_path("velmo-dots"), .display = x.name(), .env = no_quarantine});
    const Window top = wait_for_window(x.dpy(), "velmora");
    p.settle(x.dpy());
    const auto [lines, peaks] = drag(x, p, trail_window(x.dpy(), top));
    EXPECT_EQ(lines, size_t(motions));
    EXPECT_LE(peaks.back() - peaks.front(), rss_slack_kb) << "peak RSS per tenth (kB): " << testing::PrintToString(peaks);
    RecordProperty("peak_rss_kb_per_tenth", testing::PrintToString(peaks));
    EXPECT_EQ(p.err(), "");
}

TEST(Load, HundredThousandMotionsIntoTracer)
{
    // Motion hints: far fewer events than motions, and for each one handled
    // a line and a pointer query.
    XServer x;
    Recorder rec(x);
    Program p({.path = program_path("velmo-tracer"), .display = rec.name(), .env = no_quarantine});
    const Window top = wait_for_window(x.dpy(), "velmora");
    p.settle(x.dpy());
    const auto [lines, peaks] = drag(x, p, trail_window(x.dpy(), top));
    rec.settle();
    EXPECT_GT(lines, 0u);
    EXPECT_EQ(lines, count(rec.requests(), "QueryPointer"));
    EXPECT_LE(peaks.back() - peaks.front(), rss_slack_kb) << "peak RSS per tenth (kB): " << testing::PrintToString(peaks);
    RecordProperty("peak_rss_kb_per_tenth", testing::PrintToString(peaks));
    RecordProperty("hints", std::to_string(lines));
    EXPECT_EQ(p.err(), "");
}

TEST(Load, BurstsOfExposuresKeepMemoryFlat)
{
    XServer x;
    Program p({.path = program_path("velmo-shared"), .display = x.name(), .env = no_quarantine});
    const Window w = wait_for_window(x.dpy(), "Velmo Window Program");
    p.settle(x.dpy());

    std::vector<long> peaks;
    for (int burst = 0; burst < 20; burst++) {
        // A thousand exposures queue up while the program is stopped.
        kill(p.pid(), SIGSTOP);
        for (int i = 0; i < 1000; i++)
            XClearArea(x.dpy(), w, i % 300, i % 170, 10, 10, True);
        XSync(x.dpy(), False);
        kill(p.pid(), SIGCONT);
        p.settle(x.dpy());
        peaks.push_back(peak_rss_kb(p.pid()));
    }
    // The first bursts set the high-water mark of Xlib's event queue.
    EXPECT_LE(peaks.back() - peaks[1], rss_slack_kb) << "peak RSS per burst (kB): " << testing::PrintToString(peaks);
    RecordProperty("peak_rss_kb_per_burst", testing::PrintToString(peaks));
    EXPECT_EQ(p.err(), "");
}
