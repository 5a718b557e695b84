// velmo-shared against a real X server.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include "harness.h"

using namespace vt;

namespace {

const std::string shared = program_path("velmo-shared");

struct Running {
    Program program;
    Window window;
};

// Starts velmo-shared on the server, waits until its window is drawn.
Running start(const XServer &x, std::vector<std::string> env = {})
{
    Program p({.path = shared, .display = x.name(), .argv0 = "velmo-shared", .env = env});
    const Window w = wait_for_window(x.dpy(), "Velmo Window Program");
    p.settle(x.dpy());
    return {std::move(p), w};
}

std::vector<std::string> allocation_lines()
{
    return {"allocating Red",
            "The RGB values from the database are 65535, 0, 0",
            "The RGB values actually allocated are 65535, 0, 0",
            "allocating Yellow",
            "The RGB values from the database are 65535, 65535, 0",
            "The RGB values actually allocated are 65535, 65535, 0",
            "allocating Green",
            "The RGB values from the database are 0, 65535, 0",
            "The RGB values actually allocated are 0, 65535, 0",
            "velmo-shared: allocated 3 read-only color cells"};
}

}  // namespace

TEST(SharedStartup, GeometryAndBorderFollowTheScreen)
{
    struct Case {
        unsigned w, h;
        Geometry expected;
    };
    for (const Case c : {Case{960, 720, {320, 240, 320, 180, 4}}, Case{640, 479, {213, 159, 213, 119, 4}}}) {
        XServer x({.width = c.w, .height = c.h});
        Program p({.path = shared, .display = x.name()});
        const Window w = wait_for_window(x.dpy(), "Velmo Window Program");
        const Geometry g = geometry(x.dpy(), w);
        EXPECT_EQ(g.x, c.expected.x) << c.w << "x" << c.h;
        EXPECT_EQ(g.y, c.expected.y) << c.w << "x" << c.h;
        EXPECT_EQ(g.width, c.expected.width) << c.w << "x" << c.h;
        EXPECT_EQ(g.height, c.expected.height) << c.w << "x" << c.h;
        EXPECT_EQ(g.border, 4u);
    }
}
