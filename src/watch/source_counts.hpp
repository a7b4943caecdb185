#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

// Datagrams counted by sender between two reports, for the summaries of what the relay refused or
// dropped. Senders beyond kMaxTracked are counted together, so that a flood from many forged
// sources costs bounded memory.
class SourceCounts {
  public:
    static constexpr std::size_t kMaxTracked = 4096;

    // Counts one datagram of size bytes (0 when unknown) from the sender.
    void Add(std::uint32_t source, const std::string& address, int port, int size = 0);

    long long total() const { return total_; }
    std::size_t sources() const { return sources_.size(); }
    long long untracked() const { return untracked_; }  // from senders not counted one by one
    int largest() const { return largest_; }             // 0 when no size was known

    // "'a.b.c.d:port' n, ..." for the busiest senders, at most count of them.
    std::string Busiest(std::size_t count) const;

    void Clear();

  private:
    struct Source {
        std::string address;
        int port = 0;  // of the latest datagram
        long long count = 0;
    };
    std::unordered_map<std::uint32_t, Source> sources_;
    long long total_ = 0;
    long long untracked_ = 0;
    int largest_ = 0;
};

// A report at most once an interval: the first one at once, later ones once the interval has
// passed since the previous one.
class ReportPacer {
  public:
    using Clock = std::chrono::steady_clock;
    explicit ReportPacer(Clock::duration interval) : interval_(interval) {}

    bool Due(Clock::time_point now) const { return !reported_ || now - reportedAt_ >= interval_; }
    void Reported(Clock::time_point now) {
        reported_ = true;
        reportedAt_ = now;
    }

  private:
    Clock::duration interval_;
    Clock::time_point reportedAt_{};
    bool reported_ = false;
};
