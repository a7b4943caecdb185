#pragma once

#include "net/udp_endpoint.hpp"

class TagRegUsers;

// Takes one datagram at a time from sock and hands it to the datagram turn, while the running
// flag is set. wake (null for none) ends a wait without a datagram.
void ReceiveLoop(SocketHandle sock, WakeChannel* wake, TagRegUsers& users);
