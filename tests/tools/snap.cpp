// velmo-snap: runs a velmo program on an embedded Xvfb (1280x1024, depth 8,
// so the colour programs find a PseudoColor default visual), saves a PNG of
// its window with the border, shows what it printed and ends it with a key
// press.
//
//   velmo-snap OUT.png WINDOW-NAME PROGRAM [ARGS...]
//
// Exit status: the program's own; 2 when velmo-snap itself fails (usage, no
// server, the PNG cannot be written).
#include <cstdio>
#include <chrono>
#include <exception>
#include <thread>

#include <X11/keysym.h>

#include "harness.h"
#include "picture.h"

namespace {

constexpr int failure = 2;

void pass_on(const vt::Program &program)
{
    fputs(program.out().c_str(), stdout);
    fflush(stdout);  // the narration before velmo-snap's own lines
    fputs(program.err().c_str(), stderr);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: %s OUT.png WINDOW-NAME PROGRAM [ARGS...]\n", argv[0]);
        return failure;
    }
    const std::string out = argv[1], window_name = argv[2], path = argv[3];
    try {
        vt::XServer x(vt::embedded_server);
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
                pass_on(program);
                fprintf(stderr, "velmo-snap: %s ended with status %d and showed no window\n",
                        path.c_str(), status);
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        program.settle(x.dpy());
        const bool saved = vt::write_png(vt::window_picture(x.dpy(), window), out);

        vt::move_into(x.dpy(), window, 2, 2);
        vt::key(x.dpy(), XK_Escape);
        const int status = program.wait_exit();

        pass_on(program);
        if (!saved) {
            fprintf(stderr, "velmo-snap: cannot write %s\n", out.c_str());
            return failure;
        }
        fprintf(stderr, "velmo-snap: window saved as %s; the program ended with status %d\n",
                out.c_str(), status);
        return status;
    } catch (const std::exception &e) {
        fprintf(stderr, "velmo-snap: %s\n", e.what());
        return failure;
    }
}
