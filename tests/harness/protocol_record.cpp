// The protocol record: xtrace between a program and the server, and the
// requests read back from what it wrote.
#include "internal.h"

#include <algorithm>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace vt {

using namespace detail;

// Reserves a free display number, starts xtrace relaying that display to the server, and returns
// once its socket listens; the relay's pid is registered so Program::settle waits for it too.
Recorder::Recorder(const XServer &server)
{
    char tmpl[] = "/tmp/velmo-trace-XXXXXX";
    // mkstemp only reserves a unique name; xtrace writes the trace to it through -o.
    const int fd = mkstemp(tmpl);
    if (fd < 0)
        fail("mkstemp failed");
    close(fd);
    file_ = tmpl;
    const int number = claim_display(lock_);
    name_ = ":" + std::to_string(number);
    socket_ = "/tmp/.X11-unix/X" + std::to_string(number);
    // The number is ours, so a socket left there is stale.
    unlink(socket_.c_str());
    pid_ = spawn({"xtrace", "-n", "-k", "-d", server.name(), "-D", name_, "-o", file_}, "xtrace", -1, -1,
                 {}, std::nullopt, false);
    live_relays.push_back(pid_);
    // A constructor that throws leaves no destructor to run, so cleanup happens here before
    // rethrowing.
    try {
        wait_until(
            [&] {
                // An early exit of xtrace is reported at once instead of waiting out the whole
                // timeout.
                if (waitpid(pid_, nullptr, WNOHANG) == pid_)
                    fail("xtrace ended at start");
                return listening(socket_);
            },
            "xtrace did not listen on " + name_);
    } catch (...) {
        release();
        throw;
    }
}

// Used by the destructor and by a failed constructor; it stops xtrace and removes its socket, the
// lock and the trace file.
void Recorder::release()
{
    std::erase(live_relays, pid_);
    terminate(pid_);
    unlink(socket_.c_str());
    unlink(lock_.c_str());
    unlink(file_.c_str());
}

Recorder::~Recorder() { release(); }

void Recorder::settle(Duration timeout)
{
    const auto deadline = Clock::now() + timeout;
    int calm = 0;
    while (calm < 3) {
        // Three idle readings of xtrace in a row are needed; any busy reading restarts the count.
        calm = process_idle(pid_) ? calm + 1 : 0;
        if (Clock::now() > deadline)
            fail("xtrace never became idle");
        if (calm < 3)
            pause_briefly();
    }
}

// The trace file is reread whole on each call.
std::vector<std::string> Recorder::lines() const { return split_lines(read_file(file_)); }

std::vector<Request> Recorder::requests() const
{
    std::vector<Request> out;
    for (const auto &line : lines()) {
        // 000:<:0003: 16: Request(55): CreateGC cid=0x00200000 ...
        if (line.size() < 8 || line.compare(3, 3, ":<:") != 0)
            continue;
        const size_t r = line.find("Request(");
        if (r == std::string::npos)
            continue;
        const size_t colon = line.find("): ", r);
        if (colon == std::string::npos)
            continue;
        const size_t start = colon + 3;
        const size_t space = line.find(' ', start);
        Request req;
        // strtol reads hex from column 6 and stops at the next ':', so "0003" gives 3.
        req.seq = int(std::strtol(line.c_str() + 6, nullptr, 16));
        // A request without fields has its name run to the end of the line, and its fields are
        // empty.
        req.name = line.substr(start, space == std::string::npos ? std::string::npos : space - start);
        req.fields = space == std::string::npos ? "" : line.substr(space + 1);
        out.push_back(std::move(req));
    }
    return out;
}

// Counts server-to-client lines (":>:") that are replies.
int Recorder::replies() const
{
    int n = 0;
    for (const auto &line : lines())
        if (line.size() > 6 && line.compare(3, 3, ":>:") == 0 &&
            line.find("Reply to ") != std::string::npos)
            n++;
    return n;
}

std::vector<Request> Recorder::requests_after(std::string_view marker) const
{
    auto all = requests();
    // Only the first request with the marker name counts; an absent marker gives an empty list, as
    // does a marker that is the last request.
    auto it = std::find_if(all.begin(), all.end(), [&](const Request &r) { return r.name == marker; });
    if (it == all.end())
        return {};
    return {it + 1, all.end()};
}

size_t count(const std::vector<Request> &requests, std::string_view name)
{
    return size_t(std::count_if(requests.begin(), requests.end(),
                                [&](const Request &r) { return r.name == name; }));
}

}  // namespace vt
