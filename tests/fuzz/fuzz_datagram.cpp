// A received datagram through everything the relay does with it before a send: parse, console
// dump, the header reads of the routing, the 200 OK and the routing decision. The table's answer
// and the relay's settings come from the input's first bytes, so that every way of routing and
// every fall-back is reached, also with settings that name the message's own addresses.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "watch/hep_copy.hpp"
#include "core/own_hop.hpp"
#include "core/routing.hpp"
#include "platform/decimal.hpp"
#include "sip/raw_headers.hpp"
#include "sip/req_proc.hpp"

namespace {

// The console's text, as a burst gathers it; emptied for every input.
std::string& console() {
    static std::string text;
    return text;
}

// Bits of the control byte.
constexpr std::uint8_t kTableFinds = 1 << 0;
constexpr std::uint8_t kRelayIsVia = 1 << 1;
constexpr std::uint8_t kSenderIsVia = 1 << 2;
constexpr std::uint8_t kSenderIsUpstream = 1 << 3;
constexpr std::uint8_t kSecondAddresses = 1 << 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::uint8_t control = data[0];
    const int port = (data[1] << 8) | data[2];
    const char* bytes = reinterpret_cast<const char*>(data + 3);
    const int length = static_cast<int>(size - 3);

    TagReqProc message(bytes, length);
    if (message.rawLength != std::min(length, TagReqProc::kMaxLength)) std::abort();
    console().clear();
    message.Dump(&console());

    std::string expires;
    const bool hasExpires = message.GetHeader("Expires", expires) == 1;
    std::string contact;
    message.GetHeader("Contact", contact);
    // The expiry of a REGISTER: the header's number whenever it has one; a header that is no
    // number never removes a binding unless the Contact parameter says 0.
    const int expiry = ChooseRegisterExpiry(hasExpires, expires, contact);
    const std::size_t first = expires.find_first_not_of(" \t");
    const bool isNumber = first != std::string::npos && expires[first] >= '0' && expires[first] <= '9';
    if (hasExpires && isNumber && expiry != ParseDecimal(expires)) std::abort();
    int contactExpiry = 0;
    const bool contactSays = ReadContactExpires(contact, contactExpiry) == 1;
    if (!(hasExpires && isNumber) && expiry <= 0 && !(contactSays && contactExpiry <= 0)) {
        std::abort();
    }
    std::string toUser;
    std::string toValue;
    message.GetToName(toUser, toValue, &console());

    ForwardFacts facts;
    facts.viaFound = message.GetViaAddr(facts.viaAddress, facts.viaPort, &console()) == 1;
    facts.isRequest = message.method != "SIP/2.0";
    // The top Via is a piece of the first Via line that has one; the Via address comes from it.
    const std::string_view top = message.TopVia();
    if (facts.viaFound != !message.ViaLines().empty()) std::abort();
    if (!top.empty() && message.ViaLines().front().find(top) == std::string::npos) {
        bool inSomeLine = false;
        for (const std::string& line : message.ViaLines()) {
            inSomeLine = inSomeLine || line.find(top) != std::string::npos;
        }
        if (!inSomeLine) std::abort();
    }

    // The live copy carries the datagram unchanged after a header of fixed size.
    std::string copy;
    const HepPacket packet{0x7F000014, port, 0x7F000001, 5060, 0, 0, 7, message.rawData};
    const bool copied = EncodeHep3(packet, copy);
    if (copied != (message.rawData.size() <= kLargestHepPayload)) std::abort();
    if (copied && (copy.size() != 99 + message.rawData.size() ||
                   copy.compare(99, std::string::npos, message.rawData) != 0)) {
        std::abort();
    }

    WorkingValues wv;
    wv.myIp1 = "127.0.0.1";
    wv.myIp2 = "127.0.0.2";
    wv.myPort = 5060;
    wv.msIp1 = "127.0.0.30";
    wv.msPort = 5080;
    wv.outProxyAddr = "127.0.0.40";
    wv.outProxyPort = 5090;
    if (control & kRelayIsVia) {
        ((control & kSecondAddresses) ? wv.myIp2 : wv.myIp1) = facts.viaAddress;
        wv.myPort = facts.viaPort;
    }
    facts.srcAddress = "127.0.0.20";
    facts.srcPort = port;
    if (control & kSenderIsVia) {
        facts.srcAddress = facts.viaAddress;
        facts.srcPort = facts.viaPort;
    }
    if (control & kSenderIsUpstream) {
        ((control & kSecondAddresses) ? wv.msIp2 : wv.msIp1) = facts.srcAddress;
        wv.msPort = facts.srcPort;
    }
    facts.fromUpstream = IsFromUpstreamServer(facts.srcAddress, facts.srcPort, wv);

    if (IsAnsweredLocally(message.method)) {
        std::string response;
        int written = message.BuildResponse("200", "OK", "", response);
        if (written != static_cast<int>(response.size())) std::abort();
        if (response.compare(0, 15, "SIP/2.0 200 OK\r") != 0) std::abort();
        return 0;
    }

    // As a hop of its own the relay puts its Via right after the first line and never grows a
    // response by taking its Via off; whatever the header lines hold.
    const OwnHop hop{"127.0.0.1", "127.0.0.2", 5060};
    const std::string_view raw = message.rawData;
    constexpr std::string_view kOwnVia = "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKsrX;rport";
    if (facts.isRequest && !message.method.empty()) {
        const std::string edited = EditForwardedRequest(raw, hop, "z9hG4bKsrX", control & 1);
        const std::size_t firstLineEnd = FirstHeaderLineStart(raw);
        if (edited.compare(0, firstLineEnd, raw, 0, firstLineEnd) != 0 ||
            edited.compare(firstLineEnd, kOwnVia.size(), kOwnVia) != 0) {
            std::abort();
        }
    } else if (!facts.isRequest && EditForwardedResponse(raw).size() > raw.size()) {
        std::abort();
    }

    RouteWay way = ChooseRouteWay(facts, wv);
    TableAnswer answer;
    if (control & kTableFinds) {
        answer.found = true;
        answer.address = toUser.substr(0, 31);
        answer.port = port;
    }
    Destination destination = ChooseDestination(way, facts, answer, wv);
    // A found binding always wins; without one the fall-back is one of the known places.
    if (answer.found && destination.address != answer.address) std::abort();
    if (!answer.found && way == RouteWay::ByVia && destination.address != facts.viaAddress) {
        std::abort();
    }
    // The loop guard refuses every loopback address with the relay's port on the wire.
    OwnSocket own{wv.myPort, {0xC0A80A02}, {}};
    bool samePort = ((destination.port ^ wv.myPort) & 0xFFFF) == 0;
    if (IsRelayItself(0x7F000001, destination.port, own) != samePort) std::abort();
    return 0;
}
