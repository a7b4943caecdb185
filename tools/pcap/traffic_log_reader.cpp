#include "traffic_log_reader.hpp"

#include <ctime>
#include <string_view>

#include "config/address_list.hpp"
#include "platform/decimal.hpp"

namespace {

constexpr std::size_t kMaxLine = 4096;  // the relay's lines are far shorter
// The largest UDP payload over IPv4 (65535 less the IPv4 and UDP headers): no datagram the relay
// received or built is longer, and no longer one fits a packet of the capture.
constexpr std::size_t kMaxDatagram = 65507;
// Answers whose REGISTER or SUBSCRIBE is read but whose bytes are not yet: the relay writes them
// after the datagrams of its burst. A log of REGISTERs without answers keeps no more than this.
constexpr std::size_t kMaxPendingAnswers = 1024;

bool readDigits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// "'address:port'" followed by "', len=N" as the relay writes its lines: the address, the port
// and the length, and the rest after the length.
bool readAddressAndLength(std::string_view text, std::string_view& address, int& port,
                          int& length, std::string_view& rest) {
    constexpr std::string_view kLength = "', len=";
    std::size_t close = text.find(kLength);
    if (close == std::string_view::npos) return false;
    std::string_view hostPort = text.substr(0, close);
    std::size_t colon = hostPort.rfind(':');
    if (colon == std::string_view::npos) return false;
    address = hostPort.substr(0, colon);
    port = ParseDecimal(hostPort.substr(colon + 1));
    rest = text.substr(close + kLength.size());
    std::size_t digits = rest.find_first_not_of("-0123456789");
    if (digits == 0) return false;
    length = ParseDecimal(rest.substr(0, digits));
    rest = digits == std::string_view::npos ? std::string_view() : rest.substr(digits);
    return true;
}

}  // namespace

bool ReadLogStamp(std::string_view line, std::int64_t& seconds, int& microseconds,
                  std::size_t& textStart) {
    // "YYYY-MM-DD hh:mm:ss." then the milliseconds without leading zeros, then ": ".
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (line.size() < 23 || line[4] != '-' || line[7] != '-' || line[10] != ' ' ||
        line[13] != ':' || line[16] != ':' || line[19] != '.') {
        return false;
    }
    if (!readDigits(line, 0, 4, year) || !readDigits(line, 5, 2, month) ||
        !readDigits(line, 8, 2, day) || !readDigits(line, 11, 2, hour) ||
        !readDigits(line, 14, 2, minute) || !readDigits(line, 17, 2, second)) {
        return false;
    }
    std::size_t end = line.find(": ", 20);
    int millisecond = 0;
    if (end == std::string_view::npos || end == 20 || end > 23 ||
        !readDigits(line, 20, end - 20, millisecond)) {
        return false;
    }
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    seconds = static_cast<std::int64_t>(std::mktime(&local));
    microseconds = millisecond * 1000;
    textStart = end + 2;
    return true;
}

TrafficLogReader::TrafficLogReader(std::istream& in, std::uint32_t relayIp, int relayPort)
    : in_(in), relayIp_(relayIp), relayPort_(relayPort) {}

bool TrafficLogReader::Next(LogPacket& packet) {
    while (ready_.empty()) {
        if (!reason_.empty() && !resume()) return false;
        if (!readEntry() && reason_.empty()) return false;
    }
    packet = std::move(ready_.front());
    ready_.pop_front();
    return true;
}

bool TrafficLogReader::stop(std::string reason) {
    return stopAt(at_, std::move(reason));
}

bool TrafficLogReader::stopAt(std::uint64_t offset, std::string reason) {
    reason_ = std::move(reason);
    // A log of junk is read in bounded memory: the places after the first hundred are counted.
    if (++problemCount_ <= kMaxProblemsKept) problems_.push_back({offset, reason_, 0, false});
    return false;
}

int TrafficLogReader::get() {
    int c = heldAt_ < held_.size() ? static_cast<unsigned char>(held_[heldAt_++]) : in_.get();
    if (c != std::char_traits<char>::eof()) ++at_;
    atLineStart_ = c == '\n';
    return c;
}

int TrafficLogReader::peek() {
    return heldAt_ < held_.size() ? static_cast<unsigned char>(held_[heldAt_]) : in_.peek();
}

// Skips to the next line that begins with a time stamp and leaves it to be read; what the turn
// under way had read is dropped, since its entries are not whole. False at the end of the log.
bool TrafficLogReader::resume() {
    constexpr std::size_t kStampLength = 25;  // "2026-12-11 09:07:03.999: "
    constexpr int kEnd = std::char_traits<char>::eof();
    haveTurn_ = false;
    pendingAnswers_.clear();
    for (bool lineStart = atLineStart_;; lineStart = false) {
        int c = 0;
        if (!lineStart) {
            do {
                c = get();
            } while (c != kEnd && c != '\n');
            if (c == kEnd) break;
        }
        std::string head;
        while (head.size() < kStampLength && (c = peek()) != kEnd && c != '\n') {
            head.push_back(static_cast<char>(get()));
        }
        std::int64_t seconds = 0;
        int microseconds = 0;
        std::size_t textStart = 0;
        if (!ReadLogStamp(head, seconds, microseconds, textStart)) continue;
        // Read again from the line's first byte.
        held_ = head + held_.substr(heldAt_);
        heldAt_ = 0;
        at_ -= head.size();
        if (problemCount_ <= kMaxProblemsKept) {
            problems_.back().resumedAt = at_;
            problems_.back().resumed = true;
        }
        reason_.clear();
        return true;
    }
    return false;
}

bool TrafficLogReader::readLine(std::string& line) {
    line.clear();
    for (int c = get(); c != std::char_traits<char>::eof(); c = get()) {
        if (c == '\n') {
            if (line.empty() || line.back() != '\r') return stop("a line without CR LF");
            line.pop_back();
            return true;
        }
        if (line.size() == kMaxLine) return stop("a line longer than " + std::to_string(kMaxLine));
        line.push_back(static_cast<char>(c));
    }
    if (!line.empty()) return stop("the log ends inside a line");
    return false;  // the clean end of the log
}

bool TrafficLogReader::readBytes(std::size_t count, std::string& bytes) {
    bytes.resize(count);
    std::size_t got = 0;
    while (got < count && heldAt_ < held_.size()) bytes[got++] = held_[heldAt_++];
    in_.read(bytes.data() + got, static_cast<std::streamsize>(count - got));
    got += static_cast<std::size_t>(in_.gcount());
    at_ += got;
    if (got < count) return stop("the log ends inside a datagram");
    return true;
}

// The relay's own answer to a REGISTER or SUBSCRIBE: a status line, header lines without a
// body, ending at its first empty line. The relay writes its answers after the datagrams of the
// burst that held their requests, in the order of those requests.
bool TrafficLogReader::readAnswer(std::string& bytes) {
    const std::uint64_t start = at_;
    bytes.clear();
    while (bytes.size() < kMaxDatagram) {
        int c = get();
        if (c == std::char_traits<char>::eof()) return stop("the log ends inside an answer");
        bytes.push_back(static_cast<char>(c));
        if (bytes.size() == 8 && bytes != "SIP/2.0 ") return stopAt(start, "an unknown entry");
        if (bytes.size() >= 4 && bytes.compare(bytes.size() - 4, 4, "\r\n\r\n") == 0) return true;
    }
    return stopAt(start, "an answer longer than " + std::to_string(kMaxDatagram) + " bytes");
}

void TrafficLogReader::onAnswer() {
    std::string answer;
    if (!readAnswer(answer)) return;
    const PendingAnswer to = pendingAnswers_.front();
    pendingAnswers_.pop_front();
    if (!to.dotted) {
        ++skipped_;
        return;
    }
    ready_.push_back({lastStamp_.seconds, lastStamp_.microseconds, relayIp_, relayPort_,
                      to.address, to.port, std::move(answer)});
}

bool TrafficLogReader::readEntry() {
    if (!pendingAnswers_.empty() && peek() == 'S') {
        onAnswer();
        return reason_.empty();
    }
    const std::uint64_t lineStart = at_;
    std::string line;
    if (!readLine(line)) return false;
    Stamp stamp;
    std::size_t textStart = 0;
    if (!ReadLogStamp(line, stamp.seconds, stamp.microseconds, textStart)) {
        return stopAt(lineStart, "no time-stamped line where one belongs");
    }
    lastStamp_ = stamp;
    std::string_view text = std::string_view(line).substr(textStart);
    if (text.starts_with("recv from '")) {
        onReceived(stamp, text.substr(11));
    } else if (text.starts_with("sned to '")) {
        onSent(stamp, text.substr(9));
    } else if (text.starts_with("forwarded as len=")) {
        onForwardedAs(text.substr(17));
    } else if (text.starts_with("answered ") && haveTurn_) {
        // The relay's own answer to a request it did not forward (482, 483): its bytes follow
        // the burst like a REGISTER's answer.
        pendingAnswers_.push_back(turnSender_);
    } else if (text != "Start..." && text != "Close." && text != "Found Via." &&
               text != "Via not Found." && !text.starts_with("refused ")) {
        ++skipped_;
    }
    return reason_.empty();
}

void TrafficLogReader::onReceived(const Stamp& stamp, std::string_view text) {
    std::string_view address;
    std::string_view rest;
    int port = 0;
    int length = 0;
    if (!readAddressAndLength(text, address, port, length, rest) || length <= 0 ||
        !rest.starts_with(", method=")) {
        stop("a \"recv from\" line that cannot be read");
        return;
    }
    if (static_cast<std::size_t>(length) > kMaxDatagram) {
        stop("a \"recv from\" line with a length over " + std::to_string(kMaxDatagram));
        return;
    }
    std::string_view method = rest.substr(9);
    if (!readBytes(static_cast<std::size_t>(length), turnBytes_)) return;
    haveTurn_ = true;
    haveChanged_ = false;
    std::uint32_t source = 0;
    const bool dotted = ReadDottedQuad(address, source);  // the relay logs senders as such
    turnSender_ = {source, port, dotted};
    if (dotted) {
        ready_.push_back({stamp.seconds, stamp.microseconds, source, port, relayIp_, relayPort_,
                          turnBytes_});
    } else {
        ++skipped_;
    }
    if (method != "REGISTER" && method != "SUBSCRIBE") return;
    if (pendingAnswers_.size() == kMaxPendingAnswers) {
        pendingAnswers_.pop_front();
        ++skipped_;
    }
    pendingAnswers_.push_back({source, port, dotted});
}

void TrafficLogReader::onSent(const Stamp& stamp, std::string_view text) {
    std::string_view address;
    std::string_view rest;
    int port = 0;
    int length = -1;
    if (!readAddressAndLength(text, address, port, length, rest) || !rest.empty()) {
        stop("a \"sned to\" line that cannot be read");
        return;
    }
    std::uint32_t destination = 0;
    if (length < 0 || !haveTurn_ || !ReadDottedQuad(address, destination)) {
        ++skipped_;
        return;
    }
    ready_.push_back({stamp.seconds, stamp.microseconds, relayIp_, relayPort_, destination, port,
                      haveChanged_ ? changedBytes_ : turnBytes_});
}

// "forwarded as len=N" and the N bytes the relay sent in place of those it received, as a hop of
// its own (its Via added or taken off); the "sned to" line after them sends these.
void TrafficLogReader::onForwardedAs(std::string_view text) {
    const std::size_t digits = text.find_first_not_of("0123456789");
    if (digits == 0 || (digits != std::string_view::npos && digits != text.size())) {
        stop("a \"forwarded as\" line that cannot be read");
        return;
    }
    const int length = ParseDecimal(text);
    if (length <= 0 || static_cast<std::size_t>(length) > kMaxDatagram) {
        stop("a \"forwarded as\" line with a length over " + std::to_string(kMaxDatagram));
        return;
    }
    if (!readBytes(static_cast<std::size_t>(length), changedBytes_)) return;
    haveChanged_ = haveTurn_;
}
