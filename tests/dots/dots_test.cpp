// velmo-dots' point trail, driven through XTest and read back from the trail
// window's pixels and from the protocol it speaks.
#include "trail_fixture.h"

using namespace trail_test;

namespace {

const std::string dots = "velmo-dots";

// The i-th position of a long drag: row by row, each one new.
Pixel nth(int i) { return {i % 50, i / 50}; }

std::vector<Pixel> nths(int from, int to)
{
    std::vector<Pixel> points;
    for (int i = from; i < to; i++)
        points.push_back(nth(i));
    return points;
}

} // namespace

// One point per motion at the event's position, in plain black: no line
// between them, and a point drawn twice stays. Without a button, nothing.
TEST(Dots, OnePointPerMotionWhileAButtonIsHeld)
{
    XServer x;
    Trail t = start(x, dots);
    move_into(x.dpy(), t.trail, 2, 2);
    button_down(x.dpy(), 1);
    drag(x, t, {{5, 5}, {10, 5}, {5, 5}, {10, 20}});
    button_up(x.dpy(), 1);
    const Pixels expected{{5, 5}, {10, 5}, {10, 20}};
    EXPECT_EQ(black_pixels(x, t.trail), expected);

    move_into(x.dpy(), t.trail, 30, 30);
    move_into(x.dpy(), t.trail, 31, 30);
    t.program.settle(x.dpy());
    EXPECT_TRUE(t.program.pending_lines().empty());
    EXPECT_EQ(black_pixels(x, t.trail), expected);
}

// The press stays in the trail window. A client that takes presses on the
// root, as a root-menu window manager does (and as a window manager's frame
// takes them above a client window), would otherwise get the press and the
// pointer's automatic grab with it, and the drag would never be seen here.
TEST(Dots, APeerTakingPressesOnTheRootLeavesTheDragToTheProgram)
{
    XServer x;
    Trail t = start(x, dots);
    Display *peer = XOpenDisplay(x.name().c_str());
    ASSERT_NE(peer, nullptr);
    XSelectInput(peer, DefaultRootWindow(peer), ButtonPressMask | ButtonReleaseMask);
    XSync(peer, False);

    move_into(x.dpy(), t.trail, 2, 2);
    button_down(x.dpy(), 1);
    drag(x, t, {{5, 5}, {30, 40}});
    EXPECT_EQ(XGrabPointer(peer, DefaultRootWindow(peer), False, ButtonPressMask, GrabModeAsync,
                           GrabModeAsync, None, None, CurrentTime),
              GrabSuccess)
        << "nobody holds the pointer during the drag";
    XUngrabPointer(peer, CurrentTime);
    button_up(x.dpy(), 1);
    t.program.settle(x.dpy());
    EXPECT_EQ(black_pixels(x, t.trail), (Pixels{{5, 5}, {30, 40}}));
    XSync(peer, False);
    EXPECT_EQ(XPending(peer), 0) << "the peer saw no press or release";
    XCloseDisplay(peer);
}

// An exposure replays the stored points in index order: none at first, all
// 2000 once the history is full, and after the 2001st that one at index 0
// in place of the first.
TEST(Dots, HistoryOf2000WrapsAndReplaysInIndexOrder)
{
    XServer x;
    Recorder rec(x);
    Trail t = start(x, dots, rec.name());
    move_into(x.dpy(), t.trail, 25, 45);
    button_down(x.dpy(), 1);

    std::vector<Pixel> wrapped = nths(0, 2000);
    wrapped[0] = nth(2000);
    struct Step {
        int drag_from, drag_to;
        std::vector<Pixel> replayed;
    };
    for (const Step &s : {Step{0, 0, {}}, Step{0, 2000, nths(0, 2000)}, Step{2000, 2001, wrapped}}) {
        SCOPED_TRACE(std::to_string(s.drag_to) + " points");
        // Plain motion needs no query between events: inject them all, then count.
        for (const auto &[px, py] : nths(s.drag_from, s.drag_to))
            move_into(x.dpy(), t.trail, px, py);
        for (int i = s.drag_from; i < s.drag_to; i++)
            ASSERT_EQ(t.program.next_line(), "got a motion event") << i;
        t.program.settle(x.dpy());

        const size_t before = requests_since(rec, 0).size();
        clear(x, t, t.trail, true);
        const auto sent = requests_since(rec, before);
        EXPECT_EQ(points_of(sent, "PolyPoint"), s.replayed);
        EXPECT_EQ(count(sent, "PolyLine") + count(sent, "PolySegment"), 0u);
        EXPECT_EQ(black_pixels(x, t.trail), Pixels(s.replayed.begin(), s.replayed.end()));
    }
    EXPECT_EQ(t.program.err(), "");
}
