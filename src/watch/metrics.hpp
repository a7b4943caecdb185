#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// How the relay is doing, for Prometheus: plain counters bumped where the relay carries out what
// it decided, written out whole, in the Prometheus text exposition format, to metricsFile every
// metricsSeconds and at a clean stop (a temporary file renamed over it, so that a reader such as
// node_exporter's textfile collector never sees half a file). Without metricsFile nothing is
// written and the counting costs a few additions per datagram.

enum class DatagramKind { Request, Response, NoMethod, Refused, TooLong, Count };
enum class ForwardTo { Phone, Upstream, Proxy, Via, Count };

// The methods of RFC 3261 and its extensions counted by name; any other method is "other", so
// that the label set stays bounded whatever arrives.
constexpr std::array<std::string_view, 14> kCountedMethods = {
    "INVITE",  "ACK",    "BYE",    "CANCEL",  "REGISTER", "OPTIONS", "SUBSCRIBE",
    "NOTIFY",  "REFER",  "MESSAGE", "INFO",   "PRACK",    "UPDATE",  "PUBLISH"};

// The upper bounds of the save time histogram's buckets, in seconds.
constexpr std::array<double, 10> kSaveSecondsBuckets = {0.0005, 0.001, 0.0025, 0.005, 0.01,
                                                        0.025,  0.05,  0.1,    0.25,  1};

struct RelayMetrics {
    std::array<std::uint64_t, static_cast<std::size_t>(DatagramKind::Count)> datagrams{};
    std::array<std::uint64_t, kCountedMethods.size() + 1> requests{};  // the last: other
    std::array<std::uint64_t, static_cast<std::size_t>(ForwardTo::Count)> forwards{};
    // The relay's own answers by status code, 100 to 699.
    std::array<std::uint64_t, 600> answers{};
    std::uint64_t sendFailures = 0;
    std::uint64_t bindingsEnded = 0;
    std::uint64_t saves = 0;
    std::uint64_t saveFailures = 0;
    std::array<std::uint64_t, kSaveSecondsBuckets.size()> saveBuckets{};  // not cumulative
    double saveSecondsSum = 0;
    std::uint64_t hepCopies = 0;
    std::uint64_t hepCopiesLost = 0;
};

extern RelayMetrics gMetrics;

// ---- Counting, where the relay carries out what it decided.

inline void CountDatagram(DatagramKind kind) {
    ++gMetrics.datagrams[static_cast<std::size_t>(kind)];
}
void CountRequest(std::string_view method);
inline void CountForward(ForwardTo to) {
    ++gMetrics.forwards[static_cast<std::size_t>(to)];
}
void CountAnswer(std::string_view statusCode);
void CountSave(bool ok, double seconds);

// ---- Writing.

// What the file says beyond the counters: the table's size now, when the relay started and its
// version.
struct MetricsContext {
    std::uint64_t bindings = 0;
    double startTimeSeconds = 0;  // since the epoch
    std::string_view version;
};

// The metrics in the Prometheus text exposition format (version 0.0.4): each family with its
// HELP and TYPE lines, every label value of a labelled family, 0 included.
std::string FormatMetrics(const RelayMetrics& metrics, const MetricsContext& context);

// Where and how often the file is written; path empty: never.
void StartMetrics(const std::string& path, int seconds);

// Milliseconds until the next write is due at nowMs (of LifetimeMilliseconds()), 0 when it is
// due, -1 without a file.
std::int64_t MsUntilMetricsDue(std::int64_t nowMs);

// Writes the file when it is due (force: now, as at a clean stop). A failed write is reported
// once per streak, as the registration file's saves are; the relay runs on.
void WriteMetricsIfDue(std::int64_t nowMs, std::uint64_t bindings, bool force = false);
