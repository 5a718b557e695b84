// velmo-snap: runs a velmo program on an embedded Xvfb (1280x1024, depth 8,
// so the colour programs find a PseudoColor default visual), saves a PNG of
// its window with the border, shows what it printed and ends it with a key
// press.
//
//   velmo-snap [--protocol RECORD] OUT.png WINDOW-NAME PROGRAM [ARGS...]
//
// With --protocol its connection goes through xtrace, whose record is saved
// as RECORD, and after the picture it is given one action of its technique
// (presses, a drag), so that the record shows what an action costs.
//
// Exit status: the program's own; 2 when velmo-snap itself fails (usage, no
// server, the PNG or the record cannot be written).
#include <cstdio>
#include <chrono>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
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

// One action of a program's technique, each step waited for.
using Action = std::function<void(Display *, Window, const std::function<void()> &settle)>;

void presses(Display *dpy, Window w, const std::function<void()> &settle)
{
    vt::move_into(dpy, w, 10, 10);
    for (int i = 0; i < 3; i++) {
        vt::click(dpy, 1);
        settle();
    }
}

void press_and_release(Display *dpy, Window w, const std::function<void()> &settle)
{
    vt::move_into(dpy, w, 10, 10);
    vt::button_down(dpy, 1);
    settle();
    vt::button_up(dpy, 1);
    settle();
}

// A short drag in the trail window, the top window's first child.
void drag(Display *dpy, Window w, const std::function<void()> &settle)
{
    const Window trail = vt::first_child(dpy, w);
    vt::move_into(dpy, trail, 5, 5);
    vt::button_down(dpy, 1);
    settle();
    for (const auto &[x, y] : {std::pair{15, 10}, {25, 20}, {35, 30}, {40, 40}, {30, 40}}) {
        vt::move_into(dpy, trail, x, y);
        settle();
    }
    vt::button_up(dpy, 1);
    settle();
}

const std::map<std::string, Action> actions = {
    {"velmo-writable", presses},
    {"velmo-planes", press_and_release},
    {"velmo-tracer", drag},
    {"velmo-dots", drag},
};

bool save(const std::vector<std::string> &lines, const std::string &path)
{
    std::ofstream out(path);
    for (const auto &line : lines)
        out << line << '\n';
    return bool(out.flush());
}

}  // namespace

int main(int argc, char **argv)
{
    std::string record;
    if (argc > 2 && !strcmp(argv[1], "--protocol")) {
        record = argv[2];
        argc -= 2;
        argv += 2;
    }
    if (argc < 4) {
        fprintf(stderr, "usage: velmo-snap [--protocol RECORD] OUT.png WINDOW-NAME PROGRAM [ARGS...]\n");
        return failure;
    }
    const std::string out = argv[1], window_name = argv[2], path = argv[3];
    const std::string name = path.substr(path.rfind('/') + 1);
    try {
        vt::XServer x(vt::embedded_server);
        std::unique_ptr<vt::Recorder> recorder;
        if (!record.empty())
            recorder = std::make_unique<vt::Recorder>(x);
        vt::Program program({.path = path,
                             .args = {argv + 4, argv + argc},
                             .display = recorder ? recorder->name() : x.name(),
                             .argv0 = name});
        // Once the program has ended: its record saved, when one is kept.
        const auto saved_record = [&] {
            if (!recorder)
                return true;
            recorder->settle();
            if (save(recorder->lines(), record))
                return true;
            fprintf(stderr, "velmo-snap: cannot write %s\n", record.c_str());
            return false;
        };
        // A program that ends before it shows a window (a usage line, a
        // missing font) says why itself; pass that on with its status.
        Window window = None;
        for (int waited = 0; !(window = vt::find_window(x.dpy(), window_name)); waited++) {
            if (!program.running() || waited == 1000) {
                const int status = program.wait_exit();
                pass_on(program);
                fprintf(stderr, "velmo-snap: %s ended with status %d and showed no window\n",
                        path.c_str(), status);
                return saved_record() ? status : failure;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        program.settle(x.dpy());
        const bool saved = vt::write_png(vt::window_picture(x.dpy(), window), out);

        if (recorder && actions.contains(name))
            actions.at(name)(x.dpy(), window, [&] { program.settle(x.dpy()); });
        vt::move_into(x.dpy(), window, 2, 2);
        vt::key(x.dpy(), XK_Escape);
        const int status = program.wait_exit();

        pass_on(program);
        if (!saved) {
            fprintf(stderr, "velmo-snap: cannot write %s\n", out.c_str());
            return failure;
        }
        if (!saved_record())
            return failure;
        fprintf(stderr, "velmo-snap: window saved as %s; the program ended with status %d\n",
                out.c_str(), status);
        return status;
    } catch (const std::exception &e) {
        fprintf(stderr, "velmo-snap: %s\n", e.what());
        return failure;
    }
}
