// velmo-writable and the writable allocator against a real X server.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <X11/keysym.h>

#include "harness.h"

using namespace vt;

namespace {

// Built path of the program under test; `start` below also gives it "velmo-writable" as argv0,
// which the black-and-white test's error line relies on.
const std::string writable = program_path("velmo-writable");
// The first line the program prints once it holds its cells; every test that starts it on writable
// cells expects this exact text before the colour line.
const std::string allocated_line = "velmo: allocated 3 read/write color cells";

// The server keeps 8 bits of each component here; compare those.
Rgb kept(Rgb c)
{
    // Shifting by 8 keeps the top byte, so a stored 5000 and a read-back 4864 both give 19 and
    // compare equal.
    return {static_cast<unsigned short>(c.red >> 8), static_cast<unsigned short>(c.green >> 8),
            static_cast<unsigned short>(c.blue >> 8)};
}

// The three pixel values in the order the colour checks below expect them: border as Red,
// background as Yellow, foreground as Green.
struct Pixels {
    unsigned long border, background, foreground;
};

// The window's pixels as drawn: the border read from the root, the
// background in the corner, the drawing the one other pixel inside.
Pixels drawn_pixels(Display *dpy, Window w)
{
    // The whole window is read once; pixel (0, 0) is taken as the background.
    const Image image = get_image(dpy, w);
    const unsigned long background = image.at(0, 0);
    // Every distinct value minus the background should leave exactly the foreground. If none is
    // left, the background is returned in its place so callers still get a value after the failed
    // expectation.
    std::set<unsigned long> others(image.pixels.begin(), image.pixels.end());
    others.erase(background);
    EXPECT_EQ(others.size(), 1u) << "one drawing colour";
    return {border_pixel_of(dpy, w), background, others.empty() ? background : *others.begin()};
}

// Returned by `start` so tests can unpack program and window with structured bindings.
struct Running {
    Program program;
    Window window;
};

// An empty `display` means the server's own name; a Recorder's name sends the traffic through
// xtrace instead.
Running start(const XServer &x, const std::string &path, std::string display = {})
{
    Program p({.path = path, .display = display.empty() ? x.name() : display, .argv0 = "velmo-writable"});
    const Window w = wait_for_window(x.dpy(), "Velmo Window Program");
    // Settling waits until the first drawing is done, so pixels read right after are final.
    p.settle(x.dpy());
    return {std::move(p), w};
}

// The line a press prints, from the program's start-up colour 0, 65535, 0.
std::string press_line(int press)
{
    // Green adds 2 × 65536 before subtracting so the unsigned value stays positive up to press 39.
    // At press 14 red is 70000 % 65536 = 4464 and green is (196607 − 70000) % 65536 = 61071.
    const unsigned red = (press * 5000u) % 65536, green = (65535u + 65536u * 2 - press * 5000u) % 65536,
                   blue = (press * 3000u) % 65536;
    return "red is " + std::to_string(red) + ", green is " + std::to_string(green) + ", blue is " +
           std::to_string(blue);
}

void expect_red_yellow_green(Display *dpy, const Pixels &p)
{
    const Colormap cmap = DefaultColormap(dpy, DefaultScreen(dpy));
    // Each cell's colour is compared with the server's own value for the name, to 8 bits, so the
    // server's rounding of a name cannot fail the test.
    const auto colors = query_colors(dpy, cmap, {p.border, p.background, p.foreground});
    EXPECT_EQ(kept(colors[0]), kept(lookup_color(dpy, cmap, "Red")));
    EXPECT_EQ(kept(colors[1]), kept(lookup_color(dpy, cmap, "Yellow")));
    EXPECT_EQ(kept(colors[2]), kept(lookup_color(dpy, cmap, "Green")));
}

// Private cells: another client asking for the same colour read-only never
// lands on them.
void expect_private(Display *dpy, const Pixels &p)
{
    // For each colour a read-only cell is allocated in the same colormap; the server would share
    // an existing read-only cell, but never hands out a read/write one.
    const Colormap cmap = DefaultColormap(dpy, DefaultScreen(dpy));
    const char *names[] = {"Red", "Yellow", "Green"};
    const unsigned long cells[] = {p.border, p.background, p.foreground};
    for (int i = 0; i < 3; i++) {
        XColor shared;
        XParseColor(dpy, cmap, names[i], &shared);
        ASSERT_TRUE(XAllocColor(dpy, cmap, &shared));
        EXPECT_NE(shared.pixel, cells[i]) << names[i];
    }
}

}  // namespace

TEST(WritableStartup, ThreeWritableCellsHoldRedYellowGreen)
{
    XServer x;
    // At start-up the program prints the allocation line, then the colour it starts from.
    auto [p, w] = start(x, writable);
    EXPECT_EQ(p.next_line(), allocated_line);
    EXPECT_EQ(p.next_line(), "red is 0, green is 65535, blue is 0");
    const Pixels pixels = drawn_pixels(x.dpy(), w);
    expect_red_yellow_green(x.dpy(), pixels);
    expect_private(x.dpy(), pixels);
    key(x.dpy(), XK_q);
    EXPECT_EQ(p.wait_exit(), 1);
    EXPECT_EQ(p.err(), "");
}

// Exit status 255 with nothing on stdout, after exactly one AllocColorCells request, shows the
// cells were asked for once and the program gave up on refusal.
TEST(WritableStartup, Depth24PassesTheVisualTestButGetsNoCells)
{
    // TrueColor default, DirectColor offered: the cells are asked for in the
    // TrueColor default colormap, which has none to give.
    XServer x({.depth = 24});
    Recorder rec(x);
    Program p({.path = writable, .display = rec.name(), .argv0 = "velmo-writable"});
    EXPECT_EQ(p.wait_exit(), 255);
    rec.settle();
    EXPECT_EQ(count(rec.requests(), "AllocColorCells"), 1u);
    EXPECT_EQ(p.out(), "");
    EXPECT_EQ(p.err(), "velmo: cannot allocate 3 read/write color cells in the default colormap\n");
}

TEST(WritableButtons, APressRewritesTheCellAndRedrawsNothing)
{
    XServer x;
    Recorder rec(x);
    auto [p, w] = start(x, writable, rec.name());
    p.lines_until("red is 0, green is 65535, blue is 0");
    const Colormap cmap = DefaultColormap(x.dpy(), DefaultScreen(x.dpy()));
    const Pixels pixels = drawn_pixels(x.dpy(), w);
    const Image before = get_image(x.dpy(), w);
    rec.settle();
    // Requests seen so far; after one press exactly one more is expected.
    const size_t sent = rec.requests().size();

    move_into(x.dpy(), w, 10, 10);
    click(x.dpy(), 1);
    EXPECT_EQ(p.next_line(), "red is 5000, green is 60535, blue is 3000");
    p.settle(x.dpy());
    rec.settle();

    // The same pixels, drawn in a cell that now holds another colour.
    EXPECT_EQ(get_image(x.dpy(), w), before);
    EXPECT_EQ(kept(query_color(x.dpy(), cmap, pixels.foreground)), kept({5000, 60535, 3000}));
    const auto requests = rec.requests();
    ASSERT_EQ(requests.size(), sent + 1);
    EXPECT_EQ(requests.back().name, "StoreColors");
    EXPECT_TRUE(p.running());
    key(x.dpy(), XK_q);
    EXPECT_EQ(p.wait_exit(), 1);
}

TEST(WritableButtons, ThePressLineLeavesBeforeTheStore)
{
    // Standard output goes to a pipe the test has filled: the program cannot
    // get past the line of a press until the test reads, and the cell must
    // keep its colour until then.
    XServer x;
    // The FIFO gets a private temporary directory; the reader opens non-blocking first, so opening
    // does not wait for the program to open the writing end.
    char dir[] = "/tmp/velmo-fifo-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string fifo = std::string(dir) + "/stdout";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    Program p({.path = writable, .display = x.name(), .argv0 = "velmo-writable", .stdout_file = fifo});
    const Window w = wait_for_window(x.dpy(), "Velmo Window Program");
    p.settle(x.dpy());
    const Pixels pixels = drawn_pixels(x.dpy(), w);
    const Colormap cmap = DefaultColormap(x.dpy(), DefaultScreen(x.dpy()));

    const auto drain = [&] {
        std::string got;
        char buf[4096];
        for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;)
            got.append(buf, size_t(n));
        return got;
    };
    EXPECT_EQ(drain(), allocated_line + "\nred is 0, green is 65535, blue is 0\n");
    const int filler = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    // Writing single bytes until the non-blocking write fails leaves the pipe full, so the
    // program's next line blocks it.
    while (write(filler, "#", 1) == 1)
        ;

    move_into(x.dpy(), w, 10, 10);
    click(x.dpy(), 1);
    // Once the program sits in write(), its press line is out but not accepted; the cell must
    // still hold the start-up colour.
    wait_until([&] { return blocked_call(p.pid()) == SYS_write; }, "the program never blocked in its write");
    XSync(x.dpy(), False);
    EXPECT_EQ(kept(query_color(x.dpy(), cmap, pixels.foreground)), kept({0, 65535, 0}));

    // Draining frees the pipe; the filler bytes come first, so the tail is '#' followed by the
    // line.
    std::string junk_and_line = drain();
    p.settle(x.dpy());
    junk_and_line += drain();
    EXPECT_TRUE(junk_and_line.ends_with("#red is 5000, green is 60535, blue is 3000\n"));
    EXPECT_EQ(kept(query_color(x.dpy(), cmap, pixels.foreground)), kept({5000, 60535, 3000}));

    close(filler);
    close(reader);
    unlink(fifo.c_str());
    rmdir(dir);
}

TEST(WritableButtons, EachPressIsOneStepThroughTheWraps)
{
    XServer x;
    auto [p, w] = start(x, writable);
    p.lines_until("red is 0, green is 65535, blue is 0");
    move_into(x.dpy(), w, 10, 10);

    // Held down, a button is one step: releases are not selected.
    button_down(x.dpy(), 1);
    EXPECT_EQ(p.next_line(), press_line(1));
    p.settle(x.dpy());
    button_up(x.dpy(), 1);
    p.settle(x.dpy());
    EXPECT_EQ(p.pending_lines(), std::vector<std::string>{});

    // Every button steps and none ends the program; red and green wrap at
    // the 14th press, blue at the 22nd.
    for (int press = 2; press <= 22; press++) {
        // Buttons cycle 3, 1, 2, ... as `press` rises, so every button is tried several times.
        click(x.dpy(), unsigned(1 + press % 3));
        EXPECT_EQ(p.next_line(), press_line(press));
    }
    // Spot checks of the wrap arithmetic against the stated values, independent of the program.
    EXPECT_EQ(press_line(14), "red is 4464, green is 61071, blue is 42000");
    EXPECT_EQ(press_line(22), "red is 44464, green is 21071, blue is 464");
    p.settle(x.dpy());
    const unsigned long foreground = drawn_pixels(x.dpy(), w).foreground;
    EXPECT_EQ(kept(query_color(x.dpy(), DefaultColormap(x.dpy(), 0), foreground)),
              kept({44464, 21071, 464}));

    // A lone Shift key still ends the program with status 1.
    key(x.dpy(), XK_Shift_L);
    EXPECT_EQ(p.wait_exit(), 1);
    EXPECT_EQ(p.err(), "");
}

TEST(WritableButtons, AfterBlackAndWhiteAPressStoresNothing)
{
    XServer x;
    Recorder rec(x);
    // This build uses the black-and-white allocator, so its start-up line is the black cell's
    // colour and no allocation line is printed.
    auto [p, w] = start(x, WRITABLE_BLACK_AND_WHITE, rec.name());
    const Rgb black = query_color(x.dpy(), DefaultColormap(x.dpy(), 0), BlackPixel(x.dpy(), 0));
    EXPECT_EQ(p.next_line(), "red is " + std::to_string(black.red) + ", green is " +
                                 std::to_string(black.green) + ", blue is " + std::to_string(black.blue));
    move_into(x.dpy(), w, 10, 10);
    for (unsigned button : {1u, 2u, 3u})
        click(x.dpy(), button);
    p.settle(x.dpy());
    rec.settle();
    // No StoreColors and no press lines: the presses are refused, and the one warning on stderr
    // says why.
    EXPECT_EQ(count(rec.requests(), "StoreColors"), 0u);
    EXPECT_EQ(p.pending_lines(), std::vector<std::string>{});
    EXPECT_EQ(p.err(), "velmo-writable: the foreground is no writable color cell: "
                       "button presses change nothing\n");
    key(x.dpy(), XK_q);
    EXPECT_EQ(p.wait_exit(), 1);
}

TEST(WritableInterchangeable, SharedMainRunsOnWritableCells)
{
    XServer x;
    // The shared main built with the writable allocator: the same cells and colours, but a button
    // ends it instead of stepping the colour.
    auto [p, w] = start(x, SHARED_WRITABLE);
    EXPECT_EQ(p.next_line(), allocated_line);
    const Pixels pixels = drawn_pixels(x.dpy(), w);
    expect_red_yellow_green(x.dpy(), pixels);
    expect_private(x.dpy(), pixels);
    // velmo-shared's loop: a button ends it.
    move_into(x.dpy(), w, 10, 10);
    click(x.dpy(), 1);
    EXPECT_EQ(p.wait_exit(), 1);
    EXPECT_EQ(p.pending_lines(), std::vector<std::string>{});
    EXPECT_EQ(p.err(), "");
}
