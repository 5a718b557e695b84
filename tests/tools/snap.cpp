// velmo-snap: runs a velmo program on an embedded Xvfb (960x720, depth 8, so
// the colour programs find a PseudoColor default visual), saves a PNG of its
// window, shows what it printed and ends it with a key press.
//
//   velmo-snap OUT.png WINDOW-NAME PROGRAM [ARGS...]
#include <cstdio>
#include <chrono>
#include <exception>
#include <thread>

#include <X11/keysym.h>

#include "harness.h"
#include "png.h"

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: %s OUT.png WINDOW-NAME PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1], window_name = argv[2], path = argv[3];
    try {
        vt::XServer x({.width = 960, .height = 720, .depth = 8});
        vt::Program program({.path = path,
                             .args = {argv + 4, argv + argc},
                             .display = x.name(),
                             .argv0 = path.substr(path.rfind('/') + 1)});
        // A program that ends before it shows a window (a usage line, a
        // missing font) says why itself; pass that on with its status.
        Window window = None;
        for (int waited = 0; !(window = vt::find_window(x.dpy(), window_name)); waited++) {
            if (!program.running() || waited == 1000) {
                const int status = program.wait_exit();
                fputs(program.out().c_str(), stdout);
                fputs(program.err().c_str(), stderr);
                fprintf(stderr, "velmo-snap: %s ended with status %d and showed no window\n",
                        path.c_str(), status);
                return status ? status : 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        program.settle(x.dpy());
        const bool saved = vt::save_png(x.dpy(), window, out);

        vt::move_into(x.dpy(), window, 2, 2);
        vt::key(x.dpy(), XK_Escape);
        const int status = program.wait_exit();

        fputs(program.out().c_str(), stdout);
        fputs(program.err().c_str(), stderr);
        if (!saved) {
            fprintf(stderr, "velmo-snap: cannot write %s\n", out.c_str());
            return 1;
        }
        printf("velmo-snap: window saved as %s; the program ended with status %d\n", out.c_str(),
               status);
        return 0;
    } catch (const std::exception &e) {
        fprintf(stderr, "velmo-snap: %s\n", e.what());
        return 1;
    }
}
