/*
 * Builds the SIP request texts that tests send to the relay, each with a Via naming the sender's
 * own address and port. Call-ID and CSeq depend only on the user, so repeated calls give identical
 * bytes.
 */
#include "support/sip_requests.hpp"

namespace {

// The branch is a letter plus the user, so a user's REGISTER ("r") and INVITE ("i") never share a
// branch.
std::string viaOf(const UdpPeer& peer, const std::string& branch) {
    return "Via: SIP/2.0/UDP " + peer.address() + ":" + std::to_string(peer.port()) +
           ";branch=z9hG4bK-" + branch + "\r\n";
}

}  // namespace

std::string RegisterRequest(const UdpPeer& phone, const std::string& user, int expires) {
    return "REGISTER sip:127.0.0.1 SIP/2.0\r\n" + viaOf(phone, "r" + user) + "From: <sip:" + user +
           "@127.0.0.1>;tag=f\r\nTo: <sip:" + user + "@127.0.0.1>\r\nCall-ID: reg-" + user +
           "\r\nCSeq: 1 REGISTER\r\nExpires: " + std::to_string(expires) +
           "\r\nContent-Length: 0\r\n\r\n";
}

std::string InviteRequest(const std::string& user, const UdpPeer& from) {
    return "INVITE sip:" + user + "@127.0.0.1 SIP/2.0\r\n" + viaOf(from, "i" + user) +
           "From: <sip:caller@127.0.0.1>;tag=c\r\nTo: <sip:" + user +
           "@127.0.0.1>\r\nCall-ID: inv-" + user + "\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
}
