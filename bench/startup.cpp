// Start-up of velmo-shared against the floor a plain C client sets with the
// same Xlib calls (bench/minimal.c), on one depth-8 Xvfb with -noreset:
//   - round trips from exec to the first drawn text, from an xtrace record;
//   - time from exec to the window being mapped, median of interleaved runs;
//   - peak RSS.
//
//   startup-bench [RUNS]
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "harness.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Client {
    const char *name;
    std::string path;
};

pid_t launch(const std::string &path, const std::string &display)
{
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        freopen("/dev/null", "w", stdout);
        setenv("DISPLAY", display.c_str(), 1);
        execl(path.c_str(), path.c_str(), (char *)nullptr);
        _exit(127);
    }
    return pid;
}

// Round trips up to the first drawn text.
int round_trips(const vt::XServer &x, const std::string &path)
{
    vt::Recorder rec(x);
    const pid_t pid = launch(path, rec.name());
    int replies = -1;
    for (int tries = 0; tries < 5000 && replies < 0; tries++) {
        int n = 0;
        for (const auto &line : rec.lines()) {
            if (line.find("Request(74): PolyText8") != std::string::npos) {
                replies = n;
                break;
            }
            if (line.compare(3, 3, ":>:") == 0 && line.find("Reply to ") != std::string::npos)
                n++;
        }
        usleep(1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return replies;
}

struct Run {
    double ms;
    long rss_kb;
};

// exec to MapNotify; then, once the client has drawn, its peak RSS.
Run timed_run(const vt::XServer &x, const std::string &path, bool exits_after_drawing)
{
    Display *dpy = x.dpy();
    while (XPending(dpy)) {
        XEvent e;
        XNextEvent(dpy, &e);
    }
    const auto t0 = Clock::now();
    const pid_t pid = launch(path, x.name());
    XEvent e;
    do
        XNextEvent(dpy, &e);
    while (e.type != MapNotify);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    int st;
    rusage ru;
    if (exits_after_drawing) {
        wait4(pid, &st, 0, &ru);
        return {ms, ru.ru_maxrss};
    }
    // Drawn once it sleeps and our round trip has passed its requests.
    for (int calm = 0; calm < 3;) {
        XSync(dpy, False);
        calm = vt::process_idle(pid) ? calm + 1 : 0;
        usleep(200);
    }
    kill(pid, SIGKILL);
    wait4(pid, &st, 0, &ru);
    return {ms, ru.ru_maxrss};
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 41;
    const Client clients[] = {{"minimal C client", MINIMAL_CLIENT},
                              {"velmo-shared", vt::program_path("velmo-shared")}};
    vt::XServer x({.width = 960, .height = 720, .depth = 8});

    printf("round trips from exec to the first drawn text:\n");
    for (const auto &c : clients)
        printf("  %-18s %d\n", c.name, round_trips(x, c.path));

    std::vector<double> ms[2], rss[2];
    for (int i = 0; i < runs; i++)
        for (int c = 0; c < 2; c++) {
            const Run r = timed_run(x, clients[c].path, c == 0);
            ms[c].push_back(r.ms);
            rss[c].push_back(double(r.rss_kb));
        }
    printf("exec to mapped, median of %d interleaved runs; peak RSS, median:\n", runs);
    for (int c = 0; c < 2; c++)
        printf("  %-18s %6.2f ms   %6.0f kB\n", clients[c].name, median(ms[c]),
               median(rss[c]));
    printf("ratios velmo-shared / minimal: time %.3f, RSS %.3f\n", median(ms[1]) / median(ms[0]),
           median(rss[1]) / median(rss[0]));
    return 0;
}
