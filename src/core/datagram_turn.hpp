#pragma once

#include "net/udp_endpoint.hpp"

class Burst;

// What the relay does with one received datagram: read it as a SIP message, print and log it,
// drop it when it has no method, else route it and print the send result. The relay's own
// answers leave with the end of the burst.
void HandleDatagram(Burst& burst, const ReceivedDatagram& datagram);

// Says on the brief console how many datagrams without a SIP method came since the last such
// line; called when the relay stops.
void ReportDatagramsWithoutMethod();
