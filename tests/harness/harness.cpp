// What every part of the harness uses. The rest is in a file per concern:
// processes.cpp (servers, programs, relays, display locks), input.cpp
// (XTest and window moves), readings.cpp (windows, pixels, colours,
// properties) and protocol_record.cpp (the Recorder and its requests).
#include "internal.h"

#include <thread>

namespace vt {

using namespace detail;

void detail::pause_briefly() { std::this_thread::sleep_for(std::chrono::microseconds(300)); }

std::string program_path(std::string_view name)
{
    std::string dir(name);
    if (dir.starts_with("velmo-"))
        dir = dir.substr(6);
    return std::string(VELMO_BUILD_DIR) + "/programs/" + dir + "/" + std::string(name);
}

std::vector<std::string> split_lines(std::string_view text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string_view::npos; start = nl + 1)
        lines.emplace_back(text.substr(start, nl - start));
    if (start < text.size())
        lines.emplace_back(text.substr(start));
    return lines;
}

void wait_until(const std::function<bool()> &done, std::string_view what, Duration timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > deadline)
            fail("timed out: " + std::string(what));
        pause_briefly();
    }
}

void wait_until(Display *dpy, const std::function<bool()> &done, std::string_view what, Duration timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > deadline)
            fail("timed out: " + std::string(what));
        XSync(dpy, False);
    }
}

}  // namespace vt
