// velmo-tour: runs every velmo program on an embedded Xvfb, drives each
// through its technique with XTest, saves a PNG at every stage and writes one
// Markdown page that shows them beside what each program printed.
//
//   velmo-tour OUT-DIR
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <X11/keysym.h>

#include "harness.h"
#include "png.h"
#include "programs.h"

namespace {

struct Stage {
    std::string file, caption;
};

struct Visit {
    const char *program, *window_name, *what;
    // Drives the program; calls snap(caption) at each stage.
    std::function<void(vt::XServer &, vt::Program &, Window, const std::function<void(const char *)> &)> drive;
    const char *before = nullptr;  // a command run on the display first
};

Window first_child(Display *dpy, Window w)
{
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    XQueryTree(dpy, w, &root, &parent, &children, &n);
    const Window child = n ? children[0] : None;
    if (children)
        XFree(children);
    return child;
}

void drag(vt::XServer &x, vt::Program &p, Window w, std::initializer_list<std::pair<int, int>> points)
{
    auto it = points.begin();
    vt::move_into(x.dpy(), w, it->first, it->second);
    vt::button_down(x.dpy(), 1);
    for (++it; it != points.end(); ++it) {
        vt::move_into(x.dpy(), w, it->first, it->second);
        p.settle(x.dpy());
    }
    vt::button_up(x.dpy(), 1);
    p.settle(x.dpy());
}

const std::vector<Visit> visits = {
    {"velmo-shared", "Velmo Window Program",
     "Three shared read-only cells: border Red, background Yellow, drawing Green.",
     [](auto &x, auto &p, Window w, auto &snap) {
         snap("as it starts");
         vt::resize(x.dpy(), w, 300, 200);
         p.settle(x.dpy());
         snap("resized to 300 x 200, below its minimum of 350 x 250");
     }},
    {"velmo-writable", "Velmo Window Program",
     "Three writable cells; every button press rewrites the foreground cell.",
     [](auto &x, auto &p, Window w, auto &snap) {
         snap("as it starts: Green drawing");
         vt::move_into(x.dpy(), w, 10, 10);
         for (int i = 0; i < 6; i++) {
             vt::click(x.dpy(), 1);
             p.settle(x.dpy());
         }
         snap("after six presses: the same pixels, a new colour in their cell");
     }},
    {"velmo-stdmap", "Velmo Window Program",
     "Its window in the RGB_BEST_MAP standard colormap that xstdcmap published.",
     [](auto &, auto &, Window, auto &snap) { snap("in the shared standard colormap"); },
     "xstdcmap -best"},
    {"velmo-planes", "Velmo Window Program",
     "An overlay plane: Green over everything while a button is held.",
     [](auto &x, auto &p, Window w, auto &snap) {
         snap("as it starts: Red background, Yellow drawing");
         vt::move_into(x.dpy(), w, 10, 10);
         vt::button_down(x.dpy(), 1);
         p.settle(x.dpy());
         snap("a button held: the overlay over the rectangle's area");
         vt::button_up(x.dpy(), 1);
         p.settle(x.dpy());
         snap("released: the contents beneath, never redrawn");
     }},
    {"velmo-tracer", "velmora", "Motion hints: one pointer query per hint, a line trail drawn with XOR.",
     [](auto &x, auto &p, Window w, auto &snap) {
         const Window trail = first_child(x.dpy(), w);
         drag(x, p, trail, {{5, 5}, {25, 40}, {45, 5}, {10, 25}, {40, 25}});
         snap("after a drag in the small trail window");
     }},
    {"velmo-dots", "velmora", "Plain motion events: one point per event.",
     [](auto &x, auto &p, Window w, auto &snap) {
         const Window trail = first_child(x.dpy(), w);
         drag(x, p, trail, {{5, 5}, {10, 10}, {15, 15}, {20, 20}, {25, 25}, {30, 30}, {35, 35}, {40, 40},
                            {45, 10}, {40, 15}, {35, 20}});
         snap("after a drag in the small trail window");
     }},
    {"velmo-gallery", "Velmo Window Program", "Forty standard bitmaps as a labelled grid.",
     [](auto &, auto &, Window, auto &snap) { snap("the gallery"); }},
};

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUT-DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    std::filesystem::create_directories(dir);
    std::ofstream page(dir + "/index.md");
    page << "# A tour of velmo\n\nEach program ran on an Xvfb of 960 x 720 at depth 8 "
            "(PseudoColor default visual), driven through XTest.\n";
    int failures = 0;
    for (const vt::Subject &s : vt::subjects) {
        const auto of_it = [&](const Visit &v) { return std::string(v.program) == s.name; };
        if (std::none_of(visits.begin(), visits.end(), of_it)) {
            fprintf(stderr, "velmo-tour: %s has no visit\n", s.name);
            failures++;
        }
    }
    for (const Visit &v : visits) {
        page << "\n## " << v.program << "\n\n" << v.what << "\n\n";
        try {
            vt::XServer x({.width = 960, .height = 720, .depth = 8});
            if (v.before) {
                const std::string cmd = std::string("DISPLAY=") + x.name() + " " + v.before;
                if (system(cmd.c_str()) != 0)
                    throw std::runtime_error(std::string("failed: ") + v.before);
            }
            vt::Program p({.path = vt::program_path(v.program), .display = x.name(), .argv0 = v.program});
            const Window w = vt::wait_for_window(x.dpy(), v.window_name);
            p.settle(x.dpy());
            int n = 0;
            std::vector<Stage> stages;
            v.drive(x, p, w, [&](const char *caption) {
                const std::string file = std::string(v.program) + "-" + std::to_string(++n) + ".png";
                if (!vt::save_png(x.dpy(), w, dir + "/" + file))
                    throw std::runtime_error("cannot write " + file);
                stages.push_back({file, caption});
            });
            vt::move_into(x.dpy(), w, 2, 2);
            vt::key(x.dpy(), XK_Escape);
            const int status = p.wait_exit();
            for (const Stage &s : stages)
                page << "![" << s.caption << "](" << s.file << ")\n*" << s.caption << "*\n\n";
            page << "What it printed (exit status " << status << "):\n\n```\n" << p.out() << p.err() << "```\n";
            printf("%s: %zu stage(s)\n", v.program, stages.size());
        } catch (const std::exception &e) {
            page << "Could not be shown: " << e.what() << "\n";
            fprintf(stderr, "velmo-tour: %s: %s\n", v.program, e.what());
            failures++;
        }
    }
    printf("velmo-tour: page written to %s/index.md\n", dir.c_str());
    return failures ? 1 : 0;
}
