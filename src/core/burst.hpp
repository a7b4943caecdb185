#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "net/udp_endpoint.hpp"

class TagRegUsers;

// The datagrams the receive loop takes together, and what waits for their end. The relay's own
// answers are held until the registration file holding every binding of the burst is on disk
// (group commit, as databases flush a log): a kill at any moment loses no answered REGISTER, and
// a registration storm costs one save per burst instead of one per phone.
class Burst {
  public:
    // The most datagrams one burst takes (one receive's worth), so that the answers of a long
    // run of traffic are not held for long.
    static constexpr int kMaxDatagrams = kReceiveBatch;
    // Up to this many bindings the listing after a change shows the whole table; above it, only
    // the bindings the burst changed, so that a storm does not write the table again and again.
    static constexpr std::size_t kWholeListingMax = 100;
    // How often the lifetimes are looked at: a binding ends at most this long after its expiry.
    static constexpr int kLifetimeCheckMs = 500;

    Burst(TagRegUsers& users, SocketHandle sock) : users_(users), sock_(sock) {}

    TagRegUsers& users() { return users_; }

    // One more datagram taken.
    void Take() { ++taken_; }

    // A forward that leaves with the burst's other forwards at its end, in the order queued and
    // before the save and the answers. The bytes are the burst's received datagram (kept until
    // its end) or, when the relay changed them, copied. Returns its place among the burst's
    // sends, which names its result in the console's and the log's text.
    std::size_t QueueForward(Ipv4Address address, int port, std::string_view bytes,
                             bool bytesAreReceived);

    // An answer that leaves at the end of the burst, in the order held, to the peer the request
    // came from. briefLine is what the brief console says of it once it has left.
    void HoldAnswer(const PeerAddress& to, std::string_view bytes, std::string_view briefLine);

    // A REGISTER stored, refreshed or removed the user's binding: the file is saved and the
    // change listed at the end of the burst.
    void NoteBinding(const std::string& user);

    // Removes the bindings whose lifetime has passed, saying so on the console, at most every
    // kLifetimeCheckMs; the save and the listing follow at the burst's end, as after a REGISTER.
    void EndExpiredBindings();

    // How long the receive may wait for the next datagram: until the next look at the lifetimes
    // (when bindings have them) or the rewrite of the registration file that is due, whichever
    // comes first; kWaitForever when neither.
    int NextWaitMs(bool lifetimes);

    // Ends the burst: the forwards sent together and the turns' console text written with their
    // results; the changed bindings appended to the journal and one listing when a REGISTER
    // changed bindings (and the registration file rewritten when that is due), then the held
    // answers in order (logged, sent together and each one's send result printed), then the
    // copies, and one flush of the log and of the console. A failed save is reported by the table;
    // the answers go out all the same.
    void Commit();

  private:
    struct HeldAnswer {
        PeerAddress to;
        std::string bytes;  // kept between bursts, so that its memory is reused
        std::string briefLine;
    };

    struct QueuedForward {
        OutgoingDatagram datagram;  // its bytes filled in when it leaves, for changed ones
        std::size_t changed;        // its place in changedBytes_, or kReceived
    };
    static constexpr std::size_t kReceived = static_cast<std::size_t>(-1);

    void sendForwards();
    void listChangedBindings();
    void saveChangedBindings();
    void sendHeldAnswers();
    void releaseLargeAnswers();

    TagRegUsers& users_;
    SocketHandle sock_;
    int taken_ = 0;
    std::vector<HeldAnswer> answers_;  // the first heldCount_ belong to this burst
    std::size_t heldCount_ = 0;
    std::vector<OutgoingDatagram> outgoing_;  // the held answers as one batch of sends
    std::vector<int> results_;                // and each one's send result
    std::vector<QueuedForward> forwards_;
    std::vector<OutgoingDatagram> forwardBatch_;
    std::vector<int> forwardResults_;        // each forward's send result, once sent
    std::vector<std::string> changedBytes_;  // the first changedCount_ hold this burst's
    std::size_t changedCount_ = 0;
    std::vector<std::string> changedUsers_;
    std::unordered_set<std::string> changedSet_;  // the same names, to find one at once
    std::int64_t lifetimesCheckedAt_ = 0;  // LifetimeMilliseconds() of the last look
    bool printed_ = false;                 // the console has lines to write out
};
