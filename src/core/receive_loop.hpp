#pragma once

#include "net/udp_endpoint.hpp"

class TagRegUsers;

// Takes the datagrams waiting at sock in bursts and hands each to the datagram turn, while the
// running flag is set. wake (null for none) ends a wait without a datagram.
void ReceiveLoop(SocketHandle sock, WakeChannel* wake, TagRegUsers& users);

// Reports the over-long datagrams dropped since the last report; called when the relay stops.
void ReportDroppedDatagrams();
