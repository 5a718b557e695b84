// velmo-tracer's line trail, driven through XTest and read back from the
// trail window's pixels and from the protocol it speaks.
#include <algorithm>
#include <cstdlib>

#include "trail_fixture.h"

using namespace trail_test;

namespace {

const std::string tracer = "velmo-tracer";

// What an exclusive-or segment does to the trail window: a horizontal or
// vertical one, its last point left out, clipped to the 50 x 50 window.
void xor_segment(Pixels &black, Pixel a, Pixel b)
{
    const int dx = (b.first > a.first) - (b.first < a.first);
    const int dy = (b.second > a.second) - (b.second < a.second);
    for (Pixel p = a; p != b; p = {p.first + dx, p.second + dy})
        if (p.first >= 0 && p.first < 50 && p.second >= 0 && p.second < 50 && !black.erase(p))
            black.insert(p);
}

} // namespace

// Each motion draws from the previous position, also the first motion of a
// later drag; a segment drawn twice is gone. Black ^ white is 1 at depth 8
// and 0xffffff at depth 24.
TEST(Tracer, XorSegmentsFromThePreviousPosition)
{
    for (unsigned depth : {8u, 24u}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        XServer x({.depth = depth});
        Trail t = start(x, tracer);
        Pixels expected;
        auto step = [&](Pixel to, std::optional<Pixel> from) {
            motion_to(x, t, to.first, to.second);
            if (from)
                xor_segment(expected, *from, to);
            EXPECT_EQ(black_pixels(x, t.trail), expected) << "after " << to.first << "," << to.second;
        };

        move_into(x.dpy(), t.trail, 2, 2);
        button_down(x.dpy(), 1);
        step({5, 10}, std::nullopt);  // the first motion only records
        step({40, 10}, Pixel{5, 10});
        step({20, 10}, Pixel{40, 10});  // back over half of it: that half is gone
        button_up(x.dpy(), 1);

        move_into(x.dpy(), t.trail, 40, 40);  // no button, no motion event
        t.program.settle(x.dpy());
        EXPECT_TRUE(t.program.pending_lines().empty());

        button_down(x.dpy(), 1);
        step({20, 30}, Pixel{20, 10});  // the new drag starts where the last ended
        step({20, 10}, Pixel{20, 30});
        button_up(x.dpy(), 1);
    }
}

// A drag of short steps: each segment leaves out its last point, the first
// of the next, so every joint is flipped once and the trail is unbroken. An
// exposure replays the same pixels as one polyline.
TEST(Tracer, EveryJointIsFlippedOnceAndTheReplayAgrees)
{
    struct Case {
        const char *name;
        Pixel from, step;
        int steps;
    };
    for (const Case &c : {Case{"diagonal", {5, 5}, {1, 1}, 30}, Case{"two across, one down", {2, 5}, {2, 1}, 20},
                         Case{"up and left", {45, 45}, {-1, -3}, 12}}) {
        SCOPED_TRACE(c.name);
        XServer x;
        Trail t = start(x, tracer);
        auto at = [&](int k) { return Pixel{c.from.first + k * c.step.first, c.from.second + k * c.step.second}; };
        move_into(x.dpy(), t.trail, at(-1).first, at(-1).second);
        button_down(x.dpy(), 1);
        for (int k = 0; k <= c.steps; k++)
            motion_to(x, t, at(k).first, at(k).second);
        button_up(x.dpy(), 1);

        const Pixels live = black_pixels(x, t.trail);
        const unsigned per_step = unsigned(std::max(std::abs(c.step.first), std::abs(c.step.second)));
        EXPECT_EQ(live.size(), per_step * unsigned(c.steps));
        for (int k = 0; k < c.steps; k++)
            EXPECT_TRUE(live.count(at(k))) << "joint " << k;
        EXPECT_FALSE(live.count(at(c.steps))) << "the last point";

        clear(x, t, t.trail, true);
        EXPECT_EQ(black_pixels(x, t.trail), live);
    }
}

// The press grabs the pointer for the program: motion outside the trail
// window is still reported, relative to it, and the segment is clipped.
TEST(Tracer, MotionOutsideTheTrailWindowWhileHeld)
{
    XServer x;
    Trail t = start(x, tracer);
    move_into(x.dpy(), t.trail, 10, 5);
    button_down(x.dpy(), 1);
    drag(x, t, {{-10, 5}, {10, 5}, {10, 70}});
    Pixels expected;
    xor_segment(expected, {-10, 5}, {10, 5});
    xor_segment(expected, {10, 5}, {10, 70});
    EXPECT_EQ(black_pixels(x, t.trail), expected);
}

// An exposure of the trail window sends the recorded points as one polyline:
// none while nothing is recorded, one point after the first motion.
TEST(Tracer, ExposureReplaysTheRecordedPolyline)
{
    XServer x;
    Recorder rec(x);
    Trail t = start(x, tracer, rec.name());
    move_into(x.dpy(), t.trail, 3, 3);
    button_down(x.dpy(), 1);

    struct Step {
        std::vector<Pixel> drag, replayed;
    };
    for (const Step &s : {Step{{}, {}}, Step{{{7, 8}}, {{7, 8}}},
                          Step{{{30, 8}, {30, 40}}, {{7, 8}, {30, 8}, {30, 40}}}}) {
        drag(x, t, s.drag, &rec);
        const size_t before = requests_since(rec, 0).size();
        clear(x, t, t.trail, true);
        const auto sent = requests_since(rec, before);
        EXPECT_EQ(count(sent, "PolyLine"), s.replayed.empty() ? 0u : 1u);
        EXPECT_EQ(points_of(sent, "PolyLine"), s.replayed);
    }
}

// Past 2000 recorded points each motion still draws, but an exposure replays
// the first 2000 only. The drag swings between A and B, then goes to C.
TEST(Tracer, OnlyTheFirst2000PointsAreReplayed)
{
    XServer x;
    Recorder rec(x);
    Trail t = start(x, tracer, rec.name());
    const Pixel a{10, 10}, b{12, 10}, c{12, 40};
    move_into(x.dpy(), t.trail, 11, 11);
    button_down(x.dpy(), 1);
    std::vector<Pixel> recorded;
    for (int i = 0; i < 2000; i++)
        recorded.push_back(i % 2 ? b : a);
    // The pixel between A and B turns at each segment, after the query: once
    // it shows, the next motion brings a hint of its own. Quicker than
    // waiting on xtrace at every step.
    const unsigned long black = BlackPixel(x.dpy(), 0), white = WhitePixel(x.dpy(), 0);
    motion_to(x, t, a.first, a.second, &rec);
    for (int i = 1; i < 2000; i++) {
        move_into(x.dpy(), t.trail, recorded[size_t(i)].first, recorded[size_t(i)].second);
        ASSERT_EQ(t.program.next_line(), "got a motion event");
        wait_for_pixel(x, t.trail, {11, 10}, i % 2 ? black : white);
    }
    motion_to(x, t, c.first, c.second, &rec);

    Pixels expected;
    for (size_t i = 1; i < recorded.size(); i++)
        xor_segment(expected, recorded[i - 1], recorded[i]);
    xor_segment(expected, b, c);
    EXPECT_EQ(black_pixels(x, t.trail), expected);

    const size_t before = requests_since(rec, 0).size();
    clear(x, t, t.trail, true);
    const auto sent = requests_since(rec, before);
    EXPECT_EQ(count(sent, "PolyLine"), 1u);
    EXPECT_EQ(points_of(sent, "PolyLine"), recorded);
    EXPECT_EQ(t.program.err(), "");
}
