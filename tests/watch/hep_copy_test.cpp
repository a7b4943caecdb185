// The live HEP copy for sngrep and Homer: the packets' bytes chunk by chunk, the copies of a real
// exchange, sngrep as their receiver, a collector that is gone, and the settings.
#include "watch/hep_copy.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/relay_settings.hpp"
#include "config/sip_cfg.hpp"
#include "support/relay_fixture.hpp"
#include "support/relay_process.hpp"
#include "support/sip_requests.hpp"
#include "support/udp_peer.hpp"

namespace {

using namespace std::chrono_literals;

// Reads bytes as a big-endian unsigned number: the two bytes 0x13 0xC6 give 5062. With more than
// four bytes, only the last four are kept, because the earlier ones shift out.
std::uint32_t big(std::string_view bytes) {
    std::uint32_t value = 0;
    for (unsigned char c : bytes) value = (value << 8) | c;
    return value;
}

// A HEP3 packet read back: its chunks by type, after the header and the length are checked.
struct Decoded {
    // Set only when every chunk parsed and the chunks end exactly at the packet's end.
    bool ok = false;
    std::map<int, std::string> chunks;
    // at() throws when the type is absent, which fails the calling test instead of reading a
    // missing chunk.
    std::uint32_t number(int type) const { return big(chunks.at(type)); }
};

Decoded decode(const std::string& packet) {
    Decoded decoded;
    // A packet needs the four-byte "HEP3" marker followed by a two-byte total length that equals
    // the packet's size.
    if (packet.size() < 6 || packet.compare(0, 4, "HEP3") != 0) return decoded;
    if (big(std::string_view(packet).substr(4, 2)) != packet.size()) return decoded;
    std::size_t at = 6;
    // Each chunk starts with six bytes (vendor, type, length, two bytes each), and its length
    // counts those six, so a four-byte value has length 10.
    while (at + 6 <= packet.size()) {
        const std::string_view header = std::string_view(packet).substr(at, 6);
        if (big(header.substr(0, 2)) != 0) return decoded;  // vendor: generic chunks only
        const std::uint32_t type = big(header.substr(2, 2));
        const std::uint32_t length = big(header.substr(4, 2));
        // A length under 6 or one reaching past the end leaves ok false rather than looping
        // forever or reading out of range.
        if (length < 6 || at + length > packet.size()) return decoded;
        decoded.chunks[static_cast<int>(type)] = packet.substr(at + 6, length - 6);
        at += length;
    }
    // Fewer than six trailing bytes end the loop short of the size, so ok stays false.
    decoded.ok = at == packet.size();
    return decoded;
}

TEST(HepEncoding, ChunksAsTheFormatAndItsReceiversWantThem) {
    const std::string sip = "INVITE sip:1002@lan SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.7:5062\r\n\r\n";
    // Source address and port, destination address and port, seconds, microseconds, the value
    // compared with hepId in the flow test, then the payload, in the order the expected table
    // pairs them with chunk types.
    HepPacket packet{0xC0A80114, 5062, 0xC0A80A02, 5060, 1765000000, 123456, 0x01020304, sip};
    std::string out;
    ASSERT_TRUE(EncodeHep3(packet, out));
    const Decoded d = decode(out);
    ASSERT_TRUE(d.ok);
    struct {
        int type;
        std::size_t length;
        std::uint32_t value;
    } expected[] = {
        {0x01, 1, 2},          {0x02, 1, 17},        {0x03, 4, 0xC0A80114}, {0x04, 4, 0xC0A80A02},
        {0x07, 2, 5062},       {0x08, 2, 5060},      {0x09, 4, 1765000000}, {0x0a, 4, 123456},
        {0x0b, 1, 1},          {0x0c, 4, 0x01020304},
    };
    // Chunks 0x01 and 0x02 hold 2 and 17 (AF_INET on Linux and the IP protocol number of UDP),
    // 0x0b holds 1, and the rest echo the packet's fields at their fixed widths.
    for (const auto& e : expected) {
        ASSERT_TRUE(d.chunks.count(e.type)) << e.type;
        EXPECT_EQ(d.chunks.at(e.type).size(), e.length) << e.type;
        EXPECT_EQ(d.number(e.type), e.value) << e.type;
    }
    EXPECT_EQ(d.chunks.at(0x0f), sip);
    EXPECT_EQ(d.chunks.size(), 11u);
    // Six header bytes, plus eleven chunk headers of six (66), plus the value bytes
    // 1+1+4+4+2+2+4+4+1+4 = 27, make 99 bytes before the payload.
    EXPECT_EQ(out.size(), 99 + sip.size());

    // The largest datagram a packet can carry, and one byte more.
    const std::string largest(kLargestHepPayload, 'x');
    packet.payload = largest;
    ASSERT_TRUE(EncodeHep3(packet, out));
    // The encoding overhead is 99 bytes, so a payload of kLargestHepPayload fills exactly
    // kLargestUdpPayload. One byte more is refused, and out is left empty.
    EXPECT_EQ(out.size(), static_cast<std::size_t>(kLargestUdpPayload));
    const std::string tooLong(kLargestHepPayload + 1, 'x');
    packet.payload = tooLong;
    EXPECT_FALSE(EncodeHep3(packet, out));
    EXPECT_TRUE(out.empty());
}

TEST(HepSettings, MalformedValuesNameTheirKey) {
    struct {
        const char* key;
        const char* value;
        const char* error;  // its beginning; empty when the value is taken
    } cases[] = {
        {"hepAddr", "127.0.0.50", ""},
        {"hepAddr", "10.0.0", "hepAddr = 10.0.0: not a dotted IPv4 address"},
        {"hepAddr", "homer.lan", "hepAddr = homer.lan: not a dotted IPv4 address"},
        {"hepAddr", "10.0.0.010", "hepAddr = 10.0.0.010: not a dotted IPv4 address"},
        {"hepPort", "9061", ""},
        {"hepPort", "0", "hepPort = 0: not a port from 1 to 65535"},
        {"hepPort", "65536", "hepPort = 65536: not a port"},
        {"hepPort", "90x", "hepPort = 90x: not a port"},
        {"hepId", "4294967295", ""},
        {"hepId", "4294967296", "hepId = 4294967296: not a whole number from 0 to 4294967295"},
        {"hepId", "-1", "hepId = -1: not a whole number"},
    };
    for (const auto& c : cases) {
        TagSipCfg cfg("", false);
        const std::string key = c.key;
        (key == "hepAddr" ? cfg.hepAddr : key == "hepPort" ? cfg.hepPort : cfg.hepId) = c.value;
        RelaySettings settings;
        std::string error;
        const int result = ReadRelaySettings(cfg, settings, error);
        EXPECT_EQ(result, *c.error == '\0' ? 0 : -1) << c.key << " = " << c.value;
        // rfind at position 0 tests that error begins with the expected text. An empty expected
        // text always matches, so accepted cases check only the result.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
    // A configuration without any hep key leaves the copy off, with port 9060 and agent id 0.
    TagSipCfg off("", false);
    RelaySettings settings;
    std::string error;
    ASSERT_EQ(ReadRelaySettings(off, settings, error), 0);
    EXPECT_FALSE(settings.hep.on);
    EXPECT_EQ(settings.hep.port, 9060);
    EXPECT_EQ(settings.hep.agentId, 0u);
}

using HepFlow = RelayTest;

TEST_F(HepFlow, EveryDatagramInAndOutIsCopiedOnce) {
    UdpPeer collector("127.0.0.60");
    // 70000 does not fit in two bytes, so the agent chunk must be four bytes wide to carry it.
    start("hepAddr = 127.0.0.60\nhepPort = " + std::to_string(collector.port()) +
          "\nhepId = 70000\n");
    const std::string reg = RegisterRequest(callee_, "1002");
    callee_.sendTo("127.0.0.1", port_, reg);
    // The relay's own 200 is kept so that the copy of the outgoing answer can be compared with its
    // exact bytes.
    auto answer = callee_.receive();
    ASSERT_TRUE(answer);
    const std::string invite = InviteRequest("1002", caller_);
    caller_.sendTo("127.0.0.1", port_, invite);
    ASSERT_TRUE(callee_.receive());
    const std::string ringing = "SIP/2.0 180 Ringing\r\nVia: SIP/2.0/UDP 127.0.0.20:" +
                                std::to_string(caller_.port()) +
                                ";branch=z9hG4bK-i\r\nTo: <sip:1002@127.0.0.1>;tag=b\r\nFrom: "
                                "<sip:1001@127.0.0.1>;tag=a\r\nCall-ID: c1\r\nCSeq: 1 INVITE\r\n"
                                "Content-Length: 0\r\n\r\n";
    callee_.sendTo("127.0.0.1", port_, ringing);
    ASSERT_TRUE(caller_.receive());
    // A keep-alive and junk are no SIP datagrams: not copied.
    caller_.sendTo("127.0.0.1", port_, "\r\n\r\n");
    caller_.sendTo("127.0.0.1", port_, "junk");

    const std::uint32_t relay = 0x7F000001, a = 0x7F000014, b = 0x7F000015;
    const int pa = caller_.port(), pb = callee_.port();
    struct {
        std::uint32_t src;
        int srcPort;
        std::uint32_t dst;
        int dstPort;
        const std::string& bytes;
    } expected[] = {
        {b, pb, relay, port_, reg},     {relay, port_, b, pb, answer->bytes},
        {a, pa, relay, port_, invite},  {relay, port_, b, pb, invite},
        {b, pb, relay, port_, ringing}, {relay, port_, a, pa, ringing},
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        // Copies must arrive in the order the relay handled the datagrams. A missing one fails
        // here after receive's two-second default wait.
        auto copy = collector.receive();
        ASSERT_TRUE(copy) << "copy " << i;
        const Decoded d = decode(copy->bytes);
        ASSERT_TRUE(d.ok) << i;
        EXPECT_EQ(d.number(0x01), 2u);
        EXPECT_EQ(d.number(0x02), 17u);
        EXPECT_EQ(d.number(0x03), expected[i].src) << i;
        EXPECT_EQ(d.number(0x07), static_cast<std::uint32_t>(expected[i].srcPort)) << i;
        EXPECT_EQ(d.number(0x04), expected[i].dst) << i;
        EXPECT_EQ(d.number(0x08), static_cast<std::uint32_t>(expected[i].dstPort)) << i;
        EXPECT_EQ(d.number(0x0b), 1u);
        EXPECT_EQ(d.chunks.at(0x0c).size(), 4u);
        EXPECT_EQ(d.number(0x0c), 70000u);
        EXPECT_EQ(d.chunks.at(0x0f), expected[i].bytes) << i;
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        // The seconds chunk is compared with the wall clock within 5 s, not exactly, because the
        // copy was stamped before this read.
        EXPECT_NEAR(static_cast<double>(d.number(0x09)),
                    static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(now).count()),
                    5.0);
    }
    EXPECT_TRUE(collector.receivesNothing());
    EXPECT_EQ(relay_->stop(SIGINT), 0);
    EXPECT_TRUE(collector.receivesNothing()) << "the stop's wake-up is not copied";
}

// sngrep, a real HEP receiver, turns the copies into a pcap that tshark reads as the messages.
TEST_F(HepFlow, SngrepReceivesTheCopiesAsSipMessages) {
    if (std::system("command -v sngrep >/dev/null 2>&1 && command -v tshark >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "sngrep or tshark missing";
    }
    const int hepPort = FindFreeUdpPort();
    TempDir work;
    const std::string pcap = work.file("hep.pcap");
    const std::string sngrep = "sngrep -N -q -L udp:127.0.0.61:" + std::to_string(hepPort) +
                               " -O " + pcap + " >" + work.file("sngrep.txt") + " 2>&1 & echo $!";
    std::FILE* pipe = ::popen(sngrep.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char pidText[32] = {};
    ASSERT_NE(std::fgets(pidText, sizeof pidText, pipe), nullptr);
    ::pclose(pipe);
    const pid_t sngrepPid = static_cast<pid_t>(std::atoi(pidText));
    // Until it listens: its address and port are taken.
    for (int i = 0; i < 250 && UdpPortFree("127.0.0.61", hepPort); ++i) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_FALSE(UdpPortFree("127.0.0.61", hepPort)) << "sngrep does not listen";

    start("hepAddr = 127.0.0.61\nhepPort = " + std::to_string(hepPort) + "\n");
    callee_.sendTo("127.0.0.1", port_, RegisterRequest(callee_, "1002"));
    ASSERT_TRUE(callee_.receive());
    caller_.sendTo("127.0.0.1", port_,
                   "OPTIONS sip:1002@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.20:" +
                       std::to_string(caller_.port()) +
                       ";branch=z9hG4bK-o\r\nTo: <sip:1002@127.0.0.1>\r\nFrom: <sip:1001@127.0.0.1>"
                       ";tag=a\r\nCall-ID: o1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(callee_.receive());
    EXPECT_EQ(relay_->stop(SIGINT), 0);
    // 300 ms give sngrep time to take the last copies before it is told to end.
    std::this_thread::sleep_for(300ms);
    ::kill(sngrepPid, SIGTERM);
    // Signal 0 only tests whether the process still exists. This waits up to 100 × 20 ms = 2 s for
    // sngrep to close the pcap.
    for (int i = 0; i < 100 && ::kill(sngrepPid, 0) == 0; ++i) std::this_thread::sleep_for(20ms);

    const std::string tshark = "tshark -r " + pcap +
                               " -Y sip -T fields -E separator=' ' -e ip.src -e ip.dst "
                               "-e sip.Method -e sip.Status-Code 2>/dev/null";
    pipe = ::popen(tshark.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char chunk[512];
    while (std::size_t got = std::fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, got);
    ::pclose(pipe);
    // Each line is source, destination, method and status. A request has an empty status and an
    // answer an empty method, which is where the two spaces come from.
    EXPECT_EQ(out,
              "127.0.0.21 127.0.0.1 REGISTER \n"
              "127.0.0.1 127.0.0.21  200\n"
              "127.0.0.20 127.0.0.1 OPTIONS \n"
              "127.0.0.1 127.0.0.21 OPTIONS \n")
        << work.read("sngrep.txt");
}

// No collector listens: the relay answers 200 REGISTERs at full speed all the same, and says
// what it could not deliver.
TEST_F(HepFlow, CollectorThatIsGoneCostsOnlyTheCopies) {
    const int deadPort = FindFreeUdpPort();
    start("hepAddr = 127.0.0.62\nhepPort = " + std::to_string(deadPort) + "\n");
    const auto begin = std::chrono::steady_clock::now();
    int answered = 0;
    // Users 3000 to 3199 each register once, and each REGISTER waits for its answer before the
    // next is sent. The 10 s bound therefore measures the relay's answers while every copy fails.
    for (int i = 0; i < 200; ++i) {
        callee_.sendTo("127.0.0.1", port_, RegisterRequest(callee_, std::to_string(3000 + i)));
        if (callee_.receive()) ++answered;
    }
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(answered, 200);
    EXPECT_LT(took, 10s);
    ASSERT_EQ(relay_->stop(SIGINT), 0);
    if (!UnderWine()) {
        // Where the host reports the ICMP errors, the lost copies are counted and reported.
        EXPECT_NE(relay_->console().find("HEP: "), std::string::npos) << relay_->console();
        // At most two HEP lines for all 200 lost copies, so losses are not written one line per
        // copy.
        EXPECT_LE(CountOccurrences(relay_->console(), "HEP: "), 2);
    }
    // 200 line ends, one for each distinct user registered above.
    EXPECT_EQ(CountOccurrences(relay_->regUsers(), "\r\n"), 200);
}

// Makes an address of the loopback network unreachable (no route) while it lives, inside the
// private namespace the suite runs in; false where routes cannot be changed (no root).
class UnreachableAddress {
  public:
    explicit UnreachableAddress(std::string address) : address_(std::move(address)) {
        // The route goes into the local table, where loopback addresses are routed, so only this
        // /32 becomes unreachable. The exit status of ip decides added_.
        added_ = std::system(("ip route add unreachable " + address_ +
                              "/32 table local 2>/dev/null").c_str()) == 0;
    }
    ~UnreachableAddress() { reachAgain(); }
    bool added() const { return added_; }
    // Removes the route only if this object added it, then clears added_, so the destructor after
    // an explicit call does nothing.
    void reachAgain() {
        if (!added_) return;
        [[maybe_unused]] int ignored = std::system(
            ("ip route del unreachable " + address_ + "/32 table local 2>/dev/null").c_str());
        added_ = false;
    }

  private:
    std::string address_;
    bool added_ = false;
};

// A collector the host cannot reach at start is named with the reason, and the copies reach it
// once it can be reached, without a restart.
TEST_F(HepFlow, CollectorUnreachableAtStartIsReachedLater) {
    // Set before the relay starts, so its first attempt to reach the collector fails.
    UnreachableAddress route("127.0.0.99");
    if (!route.added()) GTEST_SKIP() << "routes cannot be changed here";
    const int hepPort = FindFreeUdpPort();
    start("hepAddr = 127.0.0.99\nhepPort = " + std::to_string(hepPort) + "\n");
    const std::string collector = "127.0.0.99:" + std::to_string(hepPort);
    // The error names the collector and the connect failure, while the relay keeps serving, as the
    // REGISTER answer below shows.
    EXPECT_NE(relay_->errors().find("HEP: cannot reach " + collector + " (connect failed: "),
              std::string::npos)
        << relay_->errors();
    callee_.sendTo("127.0.0.1", port_, RegisterRequest(callee_, "1002"));
    ASSERT_TRUE(callee_.receive());

    route.reachAgain();
    // Once the route is removed the address can be bound, and this listener stands in for the
    // collector.
    UdpPeer receiver("127.0.0.99", hepPort);
    bool copied = false;
    // Up to 25 REGISTERs, each followed by a 200 ms wait for a copy, give the relay about five
    // seconds to reach the collector again.
    for (int i = 0; i < 25 && !copied; ++i) {
        callee_.sendTo("127.0.0.1", port_, RegisterRequest(callee_, "1002"));
        ASSERT_TRUE(callee_.receive());
        copied = receiver.receive(200ms).has_value();
    }
    EXPECT_TRUE(copied);
    EXPECT_TRUE(relay_->waitForConsole("HEP: " + collector + " reached; copies go to it\n"));
}

TEST(HepStart, CollectorAtTheRelaysOwnSocketStopsTheStart) {
    const int port = FindFreeUdpPort();
    // The collector is set to the relay's own address and listening port, which the start refuses
    // with exit status 1.
    RelayProcess relay({LoopbackSipCfg(port) + "hepAddr = 127.0.0.1\nhepPort = " +
                        std::to_string(port) + "\n"});
    EXPECT_EQ(relay.waitForExit(), 1);
    EXPECT_NE(relay.errors().find("hepAddr = 127.0.0.1, hepPort = " + std::to_string(port) +
                                  ": the relay's own socket"),
              std::string::npos)
        << relay.errors();
    // A host name is refused as well, and the error is prefixed with the file name.
    RelayProcess bad({LoopbackSipCfg(FindFreeUdpPort()) + "hepAddr = homer\n"});
    EXPECT_EQ(bad.waitForExit(), 1);
    EXPECT_NE(bad.errors().find("SipCfg.ini: hepAddr = homer: not a dotted IPv4 address"),
              std::string::npos);
}

}  // namespace
