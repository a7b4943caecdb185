#pragma once

#include <cstdint>
#include <deque>
#include <istream>
#include <string>
#include <vector>

// One datagram of the traffic log as it went over the wire.
struct LogPacket {
    std::int64_t seconds = 0;  // the log line's local time, as seconds since the epoch
    int microseconds = 0;
    std::uint32_t srcIp = 0;  // IPv4 addresses in host byte order
    int srcPort = 0;
    std::uint32_t dstIp = 0;
    int dstPort = 0;
    std::string payload;
};

// Reads sip_log.txt in one pass with bounded memory and gives the datagrams it records: each one
// received (from its "recv from" address to the relay), each answer the relay built (from the
// relay back to that sender) and each forward ("sned to" with a length of 0 or more: from the
// relay to its destination, with the bytes received in the same turn, or those of a "forwarded
// as" entry before it where the relay changed them). The datagrams themselves
// are found by the length their "recv from" line gives, so bytes inside one that look like a
// time stamp are never taken for a line. Answers may follow their request at once or after the
// other datagrams of its burst; they are matched to the requests in order.
class TrafficLogReader {
  public:
    TrafficLogReader(std::istream& in, std::uint32_t relayIp, int relayPort);

    // The next datagram: true, or false when the log ends or cannot be read further (stopped()).
    bool Next(LogPacket& packet);

    // Entries that give no datagram although they name one: refused sends (a negative length),
    // sends to a destination that is no dotted address, lines of no known kind.
    std::uint64_t skipped() const { return skipped_; }

    // A stretch of the log that could not be read: from offset, for reason, up to resumedAt, the
    // next time-stamped line, where reading went on (resumed false: the log ended first).
    struct Problem {
        std::uint64_t offset = 0;
        std::string reason;
        std::uint64_t resumedAt = 0;
        bool resumed = false;
    };
    // The first kMaxProblemsKept places, and how many there were in all.
    static constexpr std::size_t kMaxProblemsKept = 100;
    const std::vector<Problem>& problems() const { return problems_; }
    std::uint64_t problemCount() const { return problemCount_; }

    // True when some of the log could not be read; the last such place is at offset() for
    // reason(). A log that starts inside an entry (emptied by a rotation between two writes) or
    // holds a hand-written line is read on from the next entry.
    bool stopped() const { return !problems_.empty(); }
    std::uint64_t offset() const { return problems_.empty() ? 0 : problems_.back().offset; }
    const std::string& reason() const { return reason_; }

  private:
    struct Stamp {
        std::int64_t seconds = 0;
        int microseconds = 0;
    };

    bool readEntry();
    bool resume();
    int get();
    int peek();
    bool readLine(std::string& line);
    bool readBytes(std::size_t count, std::string& bytes);
    bool readAnswer(std::string& bytes);
    void onReceived(const Stamp& stamp, std::string_view text);
    void onSent(const Stamp& stamp, std::string_view text);
    void onAnswer();
    void onForwardedAs(std::string_view text);
    bool stop(std::string reason);
    bool stopAt(std::uint64_t offset, std::string reason);

    // The sender of a REGISTER or SUBSCRIBE whose answer is still to be read.
    struct PendingAnswer {
        std::uint32_t address = 0;
        int port = 0;
        bool dotted = false;  // the sender was logged as a dotted address
    };

    std::istream& in_;
    std::uint32_t relayIp_;
    int relayPort_;
    std::uint64_t at_ = 0;  // offset of the next byte to read
    std::uint64_t skipped_ = 0;
    std::string reason_;  // of the problem not yet resumed from; empty while reading goes on
    std::vector<Problem> problems_;
    std::uint64_t problemCount_ = 0;
    std::string held_;  // bytes read ahead while looking for an entry, to be read again
    std::size_t heldAt_ = 0;
    bool atLineStart_ = true;  // the last byte read ended a line (or none was read)
    std::deque<LogPacket> ready_;
    std::string turnBytes_;  // the datagram received in the current turn
    bool haveTurn_ = false;
    std::string changedBytes_;  // what the turn sent in its place ("forwarded as")
    bool haveChanged_ = false;
    Stamp lastStamp_;  // of the latest line: answers carry the time of their burst's end
    std::deque<PendingAnswer> pendingAnswers_;
    PendingAnswer turnSender_;  // the sender of the current turn's datagram
};

// Reads a log line's time stamp ("2026-12-11 09:07:03.5: "), taken as local time. True with the
// seconds since the epoch and the microseconds, and the offset of the text after ": ".
bool ReadLogStamp(std::string_view line, std::int64_t& seconds, int& microseconds,
                  std::size_t& textStart);
