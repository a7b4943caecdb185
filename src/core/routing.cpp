#include "core/routing.hpp"

#include <chrono>
#include <cstdio>

#include "config/relay_settings.hpp"
#include "config/sip_cfg.hpp"
#include "core/access.hpp"
#include "core/burst.hpp"
#include "watch/console.hpp"
#include "watch/hep_copy.hpp"
#include "watch/metrics.hpp"
#include "core/own_hop.hpp"
#include "watch/traffic_log.hpp"
#include "net/udp_endpoint.hpp"
#include "platform/decimal.hpp"
#include "registry/reg_users.hpp"
#include "sip/raw_headers.hpp"
#include "sip/req_proc.hpp"

bool IsAnsweredLocally(std::string_view method) {
    return method == "REGISTER" || method == "SUBSCRIBE";
}

bool IsOptionsForTheRelay(std::string_view method, std::string_view requestUri) {
    if (method != "OPTIONS") return false;
    // The user part stands before an '@' of the URI itself, not of one of its parameters.
    const std::string_view uri = requestUri.substr(0, requestUri.find_first_of(";?"));
    return uri.find('@') == std::string_view::npos;
}

bool IsFromUpstreamServer(std::string_view srcAddress, int srcPort, const WorkingValues& wv) {
    return (srcAddress == wv.msIp1 || srcAddress == wv.msIp2) && srcPort == wv.msPort;
}

int ChooseRegisterExpiry(bool hasExpiresHeader, std::string_view expiresText,
                         std::string_view contact) {
    const std::size_t first = expiresText.find_first_not_of(" \t");
    const bool isNumber = first != std::string_view::npos && expiresText[first] >= '0' &&
                          expiresText[first] <= '9';
    if (hasExpiresHeader && isNumber) return ParseDecimal(expiresText);
    int expires = 0;
    if (ReadContactExpires(contact, expires) == 1) return expires;
    return kDefaultRegisterExpiry;
}

bool NamesSipUser(std::string_view toValue, std::string_view user) {
    if (user.empty() || user.find(':') != std::string_view::npos) return false;
    // A value without any colon is the user itself, as the relay has always read it.
    const std::size_t colon = toValue.find(':');
    if (colon == std::string_view::npos) return true;
    // The scheme is what stands before the first colon, after a display name and '<'.
    std::string_view scheme = toValue.substr(0, colon);
    const std::size_t start = scheme.find_last_of(" \t<\"");
    if (start != std::string_view::npos) scheme.remove_prefix(start + 1);
    return EqualsIgnoringAsciiCase(scheme, "sip") || EqualsIgnoringAsciiCase(scheme, "sips");
}

bool ViaNamesOtherHop(std::string_view address, int port, const WorkingValues& wv) {
    if ((address == wv.msIp1 || address == wv.msIp2) && !address.empty() && port == wv.msPort) {
        return true;
    }
    if (address == wv.outProxyAddr && !address.empty() && port == wv.outProxyPort) return true;
    if (port != wv.myPort) return false;
    return (address == wv.myIp1 && !address.empty()) || (address == wv.myIp2 && !address.empty()) ||
           address.starts_with("127.") || address == "localhost";
}

Destination ViaToStore(std::string_view viaAddress, int viaPort, std::string_view srcAddress,
                       int srcPort, const WorkingValues& wv) {
    if (viaAddress.empty() || ViaNamesOtherHop(viaAddress, viaPort, wv)) {
        return {std::string(srcAddress), srcPort};
    }
    return {std::string(viaAddress), viaPort};
}

RouteWay ChooseRouteWay(const ForwardFacts& facts, const WorkingValues& wv) {
    if (facts.isRequest) return RouteWay::ByTo;
    // Only the upstream server's responses without Via go by To; a phone's go by Via.
    if (facts.fromUpstream && !facts.viaFound) return RouteWay::ByTo;
    bool viaIsRelay = (facts.viaAddress == wv.myIp1 || facts.viaAddress == wv.myIp2) &&
                      facts.viaPort == wv.myPort;
    if (viaIsRelay) return RouteWay::ByTo;
    bool viaIsSender = facts.viaAddress == facts.srcAddress && facts.viaPort == facts.srcPort;
    if (viaIsSender) return RouteWay::ByTo;
    return RouteWay::ByVia;
}

Destination ChooseDestination(RouteWay way, const ForwardFacts& facts, const TableAnswer& answer,
                              const WorkingValues& wv) {
    if (answer.found) return {answer.address, answer.port};
    if (way == RouteWay::ByVia) return {facts.viaAddress, facts.viaPort};
    if (facts.fromUpstream) return {wv.outProxyAddr, wv.outProxyPort};
    return {wv.msIp1, wv.msPort};
}

ForwardTo ForwardClass(RouteWay way, const ForwardFacts& facts, const TableAnswer& answer) {
    if (answer.found) return ForwardTo::Phone;
    if (way == RouteWay::ByVia) return ForwardTo::Via;
    return facts.fromUpstream ? ForwardTo::Proxy : ForwardTo::Upstream;
}

namespace {

bool isLoopback(Ipv4Address address) {
    return (address >> 24) == 127;
}

bool contains(const std::vector<Ipv4Address>& addresses, Ipv4Address address) {
    for (Ipv4Address known : addresses) {
        if (known == address) return true;
    }
    return false;
}

// Ports are compared as they reach the wire: their low 16 bits.
bool samePortOnTheWire(int a, int b) {
    return (a & 0xFFFF) == (b & 0xFFFF);
}

}  // namespace

bool IsRelayItself(Ipv4Address destination, int port, const OwnSocket& own) {
    if (!samePortOnTheWire(port, own.port)) return false;
    // 0.0.0.0 and the whole loopback network reach every socket bound to every address.
    if (destination == 0 || isLoopback(destination)) return true;
    return contains(own.interfaces, destination) || contains(own.configured, destination);
}

bool IsGroupOrReservedAddress(Ipv4Address destination) {
    return (destination >> 28) >= 0xE;  // 224.0.0.0/4 and 240.0.0.0/4
}

bool IsRefusedDestination(Ipv4Address destination, int port, const OwnSocket& own) {
    return IsGroupOrReservedAddress(destination) || IsRelayItself(destination, port, own);
}

bool IsFromRelaySocket(Ipv4Address source, int port, const OwnSocket& own) {
    if (!samePortOnTheWire(port, own.port) || source == 0) return false;
    return isLoopback(source) || contains(own.interfaces, source);
}

namespace {

using SteadyClock = std::chrono::steady_clock;

// Interfaces come and go (a DHCP lease, a VPN): their addresses are read again, at most this
// often, when an address with the relay's port is not yet known as its own.
constexpr auto kInterfacesMaxAge = std::chrono::seconds(5);

struct OwnSocketState {
    OwnSocket own;
    SteadyClock::time_point readAt{};
};
OwnSocketState gOwn;

void readInterfaces() {
    gOwn.own.interfaces = LocalAddresses();
    gOwn.readAt = SteadyClock::now();
}

// Reads the interfaces again when an address with the relay's own port is unknown and they were
// read a while ago; true when they were read.
bool rereadInterfacesFor(Ipv4Address address, int port) {
    if (!samePortOnTheWire(port, gOwn.own.port) || address == 0 || isLoopback(address)) {
        return false;
    }
    if (contains(gOwn.own.interfaces, address)) return false;
    if (SteadyClock::now() - gOwn.readAt < kInterfacesMaxAge) return false;
    readInterfaces();
    return true;
}

// What a REGISTER asks for, read from its headers.
struct RegisterFacts {
    std::string user;
    std::string toValue;
    Destination via;  // the Via its binding keeps
    int expires = 0;
};

// Reads the REGISTER and decides whether the access rules and the table let it store, replace or
// remove the sender's binding; the verdict decides the answer. Nothing is stored yet.
RegisterVerdict readRegister(Burst& burst, const TagReqProc& message,
                             const ReceivedDatagram& datagram, RegisterFacts& facts) {
    TagRegUsers& users = burst.users();
    std::string expiresText;
    std::string contact;
    bool hasExpires = message.GetHeader("Expires", expiresText) == 1;
    message.GetHeader("Contact", contact);
    facts.expires = ChooseRegisterExpiry(hasExpires, expiresText, contact);
    message.GetToName(facts.user, facts.toValue, DetailConsole());
    std::string viaAddress;
    int viaPort = 5060;
    message.GetViaAddr(viaAddress, viaPort, DetailConsole());
    facts.via = ViaToStore(viaAddress, viaPort, datagram.srcAddress, datagram.srcPort,
                           gWorkingValues);
    std::string boundAddress;
    int boundPort = 0;
    bool bound = users.FindByName(facts.user, boundAddress, boundPort) == 1;
    return DecideRegister(MayRegister(datagram.srcPeer.address),
                          NamesSipUser(facts.toValue, facts.user), bound, users.Count(),
                          facts.expires, gAccessRules.maxUsers);
}

// Stores, replaces or removes the sender's binding; the burst saves the table once at its end.
void storeBinding(Burst& burst, const RegisterFacts& facts, const ReceivedDatagram& datagram) {
    burst.users().Update(facts.user, datagram.srcAddress, datagram.srcPeer.port, facts.via.address,
                         facts.via.port, facts.toValue, facts.expires);
    burst.NoteBinding(facts.user);
}

struct AnswerStatus {
    const char* code;
    const char* reason;
};

AnswerStatus statusOf(RegisterVerdict verdict) {
    switch (verdict) {
        case RegisterVerdict::Forbidden:
            return {"403", "Forbidden"};
        case RegisterVerdict::BadRequest:
            return {"400", "Bad Request"};
        case RegisterVerdict::Full:
            return {"503", "Service Unavailable"};
        case RegisterVerdict::Store:
            break;
    }
    return {"200", "OK"};
}

// With lifetimes the answer states the expiry granted (RFC 3261 10.3), so that a phone knows
// when to refresh; without them the answer is as it always was.
std::string grantedExpiry(bool storesBinding, int expires) {
    if (!storesBinding || !gRelaySettings.expireBindings) return {};
    return "Expires: " + std::to_string(expires > 0 ? expires : 0) + "\r\n";
}

void reportUnanswerable(const TagReqProc& message, const ReceivedDatagram& datagram,
                        std::size_t length) {
    ConsoleWrite(message.method + " from " + HostPort(datagram.srcAddress, datagram.srcPort) +
                 " not answered: even its 513 Message Too Large (" + std::to_string(length) +
                 " bytes) is longer than a UDP datagram can be\n");
}

// The relay's own answer straight back to the socket address the request came from: 200 OK,
// or for a REGISTER that changes nothing, 403 Forbidden, 400 Bad Request or 503 Service
// Unavailable. An answer longer than any UDP datagram is never built: 513 Message Too Large,
// and the REGISTER changes nothing. The answer is held by the burst until the bindings are on
// disk.
void answerLocally(Burst& burst, TagReqProc& message, const ReceivedDatagram& datagram) {
    RegisterVerdict verdict = RegisterVerdict::Store;
    RegisterFacts facts;
    const bool isRegister = message.method == "REGISTER";
    if (isRegister) verdict = readRegister(burst, message, datagram, facts);
    AnswerStatus status = statusOf(verdict);
    const bool stores = isRegister && verdict == RegisterVerdict::Store;
    static std::string response;  // kept between datagrams, so that its memory is reused
    int length =
        message.BuildResponse(status.code, status.reason, grantedExpiry(stores, facts.expires),
                              response);
    if (length > kLargestUdpPayload) {
        status = {"513", "Message Too Large"};
        length = message.BuildShortResponse(status.code, status.reason, response);
        if (length > kLargestUdpPayload) {
            reportUnanswerable(message, datagram, static_cast<std::size_t>(length));
            return;
        }
    } else if (stores) {
        storeBinding(burst, facts, datagram);
    }
    CountAnswer(status.code);
    std::string briefLine;
    if (BriefConsole()) {
        briefLine = DatagramFrom(message, facts.user, datagram.srcAddress, datagram.srcPort) +
                    " answered " + status.code + " " + status.reason;
        if (stores && facts.expires <= 0 && std::string_view(status.code) == "200") {
            briefLine.append(", binding removed");
        }
    }
    burst.HoldAnswer(datagram.srcPeer, std::string_view(response).substr(0, length), briefLine);
}

// Asks the table what the way of routing needs; routing by To also reads (and in full mode
// prints) the To user.
TableAnswer askTable(TagRegUsers& users, RouteWay way, const TagReqProc& message,
                     const ForwardFacts& facts, std::string& toUser) {
    TableAnswer answer;
    if (way == RouteWay::ByTo) {
        thread_local std::string toValue;  // kept between datagrams, so that its memory is reused
        message.GetToName(toUser, toValue, DetailConsole());
        answer.found = users.FindByName(toUser, answer.address, answer.port) == 1;
    } else if (!facts.viaAddress.empty() &&
               !ViaNamesOtherHop(facts.viaAddress, facts.viaPort, gWorkingValues)) {
        // A response without a readable Via, or one for another hop, is no phone's.
        toUser.clear();
        answer.found =
            users.FindByVia(facts.viaAddress, facts.viaPort, answer.address, answer.port) == 1;
    } else {
        toUser.clear();
        LogLine("Via not Found.");  // as the look-up logs a Via no binding holds
    }
    return answer;
}

// "sned to '%s:%d', len=" formatted into a text kept between datagrams, so that its memory is
// reused.
const std::string& sentLineText(const Destination& destination) {
    thread_local std::string text;
    text.assign("sned to '").append(destination.address).append(":");
    AppendDecimal(text, destination.port);
    text.append("', len=");
    return text;
}

// "sned to '%s:%d', len=%d" for a send that did not happen: the name did not resolve (-2) or the
// loop guard refused it (-1).
void logUnsentLine(const Destination& destination, int result) {
    thread_local std::string line;
    line.assign(sentLineText(destination));
    AppendDecimal(line, result);
    LogLine(line);
}

// 0 when the datagram may go to the destination, with its address resolved once for both the
// loop guard and the send; else the result it gets without a send: -2 when the name does not
// resolve, -1 when the loop guard refuses it. why says what became of it.
int checkDestination(const Destination& destination, Ipv4Address& address, const char*& why) {
    why = "the name does not resolve";
    if (ResolveAddress(destination.address, address) != 0) return -2;
    why = "refused: the relay itself or a group address";
    if (IsRefusedByLoopGuard(address, destination.port)) return -1;
    return 0;
}

void printSendLength(int sent) {
    std::string line("Send len = ");
    AppendDecimal(line, sent);
    line.append(".\n");
    ConsoleWrite(line);
}

void printBriefUnsent(const TagReqProc& message, std::string_view toUser,
                      const ReceivedDatagram& datagram, const Destination& destination,
                      const char* why) {
    std::string line = DatagramFrom(message, toUser, datagram.srcAddress, datagram.srcPort);
    line.append(" not sent to ").append(HostPort(destination.address, destination.port));
    line.append(" (").append(why).append(")");
    PrintBriefLine(line);
}

// Where a forward goes and what the table said, as forward decides it.
struct ForwardChoice {
    Destination destination;
    std::string_view toUser;
};

ForwardChoice chooseForward(Burst& burst, const TagReqProc& message,
                            const ReceivedDatagram& datagram) {
    ForwardFacts facts;
    facts.fromUpstream = IsFromUpstreamServer(datagram.srcAddress, datagram.srcPort, gWorkingValues);
    facts.viaFound = message.GetViaAddr(facts.viaAddress, facts.viaPort, DetailConsole()) == 1;
    facts.isRequest = message.method != "SIP/2.0";
    facts.srcAddress = datagram.srcAddress;
    facts.srcPort = datagram.srcPort;

    RouteWay way = ChooseRouteWay(facts, gWorkingValues);
    thread_local std::string toUser;  // kept between datagrams, so that its memory is reused
    TableAnswer answer = askTable(burst.users(), way, message, facts, toUser);
    CountForward(ForwardClass(way, facts, answer));
    return {ChooseDestination(way, facts, answer, gWorkingValues), toUser};
}

// Forwards bytes: the datagram as received, or as the relay changed it as a hop of its own, in
// which case the log holds the bytes sent before the "sned to" line. The send leaves with the
// burst's other forwards at its end; what the console and the log say of it is put right then
// if it fails. Returns the bytes the send is to take, or the result of a send that cannot happen.
int forward(Burst& burst, const TagReqProc& message, const ReceivedDatagram& datagram,
            std::string_view bytes) {
    const ForwardChoice choice = chooseForward(burst, message, datagram);
    const Destination& destination = choice.destination;
    const int length = static_cast<int>(bytes.size());
    const bool received = bytes.data() == datagram.bytes().data();
    if (!received) {
        thread_local std::string line;
        line.assign("forwarded as len=");
        AppendDecimal(line, length);
        LogLine(line);
        LogData(bytes.data(), length);
    }
    const char* why = "";
    Ipv4Address address = 0;
    const int refused = checkDestination(destination, address, why);
    if (refused < 0) {
        logUnsentLine(destination, refused);
        ++gMetrics.sendFailures;
        if (BriefConsole()) {
            printBriefUnsent(message, choice.toUser, datagram, destination, why);
        } else {
            printSendLength(refused);
        }
        return refused;
    }
    const std::size_t send = burst.QueueForward(address, destination.port, bytes, received);
    LogPendingSendLine(sentLineText(destination), length, send);
    // The datagram as received stays in the burst's receive buffers; bytes the relay changed
    // are this turn's.
    CopyPendingSend(address, destination.port, bytes,
                    received ? CopiedBytes::KeptForTheBurst : CopiedBytes::Transient, send);
    if (BriefConsole()) {
        PrintPendingBriefForward(message, choice.toUser, datagram.srcAddress, datagram.srcPort,
                                 destination.address, destination.port, send);
    } else {
        PrintPendingSendLength(length, send);
    }
    return length;
}

// ---- The relay as a hop of its own (addVia, recordRoute).

OwnHop gHop;

// The From tag, or empty.
std::string_view tagOf(const std::string* value) {
    if (value == nullptr) return {};
    const std::size_t at = value->find(";tag=");
    if (at == std::string::npos) return {};
    std::string_view tag = std::string_view(*value).substr(at + 5);
    return tag.substr(0, std::min(tag.find_first_of("; \t>"), tag.size()));
}

std::string_view cseqNumberOf(const std::string* value) {
    if (value == nullptr) return {};
    std::string_view text = *value;
    text.remove_prefix(std::min(text.find_first_not_of(" \t"), text.size()));
    return text.substr(0, std::min(text.find_first_not_of("0123456789"), text.size()));
}

// Every Via value of the message, each line's comma-separated values in order.
std::vector<std::string_view> viaValuesOf(const TagReqProc& message) {
    std::vector<std::string_view> values;
    for (const std::string& line : message.ViaLines()) {
        std::string_view rest = line;
        for (;;) {
            std::size_t restBegin = 0;
            const std::string_view value = FirstListValue(rest, restBegin);
            if (!value.empty()) values.push_back(value);
            if (restBegin == std::string_view::npos) break;
            rest.remove_prefix(restBegin);
        }
    }
    return values;
}

// The relay's answer to a request it does not forward (482 Loop Detected, 483 Too Many Hops, 200
// to an OPTIONS for itself), straight back to the sender, held with the burst's other answers;
// the log names it in the turn, so that its bytes at the burst's end are read as this request's
// answer.
void answerItself(Burst& burst, TagReqProc& message, const ReceivedDatagram& datagram,
                  const AnswerStatus& status, std::string_view extraHeaders = {}) {
    static std::string response;
    const int length = message.BuildResponse(status.code, status.reason, extraHeaders, response);
    LogLine(std::string("answered ") + status.code + " " + status.reason);
    CountAnswer(status.code);
    std::string briefLine;
    if (BriefConsole()) {
        std::string toUser;
        std::string toValue;
        message.GetToName(toUser, toValue, nullptr);
        briefLine = DatagramFrom(message, toUser, datagram.srcAddress, datagram.srcPort) +
                    " answered " + status.code + " " + status.reason;
    }
    burst.HoldAnswer(datagram.srcPeer, std::string_view(response).substr(0, length), briefLine);
}

int forwardRequestAsHop(Burst& burst, TagReqProc& message, const ReceivedDatagram& datagram) {
    std::string toUser;
    std::string toValue;
    message.GetToName(toUser, toValue, nullptr);
    BranchInputs inputs;
    inputs.requestUri = RawRequestUri(datagram.bytes());
    inputs.toUser = toUser;
    const std::string* callId = message.FindHeader("Call-ID");
    inputs.callId = callId != nullptr ? std::string_view(*callId) : std::string_view();
    inputs.fromTag = tagOf(message.FindHeader("From"));
    inputs.cseqNumber = cseqNumberOf(message.FindHeader("CSeq"));
    inputs.fromUpstream =
        IsFromUpstreamServer(datagram.srcAddress, datagram.srcPort, gWorkingValues);
    inputs.topVia = message.TopVia();
    const std::string branch = ComputeBranch(inputs, gHop);

    switch (DecideRequest(IsLoop(viaValuesOf(message), branch, gHop),
                          ReadMaxForwards(message.FindHeader("Max-Forwards")))) {
        case RequestVerdict::LoopDetected:
            answerItself(burst, message, datagram, {"482", "Loop Detected"});
            return kAnswerHeld;
        case RequestVerdict::TooManyHops:
            answerItself(burst, message, datagram, {"483", "Too Many Hops"});
            return kAnswerHeld;
        case RequestVerdict::Forward:
            break;
    }
    const bool recordRoute =
        gRelaySettings.recordRoute && CreatesDialog(message.method, toValue);
    const std::string bytes = EditForwardedRequest(datagram.bytes(), gHop, branch, recordRoute);
    return forward(burst, message, datagram, bytes);
}

int forwardResponseAsHop(Burst& burst, TagReqProc& message, const ReceivedDatagram& datagram) {
    const std::string_view top = message.TopVia();
    // A response to a request that did not pass the relay goes as it always has.
    if (!IsOwnVia(top, gHop)) return forward(burst, message, datagram, datagram.bytes());
    if (!IsBranchOfOurs(ViaBranch(top), gHop)) {
        const std::string line = "dropped: the top Via names the relay with a branch it did not make";
        LogLine(line);
        ConsoleWrite(DatagramFrom(message, "", datagram.srcAddress, datagram.srcPort) + " " + line +
                     "\n");
        return kNotForwarded;
    }
    // Routed by the Via now on top, as any response is.
    const std::string bytes = EditForwardedResponse(datagram.bytes());
    message.rawData = bytes;
    message.rawLength = static_cast<int>(bytes.size());
    message.Parse();
    return forward(burst, message, datagram, bytes);
}

}  // namespace

void SetOwnSocket(SocketHandle sock) {
    int port = BoundPort(sock);
    gOwn.own.port = port >= 0 ? port : gMyPort;
    // The configured addresses are resolved once: a look-up on the receive path could block.
    gOwn.own.configured.clear();
    for (const std::string* configured : {&gMyIp1, &gMyIp2}) {
        Ipv4Address address = 0;
        if (!configured->empty() && ResolveAddress(*configured, address) == 0) {
            gOwn.own.configured.push_back(address);
        }
    }
    readInterfaces();
    gHop = {gMyIp1, gMyIp2, gOwn.own.port};
}

bool IsRefusedByLoopGuard(Ipv4Address address, int port) {
    if (IsRefusedDestination(address, port, gOwn.own)) return true;
    return rereadInterfacesFor(address, port) && IsRefusedDestination(address, port, gOwn.own);
}

bool IsFromOwnSocket(Ipv4Address address, int port) {
    if (IsFromRelaySocket(address, port, gOwn.own)) return true;
    return rereadInterfacesFor(address, port) && IsFromRelaySocket(address, port, gOwn.own);
}

int RouteMessage(Burst& burst, TagReqProc& message, const ReceivedDatagram& datagram) {
    if (IsAnsweredLocally(message.method)) {
        answerLocally(burst, message, datagram);
        return kAnswerHeld;
    }
    if (gRelaySettings.answerOptions &&
        IsOptionsForTheRelay(message.method, RawRequestUri(datagram.bytes()))) {
        static const std::string allow = "Allow: " + std::string(kAllowedMethods) + "\r\n";
        answerItself(burst, message, datagram, {"200", "OK"}, allow);
        return kAnswerHeld;
    }
    if (!gRelaySettings.addVia) return forward(burst, message, datagram, datagram.bytes());
    if (message.method == "SIP/2.0") return forwardResponseAsHop(burst, message, datagram);
    return forwardRequestAsHop(burst, message, datagram);
}
