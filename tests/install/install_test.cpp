// The Debian package as a user gets it: built by CPack (the Package.Build
// fixture), unpacked with dpkg-deb -x into a scratch directory, its programs
// run from there, and an allocator object linked into a C program of the
// user's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <X11/keysym.h>

#include "harness.h"
#include "programs.h"

using namespace vt;
namespace fs = std::filesystem;

namespace {

constexpr auto slow = std::chrono::seconds(180);

// Runs a shell command; its exit status, with its output kept for messages.
int sh(const std::string &command, std::string *output = nullptr)
{
    Program p({.path = "/bin/sh", .args = {"-c", command + " 2>&1"}});
    const int status = p.wait_exit(slow);
    if (output)
        *output = p.out();
    return status;
}

// A C program of the user's own: it defines the globals the allocator reads
// and writes, calls it, and prints its result and the three pixels.
constexpr const char *user_main = R"(#include <stdio.h>
#include <velmo/colors.h>

Display *display;
int screen_num;
char *progname;
unsigned long foreground_pixel, background_pixel, border_pixel;

int main(int argc, char **argv)
{
    (void)argc;
    progname = argv[0];
    if (!(display = XOpenDisplay(NULL)))
        return 2;
    screen_num = DefaultScreen(display);
    int allocated = get_colors();
    printf("%d %lu %lu %lu\n", allocated, border_pixel, background_pixel, foreground_pixel);
    XCloseDisplay(display);
    return 0;
}
)";

class Package : public ::testing::Test {
protected:
    // The package comes from the Package.Build fixture; each test program
    // unpacks it once into a scratch directory of its own.
    static void SetUpTestSuite()
    {
        for (const auto &e : fs::directory_iterator(VELMO_PACKAGE_DIR))
            if (e.path().extension() == ".deb")
                deb = e.path();
        char dir[] = "/tmp/velmo-package-XXXXXX";
        if (deb.empty() || !mkdtemp(dir))
            return;
        scratch = dir;
        if (sh("dpkg-deb -x " + deb + " " + scratch + "/root") == 0)
            usr = scratch + "/root/usr";
    }
    static void TearDownTestSuite()
    {
        if (!scratch.empty())
            fs::remove_all(scratch);
    }

    void SetUp() override
    {
        ASSERT_FALSE(deb.empty()) << "no package in " VELMO_PACKAGE_DIR;
        ASSERT_FALSE(usr.empty()) << "dpkg-deb -x failed on " << deb;
    }

    static std::vector<fs::path> allocator_objects()
    {
        std::vector<fs::path> objects;
        for (const auto &e : fs::directory_iterator(usr + "/lib/velmo"))
            objects.push_back(e.path());
        std::sort(objects.begin(), objects.end());
        return objects;
    }

    static inline std::string scratch, deb, usr;
};

TEST_F(Package, HoldsProgramsManPagesAllocatorsAndHeader)
{
    std::string control;
    ASSERT_EQ(sh("dpkg-deb -f " + deb + " Package Depends", &control), 0);
    EXPECT_EQ(control, "Package: velmo\nDepends: libx11-6\n");

    for (const Subject &s : subjects) {
        const fs::path bin = usr + "/bin/" + s.name;
        EXPECT_TRUE(fs::exists(bin)) << s.name;
        EXPECT_NE(fs::status(bin).permissions() & fs::perms::owner_exec, fs::perms::none) << s.name;
        EXPECT_TRUE(fs::exists(usr + "/share/man/man1/" + s.name + ".1")) << s.name;
    }
    EXPECT_TRUE(fs::exists(usr + "/include/velmo/colors.h"));
    const auto objects = allocator_objects();
    ASSERT_FALSE(objects.empty());
    EXPECT_EQ(objects.front().filename(), "colors-shared.o");
}

TEST_F(Package, EveryProgramRunsFromTheUnpackedTree)
{
    for (const Subject &s : subjects) {
        XServer x;
        Program p({.path = usr + "/bin/" + s.name, .display = x.name(), .argv0 = s.name});
        const Window w = wait_for_window(x.dpy(), s.window);
        p.settle(x.dpy());
        move_into(x.dpy(), w, 2, 2);
        key(x.dpy(), XK_space);
        EXPECT_EQ(p.wait_exit(), 1) << s.name;
        EXPECT_EQ(p.err(), "") << s.name;
    }
}

// The two commands of the README, with the installed header and object.
TEST_F(Package, AllocatorLinksIntoAUsersCProgram)
{
    const std::string main_c = scratch + "/main.c";
    std::ofstream(main_c) << user_main;
    for (const fs::path &object : allocator_objects()) {
        const std::string exe = scratch + "/" + object.stem().string();
        std::string out;
        ASSERT_EQ(sh(std::string(VELMO_CC) + " -Wall -Wextra -Werror -I" + usr + "/include -c " + main_c +
                         " -o " + exe + ".o",
                     &out),
                  0)
            << out;
        ASSERT_EQ(sh(std::string(VELMO_CC) + " " VELMO_USER_LINK_FLAGS " -o " + exe + " " + exe + ".o " +
                         object.string() + " -lX11",
                     &out),
                  0)
            << object << "\n"
            << out;

        XServer x;
        Program p({.path = exe, .display = x.name(), .argv0 = "mine"});
        ASSERT_EQ(p.wait_exit(), 0) << object << p.err();
        const auto lines = split_lines(p.out());
        ASSERT_FALSE(lines.empty());
        int allocated;
        unsigned long border, background, foreground;
        ASSERT_EQ(sscanf(lines.back().c_str(), "%d %lu %lu %lu", &allocated, &border, &background, &foreground), 4)
            << lines.back();
        EXPECT_EQ(allocated, 1) << object;
        const Colormap cmap = DefaultColormap(x.dpy(), 0);
        EXPECT_EQ(query_colors(x.dpy(), cmap, {border, background, foreground}),
                  (std::vector<Rgb>{lookup_color(x.dpy(), cmap, "Red"), lookup_color(x.dpy(), cmap, "Yellow"),
                                    lookup_color(x.dpy(), cmap, "Green")}))
            << object;
    }
}

}  // namespace
