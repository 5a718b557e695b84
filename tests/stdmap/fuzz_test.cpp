// RGB_BEST_MAP as careless or hostile peers may leave it: seeded random
// records, each run ended with a key once its window is up. Whatever the
// record, the property is afterwards as the program read it or names a
// colormap that exists, no record ends it in an X error trace, and in the
// sanitizer build nothing is reported.
// VELMO_FUZZ_SEED replays or varies the sequence.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <X11/keysym.h>

#include "stdmap_fixture.h"
#include "harness.h"

using namespace vt;

namespace {

constexpr int runs_per_depth = 75;
constexpr unsigned default_seed = 20261216;
const std::string window_name = "Velmo Window Program";

template <typename T>
T pick(std::mt19937 &rng, const std::vector<T> &values)
{
    return values[std::uniform_int_distribution<size_t>(0, values.size() - 1)(rng)];
}

// What a record's fields are drawn from on this server: the edges that
// matter to the program, and a few values at random.
struct Choices {
    std::vector<unsigned long> colormaps, visuals;
    std::vector<unsigned long> maxima = {0, 1, 2, 3, 7, 255, 256, 0xffff, 0xffffffff};
    std::vector<unsigned long> mults = {0, 1, 4, 16, 256, 0x10000, 0xffffffff};
    std::vector<unsigned long> bases = {0, 1, 10, 255, 256, 0xffffffff};

    explicit Choices(const XServer &x)
    {
        Display *dpy = x.dpy();
        colormaps = {DefaultColormap(dpy, 0), 0x7777,
                     XCreateColormap(dpy, x.root(), DefaultVisual(dpy, 0), AllocNone)};
        visuals = {0, 0x7777, XVisualIDFromVisual(DefaultVisual(dpy, 0))};  // [2] the default
        // One visual of each class and depth, and a colormap of each.
        XVisualInfo vtemplate{};
        int n = 0;
        XVisualInfo *all = XGetVisualInfo(dpy, VisualNoMask, &vtemplate, &n);
        std::set<std::pair<int, int>> seen;
        for (int i = 0; i < n; i++) {
            if (!seen.insert({all[i].depth, all[i].c_class}).second)
                continue;
            visuals.push_back(all[i].visualid);
            colormaps.push_back(XCreateColormap(dpy, x.root(), all[i].visual, AllocNone));
        }
        XFree(all);
    }

    // Mostly none, the case where the program makes and publishes one.
    unsigned long colormap(std::mt19937 &rng) const
    {
        return rng() % 3 == 0 ? pick(rng, colormaps) : None;
    }

    // Half of them small, so that many cubes fit.
    unsigned long field(std::mt19937 &rng, const std::vector<unsigned long> &edges) const
    {
        return rng() % 2 ? rng() % 8 : pick(rng, edges);
    }

    // Half of them the default visual, so that many colormaps are made.
    unsigned long visual(std::mt19937 &rng) const
    {
        return rng() % 2 ? visuals[2] : pick(rng, visuals);
    }

    std::vector<long> records(std::mt19937 &rng) const
    {
        const size_t fields = rng() % 4 == 0 ? 8 : 10;
        const size_t count = fields == 8 ? 1 : 1 + rng() % 3;
        std::vector<long> items;
        for (size_t i = 0; i < count; i++) {
            const unsigned long m[] = {colormap(rng), field(rng, maxima), field(rng, mults),
                                       field(rng, maxima), field(rng, mults),  field(rng, maxima),
                                       field(rng, mults),   field(rng, bases), visual(rng),
                                       rng() % 2 ? 0 : rng()};
            items.insert(items.end(), m, m + fields);
        }
        return items;
    }
};

std::string show(const std::vector<long> &items)
{
    std::ostringstream out;
    out << std::hex;
    for (size_t i = 0; i < items.size(); i++)
        out << (i ? " " : "") << "0x" << static_cast<unsigned long>(items[i]);
    return out.str();
}

// The program's window once it is up, or None when the program ended first.
Window window_or_end(const XServer &x, Program &p)
{
    const auto deadline = std::chrono::steady_clock::now() + default_timeout;
    while (p.running() && std::chrono::steady_clock::now() < deadline) {
        if (const Window w = find_window(x.dpy(), window_name))
            return w;
        std::this_thread::sleep_for(1ms);
    }
    return None;
}

}  // namespace

TEST(StdmapFuzz, RandomRecordsLeaveThePropertySound)
{
    const char *env = getenv("VELMO_FUZZ_SEED");
    const unsigned seed = env ? unsigned(strtoul(env, nullptr, 0)) : default_seed;
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 rng(seed);
    for (const unsigned depth : {8u, 24u}) {
        XServer x({.depth = depth});
        const Choices choices(x);
        for (int run = 0; run < runs_per_depth; run++) {
            const RawProperty before = write_raw_best_map(x, choices.records(rng));
            SCOPED_TRACE("seed " + std::to_string(seed) + ", depth " + std::to_string(depth) + ", run " +
                         std::to_string(run) + ": " + show(before.items));

            Program p({.path = stdmap, .display = x.name(), .argv0 = "velmo-stdmap"});
            // Input is selected before the window is mapped: the key reaches it.
            if (const Window w = window_or_end(x, p)) {
                move_into(x.dpy(), w, 0, 0);
                key(x.dpy(), XK_q);
            }
            p.wait_exit();
            EXPECT_EQ(p.err().find("Sanitizer"), std::string::npos) << p.err();
            EXPECT_EQ(p.err().find("runtime error"), std::string::npos) << p.err();
            // A record it cannot use gets a line of its own, not Xlib's trace.
            EXPECT_EQ(p.err().find("X Error"), std::string::npos) << p.err();
            EXPECT_EQ(best_map_broken(x, before), "");
            for (int i = 0; i < 10000 && find_window(x.dpy(), window_name); i++)
                std::this_thread::sleep_for(1ms);
        }
    }
}
