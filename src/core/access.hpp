#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "config/address_list.hpp"
#include "net/udp_endpoint.hpp"

class TagSipCfg;

// Who may use the relay, from the access settings of SipCfg.ini. Empty lists and a maxUsers of 0
// restrict nothing, so a configuration without the settings behaves as it always has.
struct AccessRules {
    AddressList allowFrom;      // sources whose datagrams are taken at all
    AddressList alwaysAllowed;  // msIp1, msIp2, outProxyAddr, when dotted
    AddressList registerFrom;   // sources whose REGISTERs may change the table
    int maxUsers = 0;           // the most bindings the table holds
};

extern AccessRules gAccessRules;

// Reads the access settings and checks the addresses they are compared with: 0, or -1 with a
// message that names the key and its value.
int ReadAccessRules(const TagSipCfg& cfg, AccessRules& rules, std::string& error);

// ---- Deciding.

// A datagram is taken when no allowFrom list is set, when its source is on it or is one of the
// servers (msIp1, msIp2, outProxyAddr), or when it comes from the relay's own socket (the stop's
// wake-up).
bool IsSourceAllowed(std::uint32_t source, bool fromOwnSocket, const AccessRules& rules);

enum class RegisterVerdict { Store, Forbidden, BadRequest, Full };

// What a REGISTER may do: a source outside registerFrom changes nothing (403); a REGISTER whose To
// names no user (none, or one the relay cannot read, such as the compact "t:") changes nothing
// (400): bound under the empty name it would catch every request whose To cannot be read; a new
// user beyond maxUsers is not added (503); refreshes and removals of bound users always go through.
RegisterVerdict DecideRegister(bool sourceMayRegister, bool userNamed, bool userBound,
                               std::size_t bindings, int expires, int maxUsers);

// ---- Doing.

// True when a datagram from the sender may enter a turn. A refused one is counted; the counts are
// reported in one line at most once a minute, in the traffic log and on the console:
// "refused N datagrams from M sources; busiest: '%s:%d' n, ...".
bool MayUseRelay(const PeerAddress& sender, const std::string& srcAddress);

// True when the source may register (registerFrom).
bool MayRegister(Ipv4Address source);

// Reports the refusals counted since the last report; called when the relay stops.
void ReportRefusedSources();
