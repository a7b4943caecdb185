// The relay as a hop of its own: the branch, its own Via and Route, loops and Max-Forwards, and
// the bytes it forwards. Decision cases use an office network's addresses; nothing is sent.
#include "core/own_hop.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Unit tests of the relay's own-hop logic, run on in-memory strings with no network, with kRelay
// as the relay. A branch is built from a request's BranchInputs and checked back against the
// relay. Vias and Route values are read to tell the relay's own from others'. Via lists plus a
// recomputed branch decide loops, and together with Max-Forwards pick the verdict for a request.
// The bytes forwarded both ways are rewritten, and the Via and Route cases show both addresses of
// kRelay at port 5060 counting as its own.
const OwnHop kRelay{"192.168.10.2", "127.0.0.1", 5060};

// Baseline INVITE fields; each branch case below changes exactly one of them, so any difference in
// the result comes from that field alone.
BranchInputs invite() {
    BranchInputs in;
    in.requestUri = "sip:1002@192.168.10.2";
    in.toUser = "1002";
    in.callId = "a84b4c76e66710";
    in.fromTag = "1928301774";
    in.cseqNumber = "314159";
    in.topVia = "SIP/2.0/UDP 192.168.10.20:5062;branch=z9hG4bK776asdhds";
    return in;
}

TEST(OwnHopBranch, SameRequestSameBranchAndWhatChangesIt) {
    const std::string first = ComputeBranch(invite(), kRelay);
    EXPECT_TRUE(first.starts_with("z9hG4bKsr"));
    // The expected length 47 is the 9-character "z9hG4bKsr" prefix, two 16-character parts each
    // followed by one separator, and 4 trailing characters.
    EXPECT_EQ(first.size(), 9u + 16 + 1 + 16 + 1 + 4);
    // A retransmission, its CANCEL and the ACK of a failure carry the same fields (the method is
    // not one of them).
    EXPECT_EQ(ComputeBranch(invite(), kRelay), first);
    EXPECT_TRUE(IsBranchOfOurs(first, kRelay));

    // sameLoopPart is true only for the top Via change. The loop part therefore depends on the
    // fields that decide where the request goes, while the whole branch still changes with the top
    // Via.
    struct Case {
        const char* name;
        void (*change)(BranchInputs&);
        bool sameLoopPart;
    } cases[] = {
        {"OtherRequestUri", [](BranchInputs& in) { in.requestUri = "sip:1003@192.168.10.2"; },
         false},
        {"OtherToUser", [](BranchInputs& in) { in.toUser = "1003"; }, false},
        {"OtherCallId", [](BranchInputs& in) { in.callId = "x"; }, false},
        {"OtherFromTag", [](BranchInputs& in) { in.fromTag = "x"; }, false},
        {"OtherCSeqNumber", [](BranchInputs& in) { in.cseqNumber = "314160"; }, false},
        {"FromTheUpstreamServer", [](BranchInputs& in) { in.fromUpstream = true; }, false},
        {"OtherTopVia", [](BranchInputs& in) { in.topVia = "SIP/2.0/UDP 10.20.0.5;branch=z9hG4bKx"; },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BranchInputs in = invite();
        c.change(in);
        const std::string other = ComputeBranch(in, kRelay);
        EXPECT_NE(other, first);
        // LoopPartOf is compared separately from the whole branch, because a loop is judged on
        // this part alone.
        EXPECT_EQ(LoopPartOf(other) == LoopPartOf(first), c.sameLoopPart);
        EXPECT_TRUE(IsBranchOfOurs(other, kRelay));
    }
}

TEST(OwnHopBranch, OnlyBranchesThisRelayMadeAreOurs) {
    const std::string ours = ComputeBranch(invite(), kRelay);
    // Both relays have an empty second address, so only the first address or the port differs from
    // kRelay in each comparison.
    const OwnHop otherRelay{"192.168.10.3", "", 5060};
    const OwnHop otherPort{"192.168.10.2", "", 5070};
    EXPECT_FALSE(IsBranchOfOurs(ComputeBranch(invite(), otherRelay), kRelay));
    EXPECT_FALSE(IsBranchOfOurs(ComputeBranch(invite(), otherPort), kRelay));
    std::string altered = ours;
    // Index 12 lies past the 9-character prefix, in the first 16-character part. The flip always
    // changes the character: '0' becomes '1', and anything else becomes '0'.
    altered[12] = altered[12] == '0' ? '1' : '0';
    EXPECT_FALSE(IsBranchOfOurs(altered, kRelay));
    // These strings are empty, are the bare prefix, are another hop's branch, or are too short.
    // None of them passes.
    for (const char* branch : {"", "z9hG4bKsr", "z9hG4bK776asdhds", "z9hG4bKsr0.0.0"}) {
        EXPECT_FALSE(IsBranchOfOurs(branch, kRelay)) << branch;
    }
    // Dropping one trailing character must fail, so a valid branch has to match its full length.
    EXPECT_FALSE(IsBranchOfOurs(ours.substr(0, ours.size() - 1), kRelay));
}

// In these cases a Via without a port counts as 5060, and the branch parameter name matches in any
// case. A Via with no branch yields "". Garbage or an empty Via is neither own nor carries a
// branch.
TEST(OwnHopVia, SentByAndBranch) {
    struct {
        const char* via;
        bool own;
        const char* branch;
    } cases[] = {
        {"SIP/2.0/UDP 192.168.10.2:5060;branch=z9hG4bKsr1;rport", true, "z9hG4bKsr1"},
        {"SIP/2.0/UDP 192.168.10.2;branch=z9hG4bKa", true, "z9hG4bKa"},  // 5060 when none
        {"SIP/2.0/UDP 127.0.0.1:5060;rport;BRANCH=z9hG4bKb", true, "z9hG4bKb"},
        {"SIP/2.0/UDP 192.168.10.2:5070;branch=z9hG4bKc", false, "z9hG4bKc"},
        {"SIP/2.0/UDP 192.168.10.20:5060;branch=z9hG4bKd", false, "z9hG4bKd"},
        {"SIP/2.0/UDP 192.168.10.2:5060", true, ""},
        {"garbage", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsOwnVia(c.via, kRelay), c.own) << c.via;
        EXPECT_EQ(ViaBranch(c.via), c.branch) << c.via;
    }
}

// A request that comes back with the relay's Via and the loop part it would compute again has
// looped; one whose Request-URI (or anything else deciding its way) changed is spiralling. With
// two relays in a row each finds only the other's Via, never its own.
TEST(OwnHopLoop, OwnViaWithTheSameLoopPartIsALoop) {
    // IsLoop gets the request's Vias top first, together with the branch the relay would compute
    // for the request now. Here that branch is the one it made on the first pass.
    const std::string branch = ComputeBranch(invite(), kRelay);
    const std::string ownVia = "SIP/2.0/UDP 192.168.10.2:5060;branch=" + branch + ";rport";
    BranchInputs rewritten = invite();
    rewritten.requestUri = "sip:1002@10.20.0.5";
    // Rewriting the Request-URI gives a different loop part, so the relay's own Via with this
    // branch reads as a spiral, not a loop.
    const std::string spiral = "SIP/2.0/UDP 192.168.10.2:5060;branch=" +
                               ComputeBranch(rewritten, kRelay) + ";rport";
    // This Via has the same branch but another relay's address, so it is never the relay's own.
    const std::string otherRelay = "SIP/2.0/UDP 192.168.10.3:5060;branch=" + branch;
    const std::string phone = "SIP/2.0/UDP 192.168.10.20:5062;branch=z9hG4bK776asdhds";
    struct {
        const char* name;
        std::vector<std::string_view> vias;
        bool loop;
    } cases[] = {
        {"FirstPass", {phone}, false},
        {"BackAfterTheUpstreamServer", {"SIP/2.0/UDP 10.20.0.5;branch=z9hG4bKk", ownVia, phone}, true},
        {"SpiralWithANewRequestUri", {"SIP/2.0/UDP 10.20.0.5;branch=z9hG4bKk", spiral, phone}, false},
        {"TheOtherRelaysViaOnly", {otherRelay, phone}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsLoop(c.vias, branch, kRelay), c.loop) << c.name;
}

// ReadMaxForwards takes a pointer to the header value. It accepts a leading space and gives -1 for
// a value it cannot read or a null pointer. DecideRequest lets a loop win over any hop count,
// forwards on -1, and answers TooManyHops only at 0.
TEST(OwnHopDecision, LoopsAndHops) {
    std::string seventy = "70";
    std::string zero = " 0";
    std::string junk = "abc";
    EXPECT_EQ(ReadMaxForwards(&seventy), 70);
    EXPECT_EQ(ReadMaxForwards(&zero), 0);
    EXPECT_EQ(ReadMaxForwards(&junk), -1);
    EXPECT_EQ(ReadMaxForwards(nullptr), -1);
    EXPECT_EQ(DecideRequest(false, 70), RequestVerdict::Forward);
    EXPECT_EQ(DecideRequest(false, 1), RequestVerdict::Forward);
    EXPECT_EQ(DecideRequest(false, -1), RequestVerdict::Forward);
    EXPECT_EQ(DecideRequest(false, 0), RequestVerdict::TooManyHops);
    EXPECT_EQ(DecideRequest(true, 70), RequestVerdict::LoopDetected);
    EXPECT_EQ(DecideRequest(true, 0), RequestVerdict::LoopDetected);
}

// CreatesDialog holds only for INVITE, SUBSCRIBE, REFER and NOTIFY whose To has no tag. The tag
// name matches in any case, so a re-INVITE or an in-dialog NOTIFY does not count.
TEST(OwnHopDecision, DialogCreatingRequestsAndOwnRoutes) {
    EXPECT_TRUE(CreatesDialog("INVITE", "<sip:1002@lan>"));
    EXPECT_TRUE(CreatesDialog("SUBSCRIBE", "<sip:1002@lan>"));
    EXPECT_TRUE(CreatesDialog("REFER", "<sip:1002@lan>"));
    EXPECT_TRUE(CreatesDialog("NOTIFY", "<sip:1002@lan>"));
    EXPECT_FALSE(CreatesDialog("INVITE", "<sip:1002@lan>;tag=9fxced76sl"));  // a re-INVITE
    EXPECT_FALSE(CreatesDialog("NOTIFY", "<sip:1002@lan>;TAG=x"));
    EXPECT_FALSE(CreatesDialog("MESSAGE", "<sip:1002@lan>"));
    EXPECT_FALSE(CreatesDialog("BYE", "<sip:1002@lan>"));

    // Only the first Route value decides: an own Route further down the list does not count. The
    // scheme matches in any case, a user part and missing angle brackets are accepted, and the
    // port must match.
    struct {
        const char* route;
        bool own;
    } routes[] = {
        {"<sip:192.168.10.2:5060;lr>", true},
        {"<sip:192.168.10.2;lr>", true},
        {"<SIP:127.0.0.1:5060;lr>, <sip:10.20.0.5;lr>", true},
        {"<sip:relay@192.168.10.2:5060;lr>", true},
        {"sip:192.168.10.2:5060;lr", true},
        {"<sip:10.20.0.5;lr>, <sip:192.168.10.2:5060;lr>", false},
        {"<sip:192.168.10.2:5070;lr>", false},
        {"<tel:+1>", false},
    };
    for (const auto& c : routes) EXPECT_EQ(IsOwnRoute(c.route, kRelay), c.own) << c.route;
}

// Across these cases the relay's Via goes right after the request line. Record-Route, when asked
// for, follows the Via. Max-Forwards counts down in place, or 70 is added below the Via when it is
// missing. Bare LF line endings are kept, and nothing after the blank line is touched.
TEST(OwnHopBytes, ForwardedRequestAndResponse) {
    const std::string via = "Via: SIP/2.0/UDP 192.168.10.2:5060;branch=B;rport\r\n";
    const std::string rr = "Record-Route: <sip:192.168.10.2:5060;lr>\r\n";
    struct {
        const char* name;
        std::string request;
        bool recordRoute;
        std::string forwarded;
    } cases[] = {
        {"ViaOnTopAndMaxForwardsCountedDown",
         "INVITE sip:1002@lan SIP/2.0\r\nVia: SIP/2.0/UDP 192.168.10.20:5062\r\n"
         "Max-Forwards: 70\r\n\r\nbody",
         false,
         "INVITE sip:1002@lan SIP/2.0\r\n" + via +
             "Via: SIP/2.0/UDP 192.168.10.20:5062\r\nMax-Forwards: 69\r\n\r\nbody"},
        {"MaxForwardsAddedWhenMissing", "MESSAGE sip:1002@lan SIP/2.0\r\nTo: <sip:1002@lan>\r\n\r\n",
         false,
         "MESSAGE sip:1002@lan SIP/2.0\r\n" + via +
             "Max-Forwards: 70\r\nTo: <sip:1002@lan>\r\n\r\n"},
        {"RecordRouteBelowTheVia", "INVITE sip:1002@lan SIP/2.0\nmax-forwards: 5\n\n", true,
         "INVITE sip:1002@lan SIP/2.0\n" + via + rr + "max-forwards: 4\n\n"},
        {"OwnRouteLineTakenOff",
         "BYE sip:1001@192.168.10.20 SIP/2.0\r\nRoute: <sip:192.168.10.2:5060;lr>\r\n"
         "Max-Forwards: 70\r\n\r\n",
         false, "BYE sip:1001@192.168.10.20 SIP/2.0\r\n" + via + "Max-Forwards: 69\r\n\r\n"},
        {"OwnRouteValueTakenOffTheRestStays",
         "BYE sip:1001@x SIP/2.0\r\nRoute: <sip:192.168.10.2;lr>, <sip:10.20.0.5;lr>\r\n"
         "Max-Forwards: 70\r\n\r\n",
         false,
         "BYE sip:1001@x SIP/2.0\r\n" + via +
             "Route: <sip:10.20.0.5;lr>\r\nMax-Forwards: 69\r\n\r\n"},
        {"OthersRouteStays",
         "BYE sip:1001@x SIP/2.0\r\nRoute: <sip:10.20.0.5;lr>\r\nMax-Forwards: 70\r\n\r\n", false,
         "BYE sip:1001@x SIP/2.0\r\n" + via +
             "Route: <sip:10.20.0.5;lr>\r\nMax-Forwards: 69\r\n\r\n"},
        {"RouteInTheBodyIsNoRoute",
         "MESSAGE sip:1@x SIP/2.0\r\nMax-Forwards: 9\r\n\r\nRoute: <sip:192.168.10.2;lr>\r\n",
         false,
         "MESSAGE sip:1@x SIP/2.0\r\n" + via +
             "Max-Forwards: 8\r\n\r\nRoute: <sip:192.168.10.2;lr>\r\n"},
    };
    // The branch is passed in as "B", so the expected Via line is fixed and the bytes can be
    // compared exactly.
    for (const auto& c : cases) {
        EXPECT_EQ(EditForwardedRequest(c.request, kRelay, "B", c.recordRoute), c.forwarded)
            << c.name;
    }

    // With the relay's Via on top of a response, that Via is taken off. In the compact
    // comma-separated form only the first value goes, and the value after it stays on the same
    // "v:" line.
    const std::string own = "SIP/2.0/UDP 192.168.10.2:5060;branch=B;rport=5060";
    EXPECT_EQ(EditForwardedResponse("SIP/2.0 180 Ringing\r\nVia: " + own +
                                    "\r\nVia: SIP/2.0/UDP 192.168.10.20:5062\r\nTo: t\r\n\r\n"),
              "SIP/2.0 180 Ringing\r\nVia: SIP/2.0/UDP 192.168.10.20:5062\r\nTo: t\r\n\r\n");
    EXPECT_EQ(EditForwardedResponse("SIP/2.0 200 OK\r\nv: " + own +
                                    ", SIP/2.0/UDP 192.168.10.20:5062\r\n\r\n"),
              "SIP/2.0 200 OK\r\nv: SIP/2.0/UDP 192.168.10.20:5062\r\n\r\n");
}

}  // namespace
