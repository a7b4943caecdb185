#pragma once

#include <string>

#include "support/udp_peer.hpp"

// The requests the process tests send most, as a phone on 127.0.0.x writes them to the relay.

// A REGISTER of user from phone, its Via naming the phone's own address and port (as phones
// write it), asking for expires seconds.
std::string RegisterRequest(const UdpPeer& phone, const std::string& user, int expires = 60);

// An INVITE for user from the peer, without a body.
std::string InviteRequest(const std::string& user, const UdpPeer& from);
