// Start-up over a slow link (not a test): a proxy between a client and an
// Xvfb holds every chunk of bytes for DELAY ms (25 by default) in each
// direction, so each time the client waits for the server costs a round
// trip of twice that. For each program it measures, over the link and with
// no delay:
//   - the time from exec to the first drawing request after the first
//     Expose, when that request reaches the server (xev draws nothing: for
//     it, the time its first Expose reaches it);
//   - turnarounds: the times the client stopped, waited for a reply (or the
//     connection setup) and went on; waits that an event ended are counted
//     apart.
// The proxy reads both byte streams: requests by opcode (drawing requests,
// and RENDER's, whose opcode it learns from the QueryExtension reply), and
// from the server replies, events and the setup. A wait is seen as the
// client asleep in a wait for input when server bytes are handed to it.
//
//   velmo-slow-link-bench [DELAY_MS [RUNS [NAME...]]]   (25 ms, 3 runs, all)
//   velmo-slow-link-bench --proxy DISPLAY [DELAY_MS]
// The second form only relays: it prints the display to give a client and
// runs until killed. VELMO_LINK_LOG=1 logs each chunk and wait on stderr.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <poll.h>
#include <random>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "harness.h"

using namespace vt;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int default_delay_ms = 25;
constexpr auto run_timeout = std::chrono::seconds(60);

// ---------------------------------------------------------------- protocol

constexpr int query_extension = 98;
constexpr int expose_event = 12;
constexpr int generic_event = 35;
constexpr size_t event_size = 32;

// Core requests that draw: ClearArea to PutImage, and the four text ones.
bool core_drawing(int opcode) { return (opcode >= 61 && opcode <= 72) || (opcode >= 74 && opcode <= 77); }

// RENDER requests that draw: Composite, Trapezoids, Triangles, TriStrip,
// TriFan, CompositeGlyphs8/16/32, FillRectangles, AddTraps.
bool render_drawing(int minor)
{
    static constexpr int minors[] = {8, 10, 11, 12, 13, 23, 24, 25, 26, 32};
    return std::find(std::begin(minors), std::end(minors), minor) != std::end(minors);
}

size_t pad4(size_t n) { return (n + 3) & ~size_t(3); }

struct Order {
    bool msb = false;
    unsigned u16(const unsigned char *p) const { return msb ? p[0] << 8 | p[1] : p[1] << 8 | p[0]; }
    size_t u32(const unsigned char *p) const
    {
        return msb ? size_t(p[0]) << 24 | size_t(p[1]) << 16 | size_t(p[2]) << 8 | p[3]
                   : size_t(p[3]) << 24 | size_t(p[2]) << 16 | size_t(p[1]) << 8 | p[0];
    }
};

// What one chunk of the client's bytes held.
struct Sent {
    bool drawing = false;  // a drawing request
    int last_opcode = -1;  // of the last whole request, for the log
};

// What one chunk of the server's bytes held.
struct Received {
    bool reply = false;  // a reply, or the answer to the connection setup
    bool expose = false;
};

// One connection's two byte streams, cut into requests and into replies,
// events and errors. Only what the benchmark needs is read from them.
class Parser {
public:
    Sent client_bytes(const unsigned char *p, size_t n)
    {
        Sent s;
        to_server_.insert(to_server_.end(), p, p + n);
        size_t at = 0;
        for (size_t size; (size = request_size(at)) && to_server_.size() - at >= size; at += size)
            request(to_server_.data() + at, size, &s);
        to_server_.erase(to_server_.begin(), to_server_.begin() + long(at));
        return s;
    }
    Received server_bytes(const unsigned char *p, size_t n)
    {
        Received r;
        to_client_.insert(to_client_.end(), p, p + n);
        size_t at = 0;
        for (size_t size; (size = message_size(at)) && to_client_.size() - at >= size; at += size)
            message(to_client_.data() + at, &r);
        // A reply the server wrote in parts is one from its first part on.
        if (to_client_.size() > at && (!answered_ || to_client_[at] == 1))
            r.reply = true;
        to_client_.erase(to_client_.begin(), to_client_.begin() + long(at));
        return r;
    }

private:
    // Size of the unit that starts at `at`, or 0 while its header is incomplete.
    size_t request_size(size_t at) const
    {
        const unsigned char *p = to_server_.data() + at;
        const size_t have = to_server_.size() - at;
        if (!set_up_)
            return have < 12 ? 0 : 12 + pad4(order_of(p).u16(p + 6)) + pad4(order_of(p).u16(p + 8));
        if (have < 4)
            return 0;
        const size_t words = order_.u16(p + 2);
        if (words != 0)
            return 4 * words;
        return have < 8 ? 0 : 4 * order_.u32(p + 4);  // BIG-REQUESTS length
    }
    size_t message_size(size_t at) const
    {
        const unsigned char *p = to_client_.data() + at;
        const size_t have = to_client_.size() - at;
        if (have < 8)
            return 0;
        if (!answered_)
            return 8 + 4 * order_.u16(p + 6);
        const bool long_event = (p[0] & 0x7f) == generic_event;
        return p[0] == 1 || long_event ? event_size + 4 * order_.u32(p + 4) : event_size;
    }
    static Order order_of(const unsigned char *p) { return {p[0] == 'B'}; }

    void request(const unsigned char *p, size_t size, Sent *s)
    {
        if (!set_up_) {
            order_ = order_of(p);
            set_up_ = true;
            return;
        }
        sequence_++;
        s->last_opcode = p[0];
        if (p[0] == query_extension && size >= 8) {
            const size_t length = std::min<size_t>(order_.u16(p + 4), size - 8);
            if (std::string(reinterpret_cast<const char *>(p + 8), length) == "RENDER")
                render_query_ = sequence_ & 0xffff;
        }
        if (core_drawing(p[0]) || (render_ && p[0] == render_ && render_drawing(p[1])))
            s->drawing = true;
    }
    void message(const unsigned char *p, Received *r)
    {
        if (!answered_) {
            answered_ = true;
            r->reply = true;
            return;
        }
        if (p[0] == 1) {
            r->reply = true;
            if (render_query_ && order_.u16(p + 2) == *render_query_ && p[8])
                render_ = p[9];
        } else if ((p[0] & 0x7f) == expose_event) {
            r->expose = true;
        }
    }

    Order order_;
    bool set_up_ = false, answered_ = false;
    unsigned long sequence_ = 0;
    std::optional<unsigned> render_query_;
    int render_ = 0;
    std::vector<unsigned char> to_server_, to_client_;
};

// ---------------------------------------------------------------- the link

int listen_on(const std::string &path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0)
        throw std::runtime_error("cannot listen on " + path);
    return fd;
}

int connect_to(const std::string &path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        throw std::runtime_error("cannot connect to " + path);
    return fd;
}

std::string socket_path(int display) { return "/tmp/.X11-unix/X" + std::to_string(display); }

// A display number of our own, claimed as X servers claim one: by creating
// its lock file, which names the owner.
class Claim {
public:
    Claim()
    {
        std::mt19937 rng(std::random_device{}());
        for (int attempt = 0; attempt < 100 && number_ < 0; attempt++) {
            const int n = 200 + int(rng() % 700);
            const std::string path = "/tmp/.X" + std::to_string(n) + "-lock";
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0444);
            if (fd < 0)
                continue;
            dprintf(fd, "%10d\n", int(getpid()));
            close(fd);
            number_ = n;
            lock_ = path;
        }
        if (number_ < 0)
            throw std::runtime_error("no free display number");
    }
    ~Claim()
    {
        unlink(socket_path(number_).c_str());
        unlink(lock_.c_str());
    }
    Claim(const Claim &) = delete;
    Claim &operator=(const Claim &) = delete;
    int number() const { return number_; }

private:
    int number_ = -1;
    std::string lock_;
};

struct Chunk {
    Clock::time_point due;
    std::vector<unsigned char> bytes;
    Sent sent;
    Received received;
};

struct Connection {
    int client = -1, server = -1;
    std::deque<Chunk> to_server, to_client;
    Parser parser;
    bool closing = false;
    ~Connection()
    {
        close(client);
        close(server);
    }
};

// What the link saw of one client process, from the moment it was started.
struct Observed {
    std::optional<Clock::time_point> first_drawing, first_expose;
    int reply_waits = 0, event_waits = 0;
};

class Link {
public:
    Link(int server_display, Clock::duration delay)
        : server_(socket_path(server_display)), delay_(delay),
          listener_(listen_on(socket_path(claim_.number())))
    {
    }
    ~Link() { close(listener_); }
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;

    std::string name() const { return ":" + std::to_string(claim_.number()); }
    const Observed &observed() const { return seen_; }

    // Relays until `done` holds or `until` passes; `client` is the process
    // whose waits are counted (-1: none).
    void run(pid_t client, Clock::time_point until, const std::function<bool()> &done)
    {
        client_ = client;
        while (!done() && Clock::now() < until) {
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            for (const auto &c : connections_) {
                if (c->closing)
                    continue;
                fds.push_back({c->client, POLLIN, 0});
                fds.push_back({c->server, POLLIN, 0});
            }
            const auto wake = std::min(until, next_due());
            const auto left = std::max(Clock::duration::zero(), wake - Clock::now());
            const timespec timeout{time_t(std::chrono::duration_cast<std::chrono::seconds>(left).count()),
                                   long((left % std::chrono::seconds(1)).count())};
            if (ppoll(fds.data(), fds.size(), &timeout, nullptr) < 0 && errno != EINTR)
                throw std::runtime_error("ppoll failed");
            if (fds[0].revents & POLLIN)
                accept_one();
            for (size_t i = 1; i < fds.size(); i++)
                if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                    take(fds[i].fd);
            deliver();
            std::erase_if(connections_, [](const auto &c) {
                return c->closing && c->to_server.empty() && c->to_client.empty();
            });
        }
    }
    void drop_connections() { connections_.clear(); }

private:
    Clock::time_point next_due() const
    {
        auto due = Clock::time_point::max();
        for (const auto &c : connections_) {
            if (!c->to_server.empty())
                due = std::min(due, c->to_server.front().due);
            if (!c->to_client.empty())
                due = std::min(due, c->to_client.front().due);
        }
        return due;
    }
    void accept_one()
    {
        auto c = std::make_unique<Connection>();
        c->client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c->client < 0)
            return;
        c->server = connect_to(server_);
        connections_.push_back(std::move(c));
    }
    // Reads what one side sent and queues it for the other.
    void take(int fd)
    {
        for (auto &c : connections_) {
            if (fd != c->client && fd != c->server)
                continue;
            unsigned char buf[65536];
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) {
                c->closing = true;
                return;
            }
            Chunk chunk{Clock::now() + delay_, {buf, buf + n}, {}, {}};
            if (fd == c->client) {
                chunk.sent = c->parser.client_bytes(buf, size_t(n));
                // Drawing counts once the client has had an Expose.
                chunk.sent.drawing = chunk.sent.drawing && seen_.first_expose;
                client_sent(chunk.sent);
                c->to_server.push_back(std::move(chunk));
            } else {
                chunk.received = c->parser.server_bytes(buf, size_t(n));
                c->to_client.push_back(std::move(chunk));
            }
            return;
        }
    }
    void deliver()
    {
        const auto now = Clock::now();
        for (auto &c : connections_) {
            for (; !c->to_server.empty() && c->to_server.front().due <= now; c->to_server.pop_front()) {
                const Chunk &k = c->to_server.front();
                write_all(c->server, k.bytes);
                if (k.sent.drawing && !seen_.first_drawing)
                    seen_.first_drawing = Clock::now();
            }
            for (; !c->to_client.empty() && c->to_client.front().due <= now; c->to_client.pop_front()) {
                const Chunk &k = c->to_client.front();
                // Asleep in a wait for input: the client has sent all it
                // could and needs these bytes to go on.
                const bool idle = client_ > 0 && process_idle(client_);
                if (log_)
                    fprintf(stderr, "%8.1f ms  to client %zu bytes%s%s%s\n", since_start(), k.bytes.size(),
                            k.received.reply ? ", reply" : "", k.received.expose ? ", expose" : "",
                            idle ? ", client waiting" : "");
                if (idle) {
                    waiting_ = true;
                    waited_for_reply_ = waited_for_reply_ || k.received.reply;
                }
                write_all(c->client, k.bytes);
                if (k.received.expose && !seen_.first_expose)
                    seen_.first_expose = Clock::now();
            }
        }
    }
    // The client goes on after a wait: one turnaround, counted up to the
    // first drawing.
    void client_sent(const Sent &sent)
    {
        if (log_)
            fprintf(stderr, "%8.1f ms  client sends%s %d\n", since_start(),
                    !waiting_           ? ", without a wait; before that, request"
                    : waited_for_reply_ ? ", after a reply wait; had sent last request"
                                        : ", after an event wait; had sent last request",
                    last_opcode_);
        if (sent.last_opcode >= 0)
            last_opcode_ = sent.last_opcode;
        if (waiting_ && !seen_.first_drawing)
            (waited_for_reply_ ? seen_.reply_waits : seen_.event_waits)++;
        waiting_ = waited_for_reply_ = false;
    }
    void write_all(int fd, const std::vector<unsigned char> &bytes)
    {
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                return;  // that side has gone; its read end will say so
            done += size_t(n);
        }
    }

    Claim claim_;
    std::string server_;
    Clock::duration delay_;
    int listener_;
    std::vector<std::unique_ptr<Connection>> connections_;
    pid_t client_ = -1;
    int last_opcode_ = -1;
    bool waiting_ = false, waited_for_reply_ = false;
    Observed seen_;
    const bool log_ = getenv("VELMO_LINK_LOG") != nullptr;
    const Clock::time_point start_ = Clock::now();
    double since_start() const
    {
        return std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
    }
};

// ---------------------------------------------------------------- the runs

struct Subject {
    std::string name;
    std::string path;
    bool writable_cells;  // needs a depth-8 PseudoColor screen
    bool draws = true;    // xev draws nothing
};

pid_t launch(const std::string &path, const std::string &display)
{
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        setenv("DISPLAY", display.c_str(), 1);
        execlp(path.c_str(), path.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

struct Result {
    double ms = -1;  // to the first drawing; negative when none came
    int reply_waits = 0, event_waits = 0;
};

Result run(const Subject &s, Clock::duration delay)
{
    ServerOptions options{.width = 1280, .height = 1024, .depth = s.writable_cells ? 8u : 24u};
    XServer x(options);
    Link link(x.number(), delay);
    const auto t0 = Clock::now();
    const pid_t pid = launch(s.path, link.name());
    const auto &seen = link.observed();
    link.run(pid, t0 + run_timeout, [&] {
        const bool ended = waitpid(pid, nullptr, WNOHANG) == pid;
        return (s.draws ? seen.first_drawing : seen.first_expose).has_value() || ended;
    });
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    link.drop_connections();
    const auto end = s.draws ? seen.first_drawing : seen.first_expose;
    if (!end)
        return {};
    return {std::chrono::duration<double, std::milli>(*end - t0).count(), seen.reply_waits, seen.event_waits};
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

volatile sig_atomic_t stop_relaying = 0;

// Relays until SIGTERM or SIGINT, then gives back its display number.
int relay_only(const std::string &display, int delay_ms)
{
    struct sigaction stop {};
    stop.sa_handler = [](int) { stop_relaying = 1; };
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    if (display.size() < 2 || display[0] != ':')
        throw std::runtime_error("give the display as :N");
    Link link(std::stoi(display.substr(1)), std::chrono::milliseconds(delay_ms));
    printf("DISPLAY=%s (to %s, %d ms each way)\n", link.name().c_str(), display.c_str(), delay_ms);
    fflush(stdout);
    link.run(-1, Clock::time_point::max(), [] { return stop_relaying != 0; });
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    if (argc > 2 && std::string(argv[1]) == "--proxy")
        return relay_only(argv[2], argc > 3 ? atoi(argv[3]) : default_delay_ms);
    const int delay_ms = argc > 1 ? atoi(argv[1]) : default_delay_ms;
    const int runs = argc > 2 ? atoi(argv[2]) : 3;
    setvbuf(stdout, nullptr, _IOLBF, 0);

    std::vector<Subject> subjects;
    for (const char *name : {"velmo-shared", "velmo-writable", "velmo-stdmap", "velmo-planes",
                             "velmo-tracer", "velmo-dots", "velmo-gallery"}) {
        const std::string n = name;
        const bool cells = n == "velmo-writable" || n == "velmo-stdmap" || n == "velmo-planes";
        subjects.push_back({n, program_path(n), cells});
    }
    for (const char *name : {"xlogo", "xeyes", "xclock", "xev"})
        subjects.push_back({name, name, false, std::string(name) != "xev"});
    if (argc > 3)  // only those named
        std::erase_if(subjects, [&](const Subject &s) {
            return std::find(argv + 3, argv + argc, s.name) == argv + argc;
        });

    const auto delay = std::chrono::milliseconds(delay_ms);
    printf("== start-up over a link of %d ms each way, and with none; %d runs each, medians\n", delay_ms,
           runs);
    printf("%-15s %-7s %12s %17s %10s %12s %11s\n", "client", "screen", "link ms", "(min-max)", "local ms",
           "turnarounds", "event waits");
    std::vector<std::string> lines;
    bool ok = true;
    for (const Subject &s : subjects) {
        std::vector<double> slow, local;
        std::vector<int> replies, events;
        for (int r = 0; r < runs; r++) {  // interleaved, so both meet the same load
            const Result over = run(s, delay), here = run(s, Clock::duration::zero());
            if (over.ms < 0 || here.ms < 0) {
                ok = false;
                continue;
            }
            slow.push_back(over.ms);
            local.push_back(here.ms);
            replies.push_back(over.reply_waits);
            events.push_back(over.event_waits);
        }
        if (slow.empty()) {
            printf("%-15s no drawing seen\n", s.name.c_str());
            continue;
        }
        std::vector<double> r(replies.begin(), replies.end()), e(events.begin(), events.end());
        const auto [low, high] = std::minmax_element(slow.begin(), slow.end());
        printf("%-15s %-7s %12.0f %8.0f-%-8.0f %10.1f %12.0f %11.0f\n", s.name.c_str(),
               s.writable_cells ? "8-bit" : "24-bit", median(slow), *low, *high, median(local), median(r),
               median(e));
        char line[200];
        const char *what = s.draws ? "first drawing" : "its first Expose (it draws nothing)";
        snprintf(line, sizeof line, "%s: %.0f ms to %s over a %d ms round trip, %.0f turnarounds",
                 s.name.c_str(), median(slow), what, 2 * delay_ms, median(r));
        lines.push_back(line);
    }
    printf("\n");
    for (const auto &line : lines)
        printf("%s\n", line.c_str());
    return ok ? 0 : 1;
}
