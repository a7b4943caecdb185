#pragma once

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/working_values.hpp"
#include "net/udp_endpoint.hpp"

class Burst;
class TagReqProc;

// ---- Deciding: pure functions of the message, its sender, the settings and the table's answers.

// REGISTER and SUBSCRIBE (exact, case-sensitive) are answered by the relay itself.
bool IsAnsweredLocally(std::string_view method);

// An OPTIONS whose Request-URI names no user ("sip:192.168.10.2:5060") asks the relay itself,
// as monitoring systems and upstream servers ping a hop; one for a user is routed.
bool IsOptionsForTheRelay(std::string_view method, std::string_view requestUri);

// The methods the relay handles, as its answer to an OPTIONS names them.
constexpr std::string_view kAllowedMethods =
    "INVITE, ACK, BYE, CANCEL, OPTIONS, REGISTER, SUBSCRIBE, NOTIFY, REFER, MESSAGE, INFO, "
    "PRACK, UPDATE, PUBLISH";

// The upstream server is recognised only by its exact dotted address text and its port.
bool IsFromUpstreamServer(std::string_view srcAddress, int srcPort, const WorkingValues& wv);

struct Destination {
    std::string address;
    int port = 0;
};

// The registrar's default, for a REGISTER that names no expiry and so leaves it to the registrar.
constexpr int kDefaultRegisterExpiry = 3600;

// How long a REGISTER asks to be bound: its Expires header when its value begins with a digit
// ("Expires: 0" removes); else the expires parameter of its Contact (0 removes); else the
// default. A REGISTER that names no expiry, or one that is no number ("abc", "-5"), never means
// "remove".
int ChooseRegisterExpiry(bool hasExpiresHeader, std::string_view expiresText,
                         std::string_view contact);

// True when a REGISTER's To names a SIP user the table can hold: a sip: or sips: URI with a user
// part ("<sip:1001@lan>"), or a value without any colon ("1001"), read whole as the user.
// "isbn:2983792873" or "<sip:lan>" names none: the REGISTER gets 400.
bool NamesSipUser(std::string_view toValue, std::string_view user);

// True when a Via names a hop that is no phone: the upstream servers, the outbound proxy or the
// relay itself (myIp1 or myIp2 at myPort, or the loopback network at myPort). A REGISTER with
// such a Via would take the responses meant for that hop: its binding keeps the sender's source
// as its Via instead, and a response with such a Via is never matched to a binding.
bool ViaNamesOtherHop(std::string_view address, int port, const WorkingValues& wv);

// The Via a binding keeps: the REGISTER's own, or its source when the Via is unreadable (an empty
// Via would match every response without one) or names another hop.
Destination ViaToStore(std::string_view viaAddress, int viaPort, std::string_view srcAddress,
                       int srcPort, const WorkingValues& wv);

enum class RouteWay { ByTo, ByVia };

// What the routing knows of a message to be forwarded before it asks the table.
struct ForwardFacts {
    bool isRequest = true;      // the method is not "SIP/2.0"
    bool fromUpstream = false;  // IsFromUpstreamServer
    bool viaFound = false;      // the message has a Via entry
    std::string viaAddress;     // from the Via; empty without one
    int viaPort = 5060;         // from the Via; 5060 without one
    std::string srcAddress;     // where the datagram came from
    int srcPort = 0;
};

RouteWay ChooseRouteWay(const ForwardFacts& facts, const WorkingValues& wv);

// The table's answer to the look-up the way of routing asks for.
struct TableAnswer {
    bool found = false;
    std::string address;
    int port = 0;
};

// Where a forwarded message goes: the binding the table found, or the fall-back of its way.
Destination ChooseDestination(RouteWay way, const ForwardFacts& facts, const TableAnswer& answer,
                              const WorkingValues& wv);

// Where a forward went, as the metrics count it: the binding the table found (a phone), the
// address of the Via, the outbound proxy or the upstream server.
enum class ForwardTo;
ForwardTo ForwardClass(RouteWay way, const ForwardFacts& facts, const TableAnswer& answer);

// The relay's own socket: the port it is really bound to, the addresses of this host's
// interfaces, and the configured own addresses (myIp1 and myIp2, resolved once at start).
struct OwnSocket {
    int port = 0;
    std::vector<Ipv4Address> interfaces;
    std::vector<Ipv4Address> configured;
};

// True when a datagram sent to the numeric address and port would arrive at the relay's own
// socket: 0.0.0.0, 127.0.0.0/8, an interface or a configured own address, with the bound port.
// Forwarding there would make it circle through the relay without end, since the relay adds no
// Via and keeps Max-Forwards. The address is the one the send would use, after name
// resolution, so every spelling of this host ("localhost", "127.1", "0x7f000001") is caught.
bool IsRelayItself(Ipv4Address destination, int port, const OwnSocket& own);

// True for multicast (224.0.0.0/4) and reserved addresses (240.0.0.0/4, 255.255.255.255
// among them). A copy sent to a group can come back to the relay's own socket and every host of
// the LAN gets one; no phone is reached at such an address.
bool IsGroupOrReservedAddress(Ipv4Address destination);

// The loop guard: a forward is never sent to the relay itself nor to a group or reserved
// address, whatever the port.
bool IsRefusedDestination(Ipv4Address destination, int port, const OwnSocket& own);

// True when a datagram with this source can only come from the relay's own socket (the stop's
// wake-up): its exact bound port and an address this host can send from, 127.0.0.0/8 or an
// interface address. Never 0.0.0.0, and a configured own address counts only when it is an
// interface's: any program on this host could send from it.
bool IsFromRelaySocket(Ipv4Address source, int port, const OwnSocket& own);

// ---- Doing: one routing step for a received message.

// Reads the relay's own socket for the loop guard: its bound port, this host's interface
// addresses and the configured own addresses. Called once the socket is bound.
void SetOwnSocket(SocketHandle sock);

// IsRefusedDestination against the relay's own socket, reading the host's interfaces again when
// a destination with the relay's port is unknown and they were read a while ago.
bool IsRefusedByLoopGuard(Ipv4Address address, int port);

// IsFromRelaySocket against the relay's own socket, with the same re-reading of the interfaces.
bool IsFromOwnSocket(Ipv4Address address, int port);

// RouteMessage's result for a REGISTER or SUBSCRIBE: the answer is held by the burst and sent,
// with its send result, at the burst's end.
constexpr int kAnswerHeld = std::numeric_limits<int>::min();

// RouteMessage's result for a response the relay drops as a hop of its own: its top Via names the
// relay with a branch the relay did not make. Nothing is sent; the console and the log say why.
constexpr int kNotForwarded = std::numeric_limits<int>::min() + 1;

// Answers REGISTER and SUBSCRIBE (held for the end of the burst: kAnswerHeld), or forwards the
// datagram by one send, which leaves with the burst's other forwards at its end; a forward prints
// and logs its own send result. Returns the bytes the send is to take, -1 when the loop guard
// refused the destination, -2 when a name did not resolve.
int RouteMessage(Burst& burst, TagReqProc& message, const ReceivedDatagram& datagram);
