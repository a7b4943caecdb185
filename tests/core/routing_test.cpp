/*
 * Checks the relay's forwarding rules as plain decisions, fed hand-built facts and lookup answers,
 * so no socket or registration table takes part. The main table test builds ForwardFacts from each
 * Case and asks ChooseRouteWay for the way. It then hands ChooseDestination the lookup answer that
 * matches that way, so a row's byName or byVia matters only when the way selects it. Further tests
 * cover which methods the relay answers itself, the guard against sending to its own socket or to
 * group addresses, recognising its own socket as a sender, and the Via, user and expiry a
 * REGISTER's binding keeps.
 */
#include "core/routing.hpp"

#include <gtest/gtest.h>

namespace {

// Decision cases use the addresses of a typical office network; nothing is sent.
WorkingValues office() {
    // The relay's two addresses share myPort and the two upstream addresses share msPort, while
    // the outbound proxy has its own port; the rows match senders and Vias against these by
    // address and port together.
    WorkingValues wv;
    wv.myIp1 = "192.168.10.2";
    wv.myIp2 = "127.0.0.1";
    wv.myPort = 5060;
    wv.msIp1 = "10.20.0.5";
    wv.msIp2 = "10.20.0.6";
    wv.msPort = 5080;
    wv.outProxyAddr = "10.20.0.9";
    wv.outProxyPort = 5070;
    return wv;
}

// A default TableAnswer stands for a lookup that found nothing; with it the destination falls back
// to the upstream server, the outbound proxy or the Via itself, as the rows show.
const TableAnswer kNone{};
// Builds the answer of a lookup that found a binding at this address and port.
TableAnswer bound(const char* address, int port) {
    return {true, address, port};
}

// One forwarding decision: the first-line method (with "SIP/2.0" marking a response), the source,
// the topmost Via, both lookup answers and the expected way and destination. Only the answer for
// the chosen way is read, so rows set the other one to kNone.
struct Case {
    const char* name;
    const char* method;
    const char* srcAddress;
    int srcPort;
    bool viaFound;
    const char* viaAddress;
    int viaPort;
    TableAnswer byName;  // what FindByName would answer
    TableAnswer byVia;   // what FindByVia would answer
    RouteWay way;
    Destination destination;
    // Rows that leave this out run with office(); a row names another factory to change one
    // setting.
    WorkingValues (*settings)() = office;
};

// Empties myIp1; the one row using it differs from the row before only in these settings, and its
// phone response without Via is routed by To instead of by Via.
WorkingValues emptyFirstAddress() {
    WorkingValues wv = office();
    wv.myIp1 = "";
    return wv;
}
WorkingValues hostNames() {
    WorkingValues wv = office();
    wv.msIp1 = "sip.example.net";
    wv.msIp2 = "sip2.example.net";
    return wv;
}

// clang-format off
const Case kCases[] = {
    // The eight rows: sender class x way of routing x table answer.
    {"UpstreamRequestToBoundUserGoesToBinding",
     "INVITE", "10.20.0.5", 5080, true, "10.20.0.5", 5080,
     bound("192.168.1.20", 5060), kNone, RouteWay::ByTo, {"192.168.1.20", 5060}},
    {"UpstreamRequestToUnboundUserGoesToOutboundProxy",
     "INVITE", "10.20.0.5", 5080, true, "10.20.0.5", 5080,
     kNone, kNone, RouteWay::ByTo, {"10.20.0.9", 5070}},
    {"UpstreamResponseWithPhonesViaGoesToPhonesBinding",
     "SIP/2.0", "10.20.0.5", 5080, true, "192.168.1.20", 5060,
     kNone, bound("192.168.1.20", 5062), RouteWay::ByVia, {"192.168.1.20", 5062}},
    {"UpstreamResponseWithUnknownViaGoesToVia",
     "SIP/2.0", "10.20.0.5", 5080, true, "192.168.1.77", 5066,
     kNone, kNone, RouteWay::ByVia, {"192.168.1.77", 5066}},
    {"PhoneRequestToBoundUserGoesToBinding",
     "INVITE", "192.168.1.20", 5060, true, "192.168.1.20", 5060,
     bound("192.168.1.21", 5060), kNone, RouteWay::ByTo, {"192.168.1.21", 5060}},
    {"PhoneRequestToUnboundUserGoesToUpstreamServer",
     "INVITE", "192.168.1.20", 5060, true, "192.168.1.20", 5060,
     kNone, kNone, RouteWay::ByTo, {"10.20.0.5", 5080}},
    {"PhoneResponseWithCallersViaGoesToCallersBinding",
     "SIP/2.0", "192.168.1.21", 5060, true, "192.168.1.20", 5060,
     kNone, bound("192.168.1.20", 5060), RouteWay::ByVia, {"192.168.1.20", 5060}},
    {"PhoneResponseWithUpstreamViaGoesToThatVia",
     "SIP/2.0", "192.168.1.21", 5060, true, "10.20.0.5", 5080,
     kNone, kNone, RouteWay::ByVia, {"10.20.0.5", 5080}},
    // Responses routed by To like requests.
    {"ResponseWithRelaysFirstAddressIsRoutedByTo",
     "SIP/2.0", "192.168.1.21", 5060, true, "192.168.10.2", 5060,
     bound("192.168.1.20", 5060), kNone, RouteWay::ByTo, {"192.168.1.20", 5060}},
    {"ResponseWithRelaysSecondAddressIsRoutedByTo",
     "SIP/2.0", "192.168.1.21", 5060, true, "127.0.0.1", 5060,
     kNone, kNone, RouteWay::ByTo, {"10.20.0.5", 5080}},
    {"ResponseWithRelaysAddressButOtherPortIsRoutedByVia",
     "SIP/2.0", "192.168.1.21", 5060, true, "192.168.10.2", 5061,
     kNone, kNone, RouteWay::ByVia, {"192.168.10.2", 5061}},
    {"ResponseWhoseViaIsItsSenderIsRoutedByTo",
     "SIP/2.0", "192.168.1.21", 5064, true, "192.168.1.21", 5064,
     kNone, kNone, RouteWay::ByTo, {"10.20.0.5", 5080}},
    {"UpstreamResponseWithoutViaIsRoutedByTo",
     "SIP/2.0", "10.20.0.6", 5080, false, "", 5060,
     bound("192.168.1.20", 5060), kNone, RouteWay::ByTo, {"192.168.1.20", 5060}},
    {"UpstreamResponseWithoutViaToUnboundGoesToProxy",
     "SIP/2.0", "10.20.0.6", 5080, false, "", 5060,
     kNone, kNone, RouteWay::ByTo, {"10.20.0.9", 5070}},
    {"PhoneResponseWithoutViaIsRoutedByVia",
     "SIP/2.0", "192.168.1.21", 5060, false, "", 5060,
     kNone, kNone, RouteWay::ByVia, {"", 5060}},
    {"PhoneResponseWithoutViaIsRoutedByToWhenFirstAddressEmptyAndPort5060",
     "SIP/2.0", "192.168.1.21", 5060, false, "", 5060,
     kNone, kNone, RouteWay::ByTo, {"10.20.0.5", 5080}, emptyFirstAddress},
    // Sender class.
    {"UpstreamRecognisedOnSecondAddress",
     "INVITE", "10.20.0.6", 5080, true, "10.20.0.6", 5080,
     kNone, kNone, RouteWay::ByTo, {"10.20.0.9", 5070}},
    {"UpstreamAddressWithOtherPortIsAPhone",
     "INVITE", "10.20.0.5", 5081, true, "10.20.0.5", 5081,
     kNone, kNone, RouteWay::ByTo, {"10.20.0.5", 5080}},
    {"UpstreamPortFromOtherAddressIsAPhone",
     "INVITE", "10.20.0.7", 5080, true, "10.20.0.7", 5080,
     kNone, kNone, RouteWay::ByTo, {"10.20.0.5", 5080}},
    {"HostNamesNeverRecogniseTheSenderButStayTheDestination",
     "INVITE", "10.20.0.5", 5080, true, "10.20.0.5", 5080,
     kNone, kNone, RouteWay::ByTo, {"sip.example.net", 5080}, hostNames},
    // Method test.
    {"LowerCaseRegisterIsForwardedByTo",
     "register", "192.168.1.20", 5060, true, "192.168.1.20", 5060,
     bound("192.168.1.21", 5060), kNone, RouteWay::ByTo, {"192.168.1.21", 5060}},
    {"RequestToBoundUserGoesThereEvenWhenThatIsTheSender",
     "MESSAGE", "192.168.1.20", 5060, true, "192.168.1.20", 5060,
     bound("192.168.1.20", 5060), kNone, RouteWay::ByTo, {"192.168.1.20", 5060}},
};
// clang-format on

TEST(ForwardingDecision, TableOfCases) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        WorkingValues wv = c.settings();
        // Every row's method, lower-case register included, is one the relay forwards instead of
        // answering itself.
        EXPECT_FALSE(IsAnsweredLocally(c.method));
        ForwardFacts facts;
        // A response's first line begins with the version, so a method of "SIP/2.0" marks a
        // response and any other spelling is a request.
        facts.isRequest = std::string_view(c.method) != "SIP/2.0";
        // The sender class is computed from the settings, not given, so the sender-class rows test
        // IsFromUpstreamServer through the whole decision.
        facts.fromUpstream = IsFromUpstreamServer(c.srcAddress, c.srcPort, wv);
        facts.viaFound = c.viaFound;
        facts.viaAddress = c.viaAddress;
        facts.viaPort = c.viaPort;
        facts.srcAddress = c.srcAddress;
        facts.srcPort = c.srcPort;

        RouteWay way = ChooseRouteWay(facts, wv);
        EXPECT_EQ(way, c.way);
        // Only the lookup that the chosen way would make is consulted: ByTo reads what FindByName
        // would answer, and ByVia reads what FindByVia would answer.
        const TableAnswer& answer = way == RouteWay::ByTo ? c.byName : c.byVia;
        Destination d = ChooseDestination(way, facts, answer, wv);
        EXPECT_EQ(d.address, c.destination.address);
        EXPECT_EQ(d.port, c.destination.port);
    }
}

TEST(ForwardingDecision, OnlyExactRegisterAndSubscribeAreAnsweredLocally) {
    // The check is exact and case-sensitive: "register", "Register", a prefix or a longer word is
    // forwarded like any other method.
    for (const char* method : {"REGISTER", "SUBSCRIBE"}) EXPECT_TRUE(IsAnsweredLocally(method));
    for (const char* method :
         {"register", "Register", "SUBSCRIBE2", "REGISTE", "SIP/2.0", "", "INVITE", "NOTIFY"}) {
        EXPECT_FALSE(IsAnsweredLocally(method)) << method;
    }
}

// The guard decides on the numeric address a send would use, so every spelling of the relay's
// socket is caught once it is resolved; the resolution itself is tested in the net tests.
TEST(ForwardingDecision, NeverSendsToTheRelaysOwnSocketNorToAGroup) {
    // Bound to 5060; its interfaces are 192.168.10.2 and 172.16.4.7, and myIp2 names 10.1.1.1
    // (an address the host may not have, but the administrator calls its own).
    const OwnSocket own{5060, {0xC0A80A02, 0xAC100407}, {0xC0A80A02, 0x0A010101}};
    // Each row gives a numeric destination, a port and whether the send is refused. The own socket
    // is refused only at its port, but there on each interface, each configured address, the any
    // address and the whole loopback network. Group and reserved addresses are refused at every
    // port, and the rows just outside each range are allowed.
    struct {
        const char* name;
        Ipv4Address destination;
        int port;
        bool refused;
    } cases[] = {
        {"FirstOwnAddress", 0xC0A80A02, 5060, true},
        {"AnotherInterfaceOfThisHost", 0xAC100407, 5060, true},
        {"ConfiguredOwnAddress", 0x0A010101, 5060, true},
        {"AnyAddress", 0x00000000, 5060, true},
        {"LoopbackOne", 0x7F000001, 5060, true},
        {"LoopbackAnyOfTheNetwork", 0x7F00A135, 5060, true},
        {"LoopbackTopOfTheNetwork", 0x7FFFFFFF, 5060, true},
        {"SamePortOnTheWire", 0x7F000001, 5060 + 65536, true},
        {"OwnAddressOtherPort", 0xC0A80A02, 5061, false},
        {"LoopbackOtherPort", 0x7F000001, 5080, false},
        {"UpstreamServer", 0x0A140005, 5060, false},
        {"NeighbourOfOwnAddress", 0xC0A80A03, 5060, false},
        {"JustBelowLoopback", 0x7EFFFFFF, 5060, false},
        {"JustAboveLoopback", 0x80000000, 5060, false},
        // Groups and reserved addresses, whatever the port: a copy can come back and circle.
        {"AllHostsGroupOnTheRelaysPort", 0xE0000001, 5060, true},
        {"AllHostsGroupOnAnotherPort", 0xE0000001, 5080, true},
        {"BottomOfMulticast", 0xE0000000, 7, true},
        {"TopOfMulticast", 0xEFFFFFFF, 5080, true},
        {"Reserved", 0xF0000001, 5080, true},
        {"LimitedBroadcast", 0xFFFFFFFF, 5080, true},
        {"JustBelowMulticast", 0xDFFFFFFF, 5060, false},
    };
    // SamePortOnTheWire passes 5060 + 65536 = 70596, whose low 16 bits are 5060 again, and it is
    // refused like the relay's own port.
    for (const auto& c : cases) {
        EXPECT_EQ(IsRefusedDestination(c.destination, c.port, own), c.refused) << c.name;
    }
}

// A relay started with port 0 is guarded on the port the system picked.
TEST(ForwardingDecision, GuardsTheBoundPortNotTheConfiguredOne) {
    // With both address lists empty, only loopback identifies the relay here, and only at the port
    // it actually bound, 41234; port 0 does not match.
    const OwnSocket own{41234, {}, {}};
    EXPECT_TRUE(IsRelayItself(0x7F000001, 41234, own));
    EXPECT_FALSE(IsRelayItself(0x7F000001, 0, own));
}

// Only the relay's own socket sends from its exact port and an address the host sends from; a
// configured own address that is no interface's, and 0.0.0.0, prove nothing.
TEST(AccessDecision, RecognisesTheRelaysOwnSocketAsASource) {
    // One interface and two configured addresses, the second held by no interface. A loopback or
    // interface source counts as the relay only at port 5060, while the configured-only address
    // and the any address do not count at all.
    const OwnSocket own{5060, {0xC0A80A02}, {0xC0A80A02, 0x0A010101}};
    struct {
        const char* name;
        Ipv4Address source;
        int port;
        bool own;
    } cases[] = {
        {"WakeUpOverLoopback", 0x7F000001, 5060, true},
        {"WakeUpFromAnyLoopbackAddress", 0x7F000002, 5060, true},
        {"WakeUpFromTheInterface", 0xC0A80A02, 5060, true},
        {"AnyAddressIsNeverASender", 0x00000000, 5060, false},
        {"ConfiguredAddressThatIsNoInterface", 0x0A010101, 5060, false},
        {"LoopbackProgramOnAnotherPort", 0x7F000001, 40000, false},
        {"InterfaceProgramOnAnotherPort", 0xC0A80A02, 5061, false},
        {"PhoneWithTheRelaysPort", 0xC0A80114, 5060, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsFromRelaySocket(c.source, c.port, own), c.own) << c.name;
    }
}

// The Via a REGISTER's binding keeps: its own, unless it is unreadable or names a hop that is no
// phone, which would let the binding take that hop's responses.
TEST(RegisterVia, OthersHopsAndUnreadableViasKeepTheSource) {
    struct {
        const char* name;
        const char* viaAddress;
        int viaPort;
        const char* storedAddress;
        int storedPort;
    } cases[] = {
        {"PhonesOwnVia", "192.168.10.40", 5062, "192.168.10.40", 5062},
        {"ViaOtherThanSourceIsKept", "192.168.10.41", 5070, "192.168.10.41", 5070},
        {"Empty", "", 5060, "192.168.10.40", 5062},
        {"UpstreamServer", "10.20.0.5", 5080, "192.168.10.40", 5062},
        {"SecondUpstreamServer", "10.20.0.6", 5080, "192.168.10.40", 5062},
        {"UpstreamAddressOtherPort", "10.20.0.5", 5090, "10.20.0.5", 5090},
        {"OutboundProxy", "10.20.0.9", 5070, "192.168.10.40", 5062},
        {"RelayFirstAddress", "192.168.10.2", 5060, "192.168.10.40", 5062},
        {"RelaySecondAddress", "127.0.0.1", 5060, "192.168.10.40", 5062},
        {"LoopbackAtRelayPort", "127.0.0.9", 5060, "192.168.10.40", 5062},
        {"LocalhostAtRelayPort", "localhost", 5060, "192.168.10.40", 5062},
        {"LoopbackAtOtherPort", "127.0.0.9", 5062, "127.0.0.9", 5062},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The source stays the same in every row, so the stored value shows whether the Via or the
        // source won.
        const Destination stored = ViaToStore(c.viaAddress, c.viaPort, "192.168.10.40", 5062,
                                              office());
        EXPECT_EQ(stored.address, c.storedAddress);
        EXPECT_EQ(stored.port, c.storedPort);
    }
    // Empty settings name no hop: an empty Via is no upstream server's.
    EXPECT_FALSE(ViaNamesOtherHop("", 0, WorkingValues{}));
}

// NamesSipUser gets the To value and the user GetToName read from it, and decides whether that
// user may be bound. A sip or sips URI with a user part, in any letter case, qualifies, and so
// does a bare value without a URI. Other schemes, a sip URI without a user part and an empty value
// do not, even where the user read is not empty.
TEST(RegisterUser, OnlyASipUserCanBeBound) {
    struct {
        const char* toValue;
        const char* user;  // as GetToName reads it
        bool names;
    } cases[] = {
        {"<sip:1001@lan>", "1001", true},
        {"\"Smith, Anna\" <sip:anna@lan>", "anna", true},
        {"sip:1001@lan;tag=x", "1001", true},
        {"<SIPS:1001@lan>", "1001", true},
        {"1001", "1001", true},  // no URI at all: read whole, as ever
        {"isbn:2983792873", ":2983792873", false},
        {"<tel:+4930123@lan>", "+4930123", false},
        {"<sip:lan>", ":lan>", false},
        {"<sip:@lan>", "", false},
        {"", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(NamesSipUser(c.toValue, c.user), c.names) << c.toValue;
}

// ChooseRegisterExpiry takes whether an Expires header exists, its text and the Contact value. A
// header that reads as a number of zero or more wins, and leading blanks are allowed; an empty,
// non-numeric or negative header counts as absent. After the header come the Contact's expires
// parameter and then the default of 3600, and a zero from either source stays zero.
TEST(RegisterExpiry, HeaderThenContactParameterThenTheDefault) {
    struct {
        const char* name;
        bool hasExpiresHeader;
        const char* expiresText;
        const char* contact;
        int expires;
    } cases[] = {
        {"HeaderAlone", true, "3600", "", 3600},
        {"HeaderZeroRemoves", true, "0", "<sip:a@lan>;expires=60", 0},
        {"EmptyHeaderIsNoExpiry", true, "", "<sip:a@lan>;expires=60", 60},
        {"HeaderThatIsNoNumberIsNoExpiry", true, "abc", "", 3600},
        {"NegativeHeaderIsNoExpiry", true, "-5", "<sip:a@lan>;expires=60", 60},
        {"HeaderWithBlanksBeforeTheNumber", true, "  30", "", 30},
        {"HeaderWinsOverContact", true, "120", "<sip:a@lan>;expires=60", 120},
        {"ContactParameter", false, "", "<sip:1005-0x5618@127.0.0.24:5070>;expires=60", 60},
        {"ContactParameterZeroRemoves", false, "", "<sip:a@lan>;expires=0", 0},
        {"NeitherTakesTheDefault", false, "", "<sip:a@lan>", 3600},
        {"NoContactTakesTheDefault", false, "", "", 3600},
    };
    // For example, the header "abc" with no Contact falls through both steps to 3600, while the
    // header "-5" falls to the Contact's expires=60.
    for (const auto& c : cases) {
        EXPECT_EQ(ChooseRegisterExpiry(c.hasExpiresHeader, c.expiresText, c.contact), c.expires)
            << c.name;
    }
}

}  // namespace
