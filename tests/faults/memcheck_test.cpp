// Every program's scripted run under valgrind memcheck: start, the window
// up, shrunk below its minimum and grown back (both drawings), a key. Any
// memcheck error, a leak included, fails it; tests/valgrind.supp may hide
// only what Xlib reports inside itself.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include "harness.h"
#include "programs.h"

using namespace vt;

namespace {

constexpr int error_status = 99;
constexpr auto slow = std::chrono::seconds(60);  // valgrind's start-up

class Memcheck : public ::testing::TestWithParam<Subject> {};

TEST_P(Memcheck, ScriptedRunIsClean)
{
    XServer x;
    Program p({.path = "valgrind",
               .args = {"--tool=memcheck", "--leak-check=full", "--error-exitcode=" + std::to_string(error_status),
                        "--suppressions=" VELMO_SOURCE_DIR "/tests/valgrind.supp", program_path(GetParam().name)},
               .display = x.name()});
    const Window w = wait_for_window(x.dpy(), GetParam().window, slow);
    p.settle(x.dpy(), slow);
    const Geometry g = geometry(x.dpy(), w);
    resize(x.dpy(), w, 100, 100);
    p.settle(x.dpy(), slow);
    resize(x.dpy(), w, g.width, g.height);
    p.settle(x.dpy(), slow);
    move_into(x.dpy(), w, 2, 2);
    key(x.dpy(), XK_space);
    EXPECT_EQ(p.wait_exit(slow), 1) << p.err();
    EXPECT_NE(p.err().find("ERROR SUMMARY: 0 errors"), std::string::npos) << p.err();
}

INSTANTIATE_TEST_SUITE_P(Every, Memcheck, ::testing::ValuesIn(subjects),
                         [](const auto &info) { return subject_name(info.param); });

}  // namespace
