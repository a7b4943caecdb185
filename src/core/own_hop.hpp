#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The relay as a SIP hop that names itself (addVia, recordRoute), as a stateless proxy does
// (RFC 3261 16.6, 16.11): a Via of its own on every request it forwards, taken off the response
// again; Max-Forwards counted down; loops seen by the branch; a Record-Route on dialog-creating
// requests and its own Route taken off the dialog's later ones. Everything here is a pure
// function of the message's bytes and fields and of who the relay is; nothing is sent.

// Who the relay is on the wire: the address its Via and Record-Route name (myIp1), a second
// address that is also its own (myIp2), and the port it is bound to.
struct OwnHop {
    std::string host;
    std::string host2;
    int port = 0;
};

// What a request's branch is computed from. The loop part holds what decides where the relay
// sends the request and does not change on its way: the Request-URI, the To user, Call-ID, the
// From tag, the CSeq number (not the method: a CANCEL and the ACK of a failure take the INVITE's
// branch) and whether the upstream server sent it. The hop part is the top Via as received,
// which a retransmission, its CANCEL and its ACK repeat.
struct BranchInputs {
    std::string_view requestUri;
    std::string_view toUser;
    std::string_view callId;
    std::string_view fromTag;
    std::string_view cseqNumber;
    bool fromUpstream = false;
    std::string_view topVia;
};

// "z9hG4bKsr" + 16 hex digits of the loop part + "." + 16 of the hop part + "." + 4 of a check
// over both and the relay's address and port: the same for the same request, whenever and
// however often it comes.
std::string ComputeBranch(const BranchInputs& inputs, const OwnHop& own);

// The part of a branch that a loop repeats: "z9hG4bKsr" and the loop part with its dot.
std::string_view LoopPartOf(std::string_view branch);

// True when the branch has the form ComputeBranch gives and its check fits this relay: one the
// relay made (a response with another is none of its own).
bool IsBranchOfOurs(std::string_view branch, const OwnHop& own);

// The sent-by of a Via value ("SIP/2.0/UDP host:port;..."): true when it names the relay (its
// host or host2 and its port; 5060 when the Via names none).
bool IsOwnVia(std::string_view viaValue, const OwnHop& own);

// The branch parameter of a Via value, or empty.
std::string_view ViaBranch(std::string_view viaValue);

// True when one of the Via values is the relay's own with the loop part of branch: the request
// has been here before and nothing that decides its way has changed.
bool IsLoop(const std::vector<std::string_view>& viaValues, std::string_view branch,
            const OwnHop& own);

// The Max-Forwards value of a request: the number, or -1 when it has none or none that reads.
int ReadMaxForwards(const std::string* value);

enum class RequestVerdict { Forward, LoopDetected, TooManyHops };

// A loop is answered 482 Loop Detected; a request that may take no more hop (Max-Forwards 0)
// 483 Too Many Hops; any other is forwarded.
RequestVerdict DecideRequest(bool loop, int maxForwards);

// True for a request that creates a dialog the relay should stay in: INVITE, SUBSCRIBE, REFER or
// NOTIFY, out of a dialog (its To has no tag).
bool CreatesDialog(std::string_view method, std::string_view toValue);

// The first value of a Route header ("<sip:192.168.10.2:5060;lr>"): true when it is the relay's.
bool IsOwnRoute(std::string_view routeValue, const OwnHop& own);

// The request as the relay forwards it: its Via on top (with the branch and rport), below it the
// Record-Route line when given, Max-Forwards one less (70 added when it has none) and the relay's
// own Route taken off the top; every other byte as it came.
std::string EditForwardedRequest(std::string_view bytes, const OwnHop& own,
                                 std::string_view branch, bool recordRoute);

// The response as the relay forwards it: its top Via, the relay's own, taken off.
std::string EditForwardedResponse(std::string_view bytes);

// The request's first line as it came (the parsed one drops bytes after a colon).
std::string_view RawRequestUri(std::string_view bytes);
