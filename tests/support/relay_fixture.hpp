#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/relay_process.hpp"
#include "support/udp_peer.hpp"

// A relay on a free port with its loopback configuration, a calling phone on 127.0.0.20, a
// called phone on 127.0.0.21 and the upstream server on 127.0.0.30. start() adds lines to
// SipCfg.ini and waits until the relay listens.
class RelayTest : public testing::Test {
  protected:
    void start(const std::string& extraLines = "") {
        relay_ = std::make_unique<RelayProcess>(RelayProcess::Options{
            LoopbackSipCfg(port_, "127.0.0.30", upstream_.port()) + extraLines});
        ASSERT_TRUE(relay_->waitReady()) << relay_->errors();
    }

    int port_ = FindFreeUdpPort();
    UdpPeer caller_{"127.0.0.20"};
    UdpPeer callee_{"127.0.0.21"};
    UdpPeer upstream_{"127.0.0.30"};
    std::unique_ptr<RelayProcess> relay_;
};
