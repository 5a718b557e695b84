// What an xtrace record of a program's connections says about its conversation
// with the server: the round trips before its first drawing, each with why
// the client asked, and the requests and round trips per event after it.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vt::protocol {

// A request as xtrace shows it: "QueryExtension" with detail "RENDER",
// "Enable" of extension "BIG-REQUESTS", "GetProperty" of "RESOURCE_MANAGER".
struct Call {
    std::string extension, name, detail;
};

// A wait for the server: the connection set-up (no calls), or the calls
// whose replies came back together.
struct RoundTrip {
    std::vector<Call> calls;
};

// What the program sent and waited for after one kind of event, from the
// first drawing on ("MotionNotify (hint)", "ButtonPress", "Expose", ...).
struct EventCost {
    int events = 0, requests = 0, round_trips = 0;
    std::map<std::string, int> calls;  // request name, how many
};

struct Summary {
    bool connected = false, drew = false;
    // Before the first drawing request after the first Expose (the whole run
    // when there is none).
    std::vector<RoundTrip> before;
    int requests_before = 0;
    std::vector<std::pair<std::string, EventCost>> after;  // in order of first appearance
    int requests = 0, round_trips = 0;                     // the whole run
};

// Reads the lines of an xtrace record of one program: all its connections are
// its own (velmo-stdmap makes its colormap on a second one), a wait on any of
// them is the program's.
Summary summarize(const std::vector<std::string> &record);

// Why the client waited for this round trip, in a few words.
std::string reason(const RoundTrip &trip);

// The summary as the run command prints it, for the program `name`.
std::string report(std::string_view name, const Summary &summary);

}  // namespace vt::protocol
