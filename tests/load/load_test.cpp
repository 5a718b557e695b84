// Long runs under load: memory stays flat and no narration line is lost.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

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

}  // namespace

TEST(Load, BurstsOfExposuresKeepMemoryFlat)
{
    XServer x;
    // Under AddressSanitizer freed memory waits in a quarantine instead of
    // being reused; without one, RSS means here what it means in a plain build.
    Program p({.path = program_path("velmo-shared"), .display = x.name(),
               .env = {"ASAN_OPTIONS=quarantine_size_mb=0:thread_local_quarantine_size_kb=0:detect_leaks=1"}});
    const Window w = wait_for_window(x.dpy(), "Velmo Window Program");
    p.settle(x.dpy());

    std::vector<long> peaks;
    for (int burst = 0; burst < 10; burst++) {
        // A thousand exposures queue up while the program is stopped.
        kill(p.pid(), SIGSTOP);
        for (int i = 0; i < 1000; i++)
            XClearArea(x.dpy(), w, i % 300, i % 170, 10, 10, True);
        XSync(x.dpy(), False);
        kill(p.pid(), SIGCONT);
        p.settle(x.dpy());
        peaks.push_back(peak_rss_kb(p.pid()));
    }
    // The first bursts set the high-water mark of Xlib's event queue, which
    // depends a little on how the reads split a burst; the later half adds
    // nothing but page-sized noise.
    EXPECT_LE(peaks[9] - peaks[4], 16) << "peak RSS per burst (kB): " << testing::PrintToString(peaks);
    RecordProperty("peak_rss_kb_per_burst", testing::PrintToString(peaks));
    EXPECT_EQ(p.err(), "");
}
