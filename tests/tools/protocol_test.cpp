// The summary of an xtrace record, on a small record made by hand.
#include <gtest/gtest.h>

#include "harness.h"
#include "protocol.h"

using namespace vt::protocol;

namespace {

// Two waits before the drawing besides the set-up, one of them for two
// pipelined requests; a second connection with one wait besides its set-up;
// a PutImage before the Expose; a NoExposure in the middle of the drawing;
// two hints, each with its query.
const std::string record = R"(000:<: am lsb-first want 11:0 authorising with '' of length 0
000:>: Success, version is 11:0 vendor='The X.Org Foundation'
000:<:0001: 20: Request(98): QueryExtension name='RENDER'
000:>:0001:32: Reply to QueryExtension: present=true(0x01) major-opcode=139
000:<:0002: 12: RENDER-Request(139,0): QueryVersion majorVersion=0 minorVersion=11
000:<:0003:  4: RENDER-Request(139,1): QueryPictFormats 
000:>:0002:32: Reply to QueryVersion: majorVersion=0 minorVersion=11
000:>:0003:924: Reply to QueryPictFormats: formats={}
001:<: am lsb-first want 11:0 authorising with '' of length 0
001:>: Success, version is 11:0 vendor='The X.Org Foundation'
001:<:0001:  8: Request(38): QueryPointer window=0x0000004c
001:>:0001:32: Reply to QueryPointer: same-screen=true(0x01)
000:<:0004:344: Request(72): PutImage format=XYPixmap(0x01) drawable=0x00200002
000:<:0005:  8: Request(8): MapWindow window=0x00200001
000:>:0005: Event Expose(12) window=0x00200001 x=0 y=0 width=426 height=256 count=0x0000
000:<:0006: 32: Request(56): ChangeGC gc=0x00200005 values={line-width=6}
000:<:0007: 48: Request(74): PolyText8 drawable=0x00200001 gc=0x00200005 x=78 y=20
000:>:0007: Event NoExposure(14) drawable=0x00200001 minor-opcode=0x0000 major-opcode=0x3e
000:<:0008: 20: Request(67): PolyRectangle drawable=0x00200001 gc=0x00200005
000:>:0008: Event MotionNotify(6) detail=Hint(0x01) event=0x00400002 event-x=15 event-y=10
000:<:0009:  8: Request(38): QueryPointer window=0x00400002
000:>:0009:32: Reply to QueryPointer: same-screen=true(0x01)
000:>:0009: Event MotionNotify(6) detail=Hint(0x01) event=0x00400002 event-x=25 event-y=20
000:<:000a:  8: Request(38): QueryPointer window=0x00400002
000:>:000a:32: Reply to QueryPointer: same-screen=true(0x01)
000:<:000b: 20: Request(66): PolySegment drawable=0x00400002 gc=0x00400007
)";

}  // namespace

// Traces the hand-made record: the waits come from the set-ups, the replies to queries on either
// connection and each hint's query, and the first drawing is the PolyText8 after the Expose.
TEST(ProtocolSummary, CountsWaitsBeforeTheFirstDrawingAndCostsPerEvent)
{
    const Summary s = summarize(vt::split_lines(record));
    EXPECT_TRUE(s.connected);
    EXPECT_TRUE(s.drew);
    // Five waits in the order they appear: set-up on 000, QueryExtension, the QueryVersion and
    // QueryPictFormats pair answered together, set-up on 001, then QueryPointer on 001.
    ASSERT_EQ(s.before.size(), 5u);
    EXPECT_TRUE(s.before[0].calls.empty());  // the set-ups
    // The second connection's set-up counts as a wait of the program's, at the place it comes in
    // the record.
    EXPECT_TRUE(s.before[3].calls.empty());
    ASSERT_EQ(s.before[2].calls.size(), 2u);
    EXPECT_EQ(s.before[2].calls[1].extension, "RENDER");
    EXPECT_EQ(s.before[2].calls[1].name, "QueryPictFormats");
    ASSERT_EQ(s.before[4].calls.size(), 1u);
    EXPECT_EQ(s.before[4].calls[0].name, "QueryPointer");
    // 7 = QueryExtension, QueryVersion, QueryPictFormats, QueryPointer on 001, PutImage, MapWindow
    // and ChangeGC. The PutImage comes before the Expose and ChangeGC does not draw, so neither
    // ends the count; PolyText8 does.
    EXPECT_EQ(s.requests_before, 7);
    ASSERT_EQ(s.after.size(), 2u);
    EXPECT_EQ(s.after[0].first, "Expose");
    EXPECT_EQ(s.after[0].second.events, 1);
    // PolyText8 and PolyRectangle; the NoExposure between them does not start a group of its own.
    EXPECT_EQ(s.after[0].second.requests, 2);
    EXPECT_EQ(s.after[1].first, "MotionNotify (hint)");
    EXPECT_EQ(s.after[1].second.events, 2);
    // QueryPointer, QueryPointer and PolySegment over two hints, with each query's reply a round
    // trip.
    EXPECT_EQ(s.after[1].second.requests, 3);
    EXPECT_EQ(s.after[1].second.round_trips, 2);
    // 7 before the drawing, 2 after the Expose and 3 after the hints.
    EXPECT_EQ(s.requests, 12);
    // The 5 waits before the drawing plus the 2 hint queries.
    EXPECT_EQ(s.round_trips, 7);
}

TEST(ProtocolSummary, ReportsInWordsAPersonReads)
{
    // The whole report, checked against its expected lines at the end: 3 requests over 2 hints
    // prints as 1.5 each, and the per-event calls print sorted by name.
    const auto lines = vt::split_lines(report("velmo-x", summarize(vt::split_lines(record))));
    const std::vector<std::string> expected = {
        "velmo-x: 5 round trips before the first drawing, 7 requests",
        "round trips before the first drawing:",
        "   1  connection set-up                       XOpenDisplay: the server describes itself",
        "   2  QueryExtension RENDER                   "
        "a library's extension: libXcursor, loaded at the first depth-1 pixmap",
        "   3  RENDER QueryVersion + QueryPictFormats  libXcursor: RENDER's version and picture formats",
        "   4  connection set-up                       XOpenDisplay: the server describes itself",
        "   5  QueryPointer                            the program's own question: where the pointer is",
        "from the first drawing on, by the event the program answered:",
        "  Expose, 1 event: 2 requests and 0 round trips each; in all PolyRectangle 1, PolyText8 1",
        "  MotionNotify (hint), 2 events: 1.5 requests and 1 round trip each; in all PolySegment 1, "
        "QueryPointer 2",
        "the whole run: 12 requests, 7 round trips",
    };
    EXPECT_EQ(lines, expected);
}

TEST(ProtocolSummary, SaysWhenTheProgramNeverDrewOrNeverConnected)
{
    auto lines = vt::split_lines(record);
    // Only the first connection's set-up and its QueryExtension with the reply are kept, so no
    // Expose and no drawing: 2 round trips and 1 request.
    lines.resize(4);
    EXPECT_EQ(vt::split_lines(report("velmo-x", summarize(lines)))[0],
              "velmo-x: no drawing; 2 round trips, 1 request in all");
    // With no lines at all there is no set-up, and the report is a single line.
    EXPECT_EQ(report("velmo-x", summarize({})), "velmo-x: no connection recorded\n");
}
