// Long runs under load: memory stays bounded and no narration line is lost.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>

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

// A leak raises the peak RSS with every round of the same work, without
// end; what an allocator keeps for itself reaches its mark and stays there,
// wherever that mark is. So the rounds go on until the peak has held still
// for `still_rounds` of them. A sanitizer runtime may keep a little of its
// own for ever (gcc 14's AddressSanitizer, a few bytes per event handled,
// with the plain build flat), so a run that reaches `max_rounds` without a
// plateau is judged by its rate instead: over its later half the peak must
// grow by less than a pointer per event, the least that keeping anything
// per event costs.
constexpr size_t still_rounds = 5, max_rounds = 40;

bool plateaued(const std::vector<long> &peaks)
{
    return peaks.size() > still_rounds && peaks.back() == peaks[peaks.size() - 1 - still_rounds];
}

// Whether memory stays bounded over rounds of `events` events each.
bool bounded(const std::vector<long> &peaks, size_t events)
{
    if (plateaued(peaks))
        return true;
    const size_t half = peaks.size() / 2;
    const long growth_bytes = (peaks.back() - peaks[peaks.size() - 1 - half]) * 1024;
    return half > 0 && growth_bytes < long(half * events * sizeof(void *));
}

// Runs `round` until the program's peak RSS plateaus, at least `min_rounds`
// times; returns the peak after each.
std::vector<long> rounds_until_plateau(pid_t pid, const std::function<void()> &round, size_t min_rounds = 0)
{
    std::vector<long> peaks;
    while (peaks.size() < max_rounds && (peaks.size() < min_rounds || !plateaued(peaks))) {
        round();
        peaks.push_back(peak_rss_kb(pid));
    }
    return peaks;
}

constexpr int motions = 100000, round_motions = 5000;

// Drags across the trail window with button 1 held, `round_motions` XTest
// motions a round, at least `motions` in all, until the peak RSS plateaus,
// taking the program's lines as they come so the pipe never fills. Returns
// the motions made, the "got a motion event" lines and the peaks.
struct Drag {
    size_t motions = 0, lines = 0;
    std::vector<long> peaks;
};

Drag drag(const XServer &x, Program &p, Window trail)
{
    Display *dpy = x.dpy();
    int tx, ty;
    Window child;
    XTranslateCoordinates(dpy, trail, x.root(), 0, 0, &tx, &ty, &child);
    move_pointer(dpy, tx + 5, ty + 5);
    button_down(dpy, 1);
    Drag d;
    const auto take = [&] {
        for (const auto &line : p.pending_lines())
            d.lines += line == "got a motion event";
    };
    const auto round = [&] {
        for (int i = 0; i < round_motions; i++) {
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
        d.motions += round_motions;
    };
    d.peaks = rounds_until_plateau(p.pid(), round, motions / round_motions);
    button_up(dpy, 1);
    return d;
}

}  // namespace

TEST(Load, HundredThousandMotionsIntoDots)
{
    // Plain motion events: one event, one line, one point for each motion.
    XServer x;
    Program p({.path = program_path("velmo-dots"), .display = x.name(), .env = no_quarantine});
    const Window top = wait_for_window(x.dpy(), "velmora");
    p.settle(x.dpy());
    const Drag d = drag(x, p, first_child(x.dpy(), top));
    EXPECT_EQ(d.lines, d.motions);
    EXPECT_TRUE(bounded(d.peaks, round_motions)) << "peak RSS per round (kB): " << testing::PrintToString(d.peaks);
    RecordProperty("peak_rss_kb_per_round", testing::PrintToString(d.peaks));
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
    const Drag d = drag(x, p, first_child(x.dpy(), top));
    rec.settle();
    EXPECT_GT(d.lines, 0u);
    EXPECT_EQ(d.lines, count(rec.requests(), "QueryPointer"));
    EXPECT_TRUE(bounded(d.peaks, round_motions)) << "peak RSS per round (kB): " << testing::PrintToString(d.peaks);
    RecordProperty("peak_rss_kb_per_round", testing::PrintToString(d.peaks));
    RecordProperty("hints", std::to_string(d.lines));
    EXPECT_EQ(p.err(), "");
}

TEST(Load, BurstsOfExposuresKeepMemoryFlat)
{
    XServer x;
    Program p({.path = program_path("velmo-shared"), .display = x.name(), .env = no_quarantine});
    const Window w = wait_for_window(x.dpy(), "Velmo Window Program");
    p.settle(x.dpy());

    constexpr int exposures = 1000;
    const auto burst = [&] {
        // A thousand exposures queue up while the program is stopped.
        kill(p.pid(), SIGSTOP);
        for (int i = 0; i < exposures; i++)
            XClearArea(x.dpy(), w, i % 300, i % 170, 10, 10, True);
        XSync(x.dpy(), False);
        kill(p.pid(), SIGCONT);
        p.settle(x.dpy());
    };
    const std::vector<long> peaks = rounds_until_plateau(p.pid(), burst);
    EXPECT_TRUE(bounded(peaks, exposures)) << "peak RSS per burst (kB): " << testing::PrintToString(peaks);
    RecordProperty("peak_rss_kb_per_burst", testing::PrintToString(peaks));
    EXPECT_EQ(p.err(), "");
}
