#include "net/udp_endpoint.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/udp_peer.hpp"

namespace {

class UdpEndpointTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(NetStartup(), 0);
        ASSERT_EQ(InitTcp(0, sock_), 0);
        port_ = BoundPort(sock_);
    }
    void TearDown() override { NetCleanup(); }

    SocketHandle sock_ = kNoSocket;
    int port_ = 0;
};

TEST_F(UdpEndpointTest, ReceivesDatagramOfExactlyCapacityAndDropsLongerOne) {
    UdpPeer phone("127.0.0.20");
    ReceivedDatagram datagram(2048);
    datagram.srcAddress = "unchanged";

    phone.sendTo("127.0.0.1", port_, std::string(2049, 'a'));
    EXPECT_EQ(ReceiveData(sock_, datagram, kWaitForever), kDatagramTooLong);
    // The sender of a dropped datagram is known, for the report that names it.
    EXPECT_EQ(datagram.srcAddress, "127.0.0.20");
    EXPECT_EQ(datagram.srcPort, phone.port());
    EXPECT_EQ(datagram.length, 2049) << "its real length, which this host tells";

    phone.sendTo("127.0.0.1", port_, std::string(2048, 'b'));
    EXPECT_EQ(ReceiveData(sock_, datagram, kWaitForever), 2048);
    EXPECT_EQ(datagram.bytes(), std::string(2048, 'b'));
    EXPECT_EQ(datagram.srcAddress, "127.0.0.20");
    EXPECT_EQ(datagram.srcPort, phone.port());
    EXPECT_EQ(datagram.srcPeer.port, phone.port());
    EXPECT_EQ(datagram.srcPeer.address, 0x7F000014u);
}

// The largest datagram over IPv4 arrives whole in a buffer of that size.
TEST_F(UdpEndpointTest, ReceivesTheLargestUdpDatagram) {
    UdpPeer phone("127.0.0.20");
    ReceivedDatagram datagram(kLargestUdpPayload);
    phone.sendTo("127.0.0.1", port_, std::string(kLargestUdpPayload, 'c'));
    EXPECT_EQ(ReceiveData(sock_, datagram, kWaitForever), kLargestUdpPayload);
    EXPECT_EQ(datagram.bytes(), std::string(kLargestUdpPayload, 'c'));
}

TEST_F(UdpEndpointTest, EmptyDatagramGivesZeroAndKeepsSender) {
    UdpPeer phone("127.0.0.21");
    ReceivedDatagram datagram(16);
    datagram.srcAddress = "earlier";
    datagram.srcPort = 7;
    phone.sendTo("127.0.0.1", port_, "");
    EXPECT_EQ(ReceiveData(sock_, datagram, kWaitForever), 0);
    EXPECT_EQ(datagram.srcAddress, "earlier");
    EXPECT_EQ(datagram.srcPort, 7);
}

// A burst takes what is waiting and never waits for more; a wait may end after a time.
TEST_F(UdpEndpointTest, ReceiveWithoutWaitOrWithATimeGivesNothingWaiting) {
    ReceivedDatagram datagram(64);
    EXPECT_EQ(ReceiveData(sock_, datagram, kNoWait), kNothingWaiting);
    EXPECT_EQ(ReceiveData(sock_, datagram, 20), kNothingWaiting);
    UdpPeer phone("127.0.0.21");
    phone.sendTo("127.0.0.1", port_, "one");
    EXPECT_EQ(ReceiveData(sock_, datagram, 2000), 3);
    EXPECT_EQ(ReceiveData(sock_, datagram, kNoWait), kNothingWaiting);
}

// A burst's receive takes what is queued at once, in order, each datagram with its own result
// and sender, and keeps every one readable until the next receive.
TEST_F(UdpEndpointTest, BatchTakesEveryQueuedDatagramInOrderWithItsOwnResult) {
    UdpPeer phone("127.0.0.24");
    UdpPeer desk("127.0.0.25");
    ReceivedBatch batch(2048, 3);
    EXPECT_EQ(ReceiveBatch(sock_, batch, kNoWait), kNothingWaiting);
    EXPECT_EQ(ReceiveBatch(sock_, batch, 20), kNothingWaiting);

    phone.sendTo("127.0.0.1", port_, "one");
    desk.sendTo("127.0.0.1", port_, "");
    phone.sendTo("127.0.0.1", port_, std::string(2049, 'x'));
    desk.sendTo("127.0.0.1", port_, "four");
    ASSERT_EQ(ReceiveBatch(sock_, batch, kWaitForever), 3) << "no more than the batch holds";
    EXPECT_EQ(batch.result(0), 3);
    EXPECT_EQ(batch.at(0).bytes(), "one");
    EXPECT_EQ(batch.at(0).srcAddress, "127.0.0.24");
    EXPECT_EQ(batch.at(0).srcPeer.port, phone.port());
    EXPECT_EQ(batch.result(1), 0);  // an empty datagram
    EXPECT_EQ(batch.result(2), kDatagramTooLong);
    EXPECT_EQ(batch.at(2).srcAddress, "127.0.0.24");
    EXPECT_EQ(batch.at(0).bytes(), "one") << "kept while the others were received";

    ASSERT_EQ(ReceiveBatch(sock_, batch, kNoWait), 1);
    EXPECT_EQ(batch.at(0).bytes(), "four");
    EXPECT_EQ(batch.at(0).srcAddress, "127.0.0.25");
    EXPECT_EQ(batch.at(0).srcPort, desk.port());

    WakeChannel wake;
    ASSERT_EQ(wake.Open(), 0);
    wake.Signal();
    EXPECT_EQ(ReceiveBatch(sock_, batch, kWaitForever, &wake), kWokenUp);
}

// Copies of one length go down the stack together where the host can; the receiver still gets
// every datagram on its own, whole and in order: runs longer than one send takes, a length that
// breaks a run, and datagrams too large to go together.
TEST(SendCopies, EveryDatagramArrivesWholeAndInOrder) {
    ASSERT_EQ(NetStartup(), 0);
    UdpPeer collector("127.0.0.26");
    SocketHandle sock = kNoSocket;
    ASSERT_EQ(OpenCopySocket(sock), 0);
    ASSERT_EQ(ConnectCopySocket(sock, 0x7F00001A, collector.port()), 0);

    std::vector<std::string> heads;
    std::vector<std::string> bodies;
    auto add = [&](std::size_t bodyLength) {
        heads.push_back("head" + std::to_string(heads.size()) + ":");
        heads.back().resize(12, '-');  // every head of the same length
        bodies.push_back(std::string(bodyLength, static_cast<char>('a' + bodies.size() % 26)));
    };
    for (int i = 0; i < 70; ++i) add(100);   // more than one segmented send takes
    add(50);                                 // breaks the run
    for (int i = 0; i < 3; ++i) add(25000);  // two fit in one send's bytes, not three
    add(100);
    std::vector<GatheredDatagram> datagrams;
    for (std::size_t i = 0; i < heads.size(); ++i) datagrams.push_back({heads[i], bodies[i]});

    EXPECT_EQ(SendCopies(sock, datagrams), static_cast<int>(datagrams.size()));
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
        auto got = collector.receive();
        ASSERT_TRUE(got) << "datagram " << i;
        EXPECT_EQ(got->bytes, heads[i] + bodies[i]) << "datagram " << i;
    }
    EXPECT_TRUE(collector.receivesNothing(std::chrono::milliseconds(50)));
    NetCleanup();
}

// A batch of sends gives each datagram its own result: one that cannot be sent (port 0) fails
// alone, and the ones after it still go, in order.
TEST_F(UdpEndpointTest, BatchSendGivesEachDatagramItsOwnResult) {
    UdpPeer phone("127.0.0.27");
    const PeerAddress to{0x7F00001B, phone.port()};
    const std::vector<OutgoingDatagram> datagrams = {
        {to, "one"}, {{0x7F00001B, 0}, "nowhere"}, {to, "three"}};
    std::vector<int> results(datagrams.size(), 0);
    SendBatch(sock_, datagrams, results);
    EXPECT_EQ(results, (std::vector<int>{3, -1, 5}));
    for (const char* expected : {"one", "three"}) {
        auto got = phone.receive();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->bytes, expected);
        EXPECT_EQ(got->fromPort, port_);
    }
}

TEST_F(UdpEndpointTest, SendsToDottedAddressHostNameAndLow16BitsOfPort) {
    UdpPeer phone("127.0.0.22");
    EXPECT_EQ(SendData(sock_, "127.0.0.22", phone.port(), "abc", 3), 3);
    auto got = phone.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, "abc");
    EXPECT_EQ(got->fromPort, port_);

    EXPECT_EQ(SendData(sock_, "127.0.0.22", phone.port() + 65536, "wrap", 4), 4);
    got = phone.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, "wrap");
}

// Every spelling the loop guard must see through reads as the address the send would use.
TEST(ResolveAddress, ReadsEverySpellingOfAnAddressAsTheSendDoes) {
    struct {
        const char* text;
        int result;
        Ipv4Address address;
    } cases[] = {
        {"127.0.0.1", 0, 0x7F000001},  {"localhost", 0, 0x7F000001}, {"127.1", 0, 0x7F000001},
        {"0x7f000001", 0, 0x7F000001}, {"2130706433", 0, 0x7F000001}, {"0", 0, 0x00000000},
        {"0177.0.0.1", 0, 0x7F000001}, {"192.168.10.2", 0, 0xC0A80A02},
        {"no-such-host.invalid", -2, 0},
    };
    for (const auto& c : cases) {
        Ipv4Address address = 0xDEADBEEF;
        EXPECT_EQ(ResolveAddress(c.text, address), c.result) << c.text;
        if (c.result == 0) {
            EXPECT_EQ(address, c.address) << c.text;
        }
    }
}

TEST_F(UdpEndpointTest, ReportsTheBoundPortAndTheLoopbackAmongLocalAddresses) {
    EXPECT_EQ(BoundPort(sock_), port_);
    EXPECT_NE(port_, 0);
    std::vector<Ipv4Address> local = LocalAddresses();
    EXPECT_NE(std::find(local.begin(), local.end(), 0x7F000001u), local.end());
}

TEST_F(UdpEndpointTest, WakeUpChannelEndsTheWaitButNeverOvertakesADatagram) {
    WakeChannel wake;
    ASSERT_EQ(wake.Open(), 0);
    ReceivedDatagram datagram(64);
    wake.Signal();
    UdpPeer phone("127.0.0.23");
    phone.sendTo("127.0.0.1", port_, "first");
    ASSERT_TRUE(phone.receivesNothing(std::chrono::milliseconds(50)));  // let it arrive
    EXPECT_EQ(ReceiveData(sock_, datagram, kWaitForever, &wake), 5);
    EXPECT_EQ(ReceiveData(sock_, datagram, kWaitForever, &wake), kWokenUp);
}

TEST_F(UdpEndpointTest, ShortenedDottedFormsAreAddressesToo) {
    UdpPeer phone("127.0.0.1");
    EXPECT_EQ(SendData(sock_, "127.1", phone.port(), "short", 5), 5);
    auto got = phone.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, "short");
}

TEST_F(UdpEndpointTest, HostNameIsResolved) {
    UdpPeer phone("127.0.0.1");
    EXPECT_EQ(SendData(sock_, "localhost", phone.port(), "by-name", 7), 7);
    auto got = phone.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, "by-name");
}

TEST_F(UdpEndpointTest, FailedSendsGiveTheirCodes) {
    struct {
        const char* name;
        std::string address;
        int result;
    } cases[] = {
        {"UnresolvableNameIsMinusTwo", "no-such-host.invalid", -2},
        {"EmptyAddressIsMinusTwo", "", -2},
        {"AllOnesIsTakenAsNameAndCannotBeSentTo", "255.255.255.255", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SendData(sock_, c.address, 5060, "x", 1), c.result) << c.name;
    }
}

TEST(InitTcp, PortInUseIsReportedAndGivesMinusFour) {
    UdpPeer holder("127.0.0.1");
    NetStartup();
    SocketHandle sock = 12345;
    testing::internal::CaptureStderr();
    EXPECT_EQ(InitTcp(holder.port(), sock), -4);
    std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("Server: bind()..."), std::string::npos) << report;
    EXPECT_NE(
        report.find("occurred while bind socket! port=[" + std::to_string(holder.port()) + "]"),
        std::string::npos)
        << report;
    EXPECT_EQ(sock, 12345) << "the socket is written only on success";
    NetCleanup();
}

TEST(NetStartup, StartsOnceAndCleanupWithoutStartDoesNothing) {
    NetCleanup();
    EXPECT_EQ(NetStartup(), 0);
    EXPECT_EQ(NetStartup(), 0);
    NetCleanup();
    NetCleanup();
}

}  // namespace
