/*
 * Reads a text record of X protocol traffic and explains how often a program waits on the server
 * before it first draws, and what each later event costs it. parse splits a line into connection,
 * direction, sequence number and the rest, and request and event pull names out of that rest.
 * summarize walks the lines in order, counting a round trip whenever a reply comes after a request
 * was sent since the last reply. report prints the result, asking reason to look each early round
 * trip up in the table of whys.
 */
#include "protocol.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <utility>

namespace vt::protocol {

namespace {

// Requests that put something on the screen.
constexpr std::string_view drawing[] = {
    "PolyPoint", "PolyLine", "PolySegment", "PolyRectangle", "PolyArc", "FillPoly",
    "PolyFillRectangle", "PolyFillArc", "PutImage", "PolyText8", "PolyText16",
    "ImageText8", "ImageText16", "CopyArea", "CopyPlane", "ClearArea",
};

// Events the programs act on; anything they send is counted against the last
// one of these (a NoExposure that comes back mid-drawing is no cause).
constexpr std::string_view handled[] = {
    "KeyPress", "ButtonPress", "ButtonRelease", "MotionNotify", "Expose", "ConfigureNotify",
};

bool among(std::string_view name, const auto &names)
{
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// One line of the record: "000:<:0001: 20: Request(98): QueryExtension ...",
// "000:>:0001:32: Reply to QueryExtension ...", "000:>:0023: Event Expose(12) ...",
// "000:<: am lsb-first want 11:0 ...".
struct Line {
    std::string connection;
    bool from_client = false;
    std::string seq;  // empty for the connection set-up
    std::string_view rest;
};

std::optional<Line> parse(std::string_view text)
{
    // For "000:<:0001: 20: ..." the first colon is at 3, text[4] gives the direction, and rest
    // starts after "000:<:", at "0001: 20: ...".
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon + 3 > text.size() || text[colon + 2] != ':' ||
        (text[colon + 1] != '<' && text[colon + 1] != '>'))
        return std::nullopt;
    Line line{std::string(text.substr(0, colon)), text[colon + 1] == '<', "", text.substr(colon + 3)};
    const size_t end = line.rest.find(':');
    const auto hex = [](char c) { return isxdigit(static_cast<unsigned char>(c)) != 0; };
    // The sequence number is taken only when everything before the next colon is hex: "0001" is,
    // but " am lsb-first want 11" holds spaces, so the set-up line keeps an empty seq and its
    // whole rest.
    if (end != std::string_view::npos && end > 0 &&
        std::all_of(line.rest.begin(), line.rest.begin() + long(end), hex)) {
        line.seq = line.rest.substr(0, end);
        line.rest.remove_prefix(end + 1);
    }
    return line;
}

// The text between `open` and `close` after `key`, e.g. name='RENDER'.
std::string field(std::string_view rest, std::string_view key, std::string_view open, char close)
{
    const size_t k = rest.find(key);
    if (k == std::string_view::npos)
        return "";
    const size_t start = rest.find(open, k);
    if (start == std::string_view::npos)
        return "";
    // Without the closing character, end is npos and the substring runs to the end of rest.
    const size_t end = rest.find(close, start + open.size());
    return std::string(rest.substr(start + open.size(), end - start - open.size()));
}

// " 20: Request(98): QueryExtension name='RENDER'" or
// "  4: BIG-REQUESTS-Request(133,0): Enable ".
std::optional<Call> request(std::string_view rest)
{
    const size_t r = rest.find("Request(");
    const size_t size_end = rest.find(": ");
    const size_t name_start = rest.find("): ", r);
    constexpr size_t none = std::string_view::npos;
    if (r == none || size_end == none || name_start == none)
        return std::nullopt;
    Call call;
    // An extension name stands between the size's ": " and a '-' just before "Request(": in "  4:
    // BIG-REQUESTS-Request(133,0): Enable " it is BIG-REQUESTS, while in " 20: Request(98): ..." r
    // equals size_end + 2 and none is taken.
    if (r > size_end + 2 && rest[r - 1] == '-')
        call.extension = rest.substr(size_end + 2, r - 1 - (size_end + 2));
    const std::string_view tail = rest.substr(name_start + 3);
    call.name = tail.substr(0, tail.find(' '));
    // The detail is a quoted name such as 'RENDER', else a property name in ("..."); otherwise it
    // stays empty.
    call.detail = field(tail, "name=", "'", '\'');
    if (call.detail.empty())
        call.detail = field(tail, "property=", "(\"", '"');
    return call;
}

// " Event MotionNotify(6) detail=Hint(0x01) ..." as "MotionNotify (hint)".
std::string event(std::string_view rest)
{
    const size_t e = rest.find("Event ");
    // The name runs from after "Event " to the first '(' after it.
    std::string name(rest.substr(e + 6, rest.find('(', e) - e - 6));
    if (name == "MotionNotify" && rest.find("detail=Hint") != std::string_view::npos)
        name += " (hint)";
    return name;
}

struct Why {
    std::string_view extension, name, detail;  // empty name: any request; detail is a prefix
    std::string_view reason;
};

constexpr std::string_view setup_reason = "XOpenDisplay: the server describes itself";

// Why a client waits for a reply, by request, most particular first.
constexpr Why whys[] = {
    {"", "QueryExtension", "BIG-REQUESTS", "XOpenDisplay: may requests be longer than 256 kB?"},
    {"BIG-REQUESTS", "", "", "XOpenDisplay: turns long requests on"},
    {"", "GetProperty", "RESOURCE_MANAGER", "XOpenDisplay: the user's resources"},
    {"", "QueryExtension", "XKEYBOARD", "XOpenDisplay: is the keyboard extension there?"},
    {"XKEYBOARD", "", "", "XOpenDisplay: turns the keyboard extension on"},
    {"", "QueryExtension", "RENDER",
     "a library's extension: libXcursor, loaded at the first depth-1 pixmap"},
    {"RENDER", "", "", "libXcursor: RENDER's version and picture formats"},
    {"", "QueryExtension", "XFree86-Bigfont", "a font: may its metrics come through shared memory?"},
    {"", "QueryFont", "", "a font: its metrics, for placing text"},
    {"", "InternAtom", "XDCCC_", "a colour: XParseColor's colour-management atoms"},
    {"", "LookupColor", "", "a colour: the RGB values of a name"},
    {"", "AllocColor", "", "a colour: a shared read-only cell"},
    {"", "AllocNamedColor", "", "a colour: a shared read-only cell, by name"},
    {"", "AllocColorCells", "", "colours: private writable cells (and planes)"},
    {"", "AllocColorPlanes", "", "colours: private writable planes"},
    {"", "QueryColors", "", "the program's own question: what colours its cells hold"},
    {"", "GetProperty", "RGB_BEST_MAP", "the program's own question: the published standard colormap"},
    {"", "GetInputFocus", "", "XSync: the server has caught up (after every call if synchronous)"},
    {"", "QueryPointer", "", "the program's own question: where the pointer is"},
    {"", "GetGeometry", "", "the program's own question: a window's size"},
    {"", "GetWindowAttributes", "", "the program's own question: a window's attributes"},
    {"", "InternAtom", "", "an atom's number"},
    {"", "GetKeyboardMapping", "", "the keyboard's mapping, to read a key"},
    {"", "GetModifierMapping", "", "the keyboard's modifiers, to read a key"},
};

bool matches(const Why &why, const Call &call)
{
    // Extensions must match exactly, so an entry with an empty extension fits only core requests;
    // an empty detail is a prefix of every detail.
    return why.extension == call.extension && (why.name.empty() || why.name == call.name) &&
           call.detail.starts_with(why.detail);
}

// The request as a person would name it; `after` another of the same
// extension, without the extension's name.
std::string label(const Call &call, const Call *after = nullptr)
{
    // Within a run of one extension's requests the extension is named once, as in "RENDER
    // QueryVersion + QueryPictFormats".
    const bool same = after && after->extension == call.extension;
    std::string text = call.extension.empty() || same ? call.name : call.extension + " " + call.name;
    return call.detail.empty() ? text : text + " " + call.detail;
}

std::string plural(double n, const char *word)
{
    char text[64];
    // Whole numbers print without decimals and take the plural unless 1; others keep one decimal
    // and always take it: 1 gives "1 request", 2.5 gives "2.5 requests".
    if (n == int(n))
        snprintf(text, sizeof text, "%d %s%s", int(n), word, n == 1 ? "" : "s");
    else
        snprintf(text, sizeof text, "%.1f %ss", n, word);
    return text;
}

}  // namespace

Summary summarize(const std::vector<std::string> &record)
{
    Summary s;
    // What is open on each connection: the requests not yet answered, by
    // sequence number, and the wait their replies belong to.
    struct Connection {
        // Requests by sequence number, so a reply can be paired with the request it answers.
        std::map<std::string, Call> sent;
        // True once a request has gone out since the last reply; a reply while it is true means
        // the client waited.
        bool sent_since_reply = false;
        std::optional<size_t> trip;  // the last wait, while before the first drawing
    };
    std::map<std::string, Connection> connections;
    bool exposed = false;
    EventCost *current = nullptr;
    // Finds or appends the bucket of an event name, keeping first-seen order, and counts one more
    // event in it.
    const auto cost = [&](const std::string &name) {
        auto it = std::find_if(s.after.begin(), s.after.end(),
                               [&](const auto &p) { return p.first == name; });
        if (it == s.after.end())
            it = s.after.insert(it, {name, {}});
        it->second.events++;
        return &it->second;
    };
    // A new wait: listed before the first drawing, counted against the
    // current event after it.
    const auto wait = [&](Connection &c, RoundTrip trip) {
        s.round_trips++;
        c.sent_since_reply = false;
        c.trip.reset();
        if (s.drew) {
            // current is set whenever drew is, since both are set together below.
            current->round_trips++;
        } else {
            // Remembered so that replies arriving before the next request join this round trip
            // instead of starting one.
            c.trip = s.before.size();
            s.before.push_back(std::move(trip));
        }
    };
    for (const std::string &text : record) {
        const auto line = parse(text);
        if (!line)
            continue;
        Connection &c = connections[line->connection];
        // The client's set-up line has no sequence number and starts with " am "; it is counted as
        // a round trip with no calls.
        if (line->from_client && line->seq.empty() && line->rest.starts_with(" am ")) {
            s.connected = true;
            wait(c, {});
        } else if (line->from_client) {
            const auto call = request(line->rest);
            if (!call)
                continue;
            // Drawing counts only after some Expose has arrived; the first such request charges
            // itself and everything after it to Expose until a handled event takes over.
            if (!s.drew && exposed && among(call->name, drawing)) {
                s.drew = true;
                current = cost("Expose");
            }
            s.requests++;
            if (s.drew) {
                current->requests++;
                current->calls[call->name]++;
            } else {
                s.requests_before++;
            }
            c.sent[line->seq] = *call;
            c.sent_since_reply = true;
        } else if (line->rest.find("Reply to ") != std::string_view::npos) {
            const Call call = c.sent[line->seq];
            // Several replies to requests sent before one wait belong to that wait: before drawing
            // they join its list of calls, after it they add nothing.
            if (c.sent_since_reply)
                wait(c, {{call}});
            else if (c.trip)
                s.before[*c.trip].calls.push_back(call);  // answered in the same wait
        } else if (line->rest.find(" Event ") != std::string_view::npos) {
            const std::string name = event(line->rest);
            exposed = exposed || name == "Expose";
            // The name is cut at the space, so "MotionNotify (hint)" is checked as MotionNotify
            // yet kept as a bucket of its own.
            if (s.drew && among(name.substr(0, name.find(' ')), handled))
                current = cost(name);
        }
    }
    return s;
}

std::string reason(const RoundTrip &trip)
{
    if (trip.calls.empty())
        return std::string(setup_reason);
    const Call &call = trip.calls.front();
    // whys is read in order and the first match wins, so particular entries such as InternAtom
    // with XDCCC_ must stand before the general ones.
    for (const Why &why : whys)
        if (matches(why, call))
            return std::string(why.reason);
    // Unlisted extension requests are named by their extension; anything else gets the generic
    // reason.
    if (!call.extension.empty())
        return "the " + call.extension + " extension";
    return "a reply the client waited for";
}

std::string report(std::string_view name, const Summary &s)
{
    std::string out(name);
    if (!s.connected)
        return out + ": no connection recorded\n";
    // Only the waits before the first drawing are listed, or all of them when nothing was drawn.
    const int trips = int(s.before.size());
    const std::string waits = plural(trips, "round trip"), requests = plural(s.requests_before, "request");
    if (s.drew)
        out += ": " + waits + " before the first drawing, " + requests + "\n";
    else
        out += ": no drawing; " + waits + ", " + requests + " in all\n";
    out += s.drew ? "round trips before the first drawing:\n" : "round trips:\n";
    for (int i = 0; i < trips; i++) {
        const RoundTrip &trip = s.before[size_t(i)];
        std::string calls = trip.calls.empty() ? "connection set-up" : "";
        for (size_t c = 0; c < trip.calls.size(); c++)
            calls += c ? " + " + label(trip.calls[c], &trip.calls[c - 1]) : label(trip.calls[c]);
        char text[512];
        // Numbered from 1 in four columns, with the calls padded to 38 characters before the
        // reason.
        snprintf(text, sizeof text, "%4d  %-38s  %s\n", i + 1, calls.c_str(), reason(trip).c_str());
        out += text;
    }
    if (!s.drew)
        return out;
    out += "from the first drawing on, by the event the program answered:\n";
    // Costs are averages per event: 2 Expose events with 9 requests and 1 round trip read "4.5
    // requests and 0.5 round trips each".
    for (const auto &[event, cost] : s.after) {
        out += "  " + event + ", " + plural(cost.events, "event") + ": " +
               plural(double(cost.requests) / cost.events, "request") + " and " +
               plural(double(cost.round_trips) / cost.events, "round trip") + " each";
        std::string calls;
        // Then the total of each request by name for that event.
        for (const auto &[call, n] : cost.calls)
            calls += (calls.empty() ? "; in all " : ", ") + call + " " + std::to_string(n);
        out += calls + "\n";
    }
    // The totals count every request and round trip, before and after the first drawing.
    out += "the whole run: " + plural(s.requests, "request") + ", " + plural(s.round_trips, "round trip") +
           "\n";
    return out;
}

}  // namespace vt::protocol
