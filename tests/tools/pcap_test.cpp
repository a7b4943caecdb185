// siprelay-pcap: the traffic log read back as the datagrams that went over the wire.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/relay_process.hpp"
#include "support/udp_peer.hpp"
#include "traffic_log_reader.hpp"

namespace {

constexpr std::uint32_t kRelay = 0x7F000001;

// A log read to its end (or to where it cannot be read further).
struct ReadBack {
    explicit ReadBack(const std::string& log) : in(log), reader(in, kRelay, 5060) {
        LogPacket packet;
        while (reader.Next(packet)) packets.push_back(packet);
    }
    std::istringstream in;
    TrafficLogReader reader;
    std::vector<LogPacket> packets;
};

std::string line(const std::string& text) {
    return "2026-12-11 09:07:03.5: " + text + "\r\n";
}

const std::string kRegister =
    "REGISTER sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.20:5062\r\nTo: 1001\r\n\r\n";
const std::string kAnswer = "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.20:5062\r\n"
                            "Content-Length: 0\r\n\r\n";
// A datagram whose body holds what looks like a whole log entry.
const std::string kInvite =
    "INVITE sip:1002@127.0.0.1 SIP/2.0\r\nTo: <sip:1002@127.0.0.1>\r\n\r\n" +
    line("sned to '10.9.9.9:9', len=3");

std::string sampleLog() {
    return line("Start...") +
           line("recv from '127.0.0.20:5062', len=" + std::to_string(kRegister.size()) +
                ", method=REGISTER") +
           kRegister + kAnswer +
           line("recv from '127.0.0.20:5062', len=" + std::to_string(kInvite.size()) +
                ", method=INVITE") +
           kInvite + line("sned to '127.0.0.21:5060', len=" + std::to_string(kInvite.size())) +
           line("recv from '127.0.0.20:5062', len=" + std::to_string(kInvite.size()) +
                ", method=INVITE") +
           kInvite + line("sned to '127.0.0.1:5060', len=-1") + line("Close.");
}

TEST(TrafficLogReader, GivesEveryDatagramWithItsAddressesAndBytes) {
    ReadBack back(sampleLog());
    const std::vector<LogPacket>& packets = back.packets;
    ASSERT_EQ(packets.size(), 5u);
    struct {
        std::uint32_t src;
        int srcPort;
        std::uint32_t dst;
        int dstPort;
        const std::string& bytes;
    } expected[] = {
        {0x7F000014, 5062, kRelay, 5060, kRegister}, {kRelay, 5060, 0x7F000014, 5062, kAnswer},
        {0x7F000014, 5062, kRelay, 5060, kInvite},   {kRelay, 5060, 0x7F000015, 5060, kInvite},
        {0x7F000014, 5062, kRelay, 5060, kInvite},
    };
    for (std::size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].srcIp, expected[i].src) << i;
        EXPECT_EQ(packets[i].srcPort, expected[i].srcPort) << i;
        EXPECT_EQ(packets[i].dstIp, expected[i].dst) << i;
        EXPECT_EQ(packets[i].dstPort, expected[i].dstPort) << i;
        EXPECT_EQ(packets[i].payload, expected[i].bytes) << i;
        EXPECT_EQ(packets[i].microseconds, 5000) << i;
    }
    EXPECT_EQ(back.reader.skipped(), 1u);  // the refused send
    EXPECT_FALSE(back.reader.stopped());
}

TEST(TrafficLogReader, CutLogGivesThePacketsBeforeTheCutAndTheOffset) {
    const std::string log = sampleLog();
    const std::size_t cut = log.find("INVITE sip:1002") + 10;  // inside the first INVITE
    ReadBack cutShort(log.substr(0, cut));
    EXPECT_EQ(cutShort.packets.size(), 2u);
    ASSERT_TRUE(cutShort.reader.stopped());
    EXPECT_EQ(cutShort.reader.offset(), cut);
    EXPECT_EQ(cutShort.reader.reason(), "the log ends inside a datagram");

    // Bytes that are no entry where a line belongs: noted at their first byte, and reading goes
    // on from the next entry.
    const std::string edited = line("Start...") + "hand-written note\r\n" + sampleLog();
    ReadBack hand(edited);
    EXPECT_EQ(hand.packets.size(), 5u);
    ASSERT_EQ(hand.reader.problems().size(), 1u);
    EXPECT_EQ(hand.reader.offset(), line("Start...").size());
    EXPECT_TRUE(hand.reader.problems()[0].resumed);
    EXPECT_EQ(hand.reader.problems()[0].resumedAt, line("Start...").size() + 19);
}

// A log emptied by a rotation between two writes, or cut anywhere, starts inside an entry: what
// comes before the first whole entry is passed over, and every entry after it is read.
TEST(TrafficLogReader, LogStartingInsideAnEntryIsReadFromTheNextEntry) {
    const std::string log = sampleLog();
    const std::string secondEntry = line("recv from '127.0.0.20:5062', len=" +
                                         std::to_string(kRegister.size()) + ", method=REGISTER");
    struct Case {
        const char* name;
        std::size_t cut;  // where the kept log begins
        std::size_t packets;
    } cases[] = {
        {"InsideTheFirstLine", 5, 5},
        {"InsideARequest", log.find("Via: SIP/2.0/UDP 127.0.0.20"), 3},
        {"InsideAnAnswer", log.find("SIP/2.0 200 OK") + 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadBack back(log.substr(c.cut));
        EXPECT_EQ(back.packets.size(), c.packets);
        ASSERT_GE(back.reader.problems().size(), 1u);
        EXPECT_EQ(back.reader.problems()[0].offset, 0u);
        EXPECT_TRUE(back.reader.problems().back().resumed);
    }
}

// The relay writes the answers of a burst after its datagrams: each answer goes to the sender of
// the REGISTER or SUBSCRIBE it follows in order.
TEST(TrafficLogReader, AnswersAfterTheBurstGoToTheirRequestsInOrder) {
    const std::string otherRegister =
        "REGISTER sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.22:5064\r\nTo: 1003\r\n\r\n";
    const std::string otherAnswer = "SIP/2.0 200 OK\r\nTo: 1003\r\n\r\n";
    const std::string log =
        line("recv from '127.0.0.20:5062', len=" + std::to_string(kRegister.size()) +
             ", method=REGISTER") +
        kRegister +
        line("recv from '127.0.0.20:5062', len=" + std::to_string(kInvite.size()) +
             ", method=INVITE") +
        kInvite + line("sned to '127.0.0.21:5060', len=" + std::to_string(kInvite.size())) +
        line("recv from '127.0.0.22:5064', len=" + std::to_string(otherRegister.size()) +
             ", method=REGISTER") +
        otherRegister + kAnswer + otherAnswer + line("Close.");
    ReadBack back(log);
    ASSERT_EQ(back.packets.size(), 6u) << back.reader.reason();
    EXPECT_FALSE(back.reader.stopped());
    const LogPacket& first = back.packets[4];
    EXPECT_EQ(first.payload, kAnswer);
    EXPECT_EQ(first.dstIp, 0x7F000014u);
    EXPECT_EQ(first.dstPort, 5062);
    const LogPacket& second = back.packets[5];
    EXPECT_EQ(second.payload, otherAnswer);
    EXPECT_EQ(second.dstIp, 0x7F000016u);
    EXPECT_EQ(second.dstPort, 5064);
}

// As a hop of its own the relay sends changed bytes (its Via added or taken off), logged before
// the "sned to" line, and answers loops itself: the packets carry what went over the wire.
TEST(TrafficLogReader, ChangedForwardsAndTheRelaysOwnAnswersToOtherRequests) {
    const std::string sent = "INVITE sip:1002@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP "
                             "127.0.0.1:5060;branch=z9hG4bKsr1\r\n" + kInvite.substr(35);
    const std::string looped = "INVITE sip:1003@127.0.0.1 SIP/2.0\r\nTo: 1003\r\n\r\n";
    const std::string loopAnswer = "SIP/2.0 482 Loop Detected\r\nTo: 1003;tag=x\r\n\r\n";
    const std::string log =
        line("recv from '127.0.0.20:5062', len=" + std::to_string(kInvite.size()) +
             ", method=INVITE") +
        kInvite + line("forwarded as len=" + std::to_string(sent.size())) + sent +
        line("sned to '127.0.0.30:5080', len=" + std::to_string(sent.size())) +
        line("recv from '127.0.0.30:5080', len=" + std::to_string(looped.size()) +
             ", method=INVITE") +
        looped + line("answered 482 Loop Detected") + loopAnswer + line("Close.");
    ReadBack back(log);
    ASSERT_EQ(back.packets.size(), 4u) << back.reader.reason();
    EXPECT_FALSE(back.reader.stopped());
    EXPECT_EQ(back.packets[0].payload, kInvite);
    EXPECT_EQ(back.packets[1].payload, sent);
    EXPECT_EQ(back.packets[1].dstIp, 0x7F00001Eu);
    EXPECT_EQ(back.packets[3].payload, loopAnswer);
    EXPECT_EQ(back.packets[3].dstIp, 0x7F00001Eu);
    EXPECT_EQ(back.packets[3].dstPort, 5080);
}

// Nothing longer than a UDP datagram over IPv4 can be a packet: reading stops at its entry.
TEST(TrafficLogReader, EntriesLongerThanAnIpv4DatagramStopTheReading) {
    const std::string start = line("Start...");
    const std::string tooLong = line("recv from '127.0.0.20:5062', len=65508, method=INVITE");
    ReadBack datagram(start + tooLong + std::string(65508, 'x'));
    EXPECT_TRUE(datagram.packets.empty());
    ASSERT_TRUE(datagram.reader.stopped());
    EXPECT_NE(datagram.reader.reason().find("length over 65507"), std::string::npos);

    const std::string received =
        line("recv from '127.0.0.20:5062', len=" + std::to_string(kRegister.size()) +
             ", method=REGISTER") +
        kRegister;
    const std::string hugeAnswer = "SIP/2.0 200 OK\r\nX: " + std::string(65600, 'a') + "\r\n\r\n";
    ReadBack answer(start + received + hugeAnswer);
    EXPECT_EQ(answer.packets.size(), 1u);
    ASSERT_TRUE(answer.reader.stopped());
    EXPECT_EQ(answer.reader.offset(), start.size() + received.size());
    EXPECT_EQ(answer.reader.reason(), "an answer longer than 65507 bytes");
}

// A log written by the real relay, converted and read back by tshark as the call flow it was.
TEST(SiprelayPcap, RealLogReadsBackInTsharkAsTheCallFlow) {
    if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark missing";
    int port = FindFreeUdpPort();
    // The upstream server set to the relay itself, so a call for an unknown user is refused.
    RelayProcess relay({LoopbackSipCfg(port, "127.0.0.1", port)});
    ASSERT_TRUE(relay.waitReady());
    UdpPeer alice("127.0.0.20");
    UdpPeer bob("127.0.0.21");
    const std::string p = std::to_string(port);
    auto viaOf = [](const UdpPeer& peer) {
        return "Via: SIP/2.0/UDP " + peer.address() + ":" + std::to_string(peer.port()) +
               ";branch=z9hG4bK-1\r\n";
    };
    bob.sendTo("127.0.0.1", port,
               "REGISTER sip:127.0.0.1 SIP/2.0\r\n" + viaOf(bob) +
                   "To: <sip:1002@127.0.0.1>\r\nFrom: <sip:1002@127.0.0.1>;tag=b\r\n"
                   "Call-ID: r1\r\nCSeq: 1 REGISTER\r\nContact: <sip:1002@127.0.0.21>\r\n"
                   "Expires: 60\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(bob.receive());
    const std::string invite = "INVITE sip:1002@127.0.0.1 SIP/2.0\r\n" + viaOf(alice) +
                               "To: <sip:1002@127.0.0.1>\r\nFrom: <sip:1001@127.0.0.1>;tag=a\r\n"
                               "Call-ID: c1\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
    alice.sendTo("127.0.0.1", port, invite);
    ASSERT_TRUE(bob.receive());
    bob.sendTo("127.0.0.1", port,
               "SIP/2.0 180 Ringing\r\n" + viaOf(alice) +
                   "To: <sip:1002@127.0.0.1>;tag=x\r\nFrom: <sip:1001@127.0.0.1>;tag=a\r\n"
                   "Call-ID: c1\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(alice.receive());
    alice.sendTo("127.0.0.1", port,
                 "INVITE sip:3000@127.0.0.1 SIP/2.0\r\n" + viaOf(alice) +
                     "To: <sip:3000@127.0.0.1>\r\nCall-ID: c2\r\nCSeq: 1 INVITE\r\n\r\n");
    ASSERT_TRUE(relay.waitForConsole("Send len = -1."));
    ASSERT_EQ(relay.stop(SIGINT), 0);

    const std::string dir = relay.dir().path();
    const std::string command = "cd " + dir + " && " + SIPRELAY_PCAP_BINARY +
                                " -c SipCfg.ini sip_log.txt calls.pcap > pcap.txt 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << relay.dir().read("pcap.txt");
    // REGISTER, its 200, INVITE in, INVITE out, 180 in, 180 out, the refused INVITE in, "quit".
    EXPECT_EQ(relay.dir().read("pcap.txt"), "siprelay-pcap: 8 packets written, 1 entries skipped\n");
    // A rotated log, compressed, read from standard input gives the same file.
    const std::string piped = "cd " + dir + " && gzip -c sip_log.txt > sip_log.txt.2.gz && zcat " +
                              "sip_log.txt.2.gz | " + SIPRELAY_PCAP_BINARY +
                              " -c SipCfg.ini - piped.pcap > piped.txt 2>&1";
    ASSERT_EQ(std::system(piped.c_str()), 0) << relay.dir().read("piped.txt");
    EXPECT_EQ(relay.dir().read("piped.pcap"), relay.dir().read("calls.pcap"));
    // The compressed file given itself: said so, with the command that reads it.
    const std::string gzipped = "cd " + dir + " && " + SIPRELAY_PCAP_BINARY +
                                " -c SipCfg.ini sip_log.txt.2.gz old.pcap > gz.txt 2>&1";
    EXPECT_EQ(WEXITSTATUS(std::system(gzipped.c_str())), 1);
    EXPECT_EQ(relay.dir().read("gz.txt"),
              "siprelay-pcap: sip_log.txt.2.gz is compressed with gzip; read it through zcat:\n"
              "    zcat sip_log.txt.2.gz | siprelay-pcap - old.pcap\n");
    // A log emptied by a rotation while an entry was half written starts inside the REGISTER:
    // the rest is read from the next entry on, with a warning that names both offsets.
    const std::string whole = relay.log();
    const std::size_t cut = whole.find("REGISTER sip:") + 20;
    relay.dir().write("rotated.txt", whole.substr(cut));
    const std::string rotated = "cd " + dir + " && " + SIPRELAY_PCAP_BINARY +
                                " -c SipCfg.ini rotated.txt rotated.pcap > rotated.out 2>&1";
    ASSERT_EQ(std::system(rotated.c_str()), 0) << relay.dir().read("rotated.out");
    const std::size_t resumedAt = whole.find("\r\n20", cut) + 2 - cut;
    EXPECT_EQ(relay.dir().read("rotated.out"),
              "siprelay-pcap: warning: no time-stamped line where one belongs at offset 0 of "
              "rotated.txt; read on from the next entry at offset " +
                  std::to_string(resumedAt) + "\n" +
                  "siprelay-pcap: 6 packets written, 1 entries skipped\n");

    const std::string tshark = "tshark -r " + dir + "/calls.pcap -d udp.port==" + p +
                               ",sip -Y sip -T fields -E separator=' ' -e ip.src -e udp.srcport"
                               " -e ip.dst -e udp.dstport -e sip.Method -e sip.Status-Code"
                               " 2>/dev/null";
    std::FILE* pipe = ::popen(tshark.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char chunk[512];
    while (std::size_t got = std::fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, got);
    ::pclose(pipe);
    const std::string a = "127.0.0.20 " + std::to_string(alice.port());
    const std::string b = "127.0.0.21 " + std::to_string(bob.port());
    const std::string r = "127.0.0.1 " + p;
    EXPECT_EQ(out, b + " " + r + " REGISTER \n" +   //
                       r + " " + b + "  200\n" +        //
                       a + " " + r + " INVITE \n" +     //
                       r + " " + b + " INVITE \n" +     //
                       b + " " + r + "  180\n" +        //
                       r + " " + a + "  180\n" +        //
                       a + " " + r + " INVITE \n");
}

}  // namespace
