/*
 * Keeps the relay's counters in the global gMetrics, which the Count functions bump as datagrams,
 * answers and saves happen, and turns them into Prometheus text with FormatMetrics. StartMetrics
 * must run first: it sets the file's path, its period and the start time in gFile, and with an
 * empty path MsUntilMetricsDue and WriteMetricsIfDue do nothing. MsUntilMetricsDue tells a caller
 * how long it may wait. WriteMetricsIfDue then formats the counters with the binding count it is
 * given and replaces the file whole. A failing file is warned about once until a write succeeds
 * again.
 */
#include "watch/metrics.hpp"

#include <charconv>
#include <chrono>
#include <cstdio>

#include "platform/error_report.hpp"
#include "platform/text_file.hpp"

RelayMetrics gMetrics;

namespace {

// The writing state that StartMetrics resets as a whole and that the writing functions share.
struct MetricsFile {
    std::string path;
    std::int64_t periodMs = 0;
    // When the next write is due, on the caller's millisecond clock. It is 0 until the first
    // write, so the first check is due at once for any nowMs of 0 or more.
    std::int64_t nextAtMs = 0;
    // The wall-clock start, unlike nextAtMs. StartMetrics sets it once, with millisecond
    // precision.
    double startTimeSeconds = 0;
    bool failing = false;  // the last write failed, and stderr has said so
};
MetricsFile gFile;

// The names follow the enumerators' order: FormatMetrics prints datagrams[i] and forwards[i] with
// the name at position i.
constexpr std::array<std::string_view, static_cast<std::size_t>(DatagramKind::Count)> kKinds = {
    "request", "response", "no_method", "refused", "too_long"};
constexpr std::array<std::string_view, static_cast<std::size_t>(ForwardTo::Count)> kDestinations =
    {"phone", "upstream", "proxy", "via"};

// Numbers as the exposition format takes them: the shortest text that reads back as the value.
void appendNumber(std::string& out, double value) {
    // With no format given, to_chars writes the shortest text that reads back as the same double,
    // so 1 prints as "1". Forty characters hold any double.
    char text[40];
    const auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}

void appendCount(std::string& out, std::uint64_t value) {
    out.append(std::to_string(value));
}

void family(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
    out.append("# HELP ").append(name).append(" ").append(help).append("\n");
    out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// Labels come already written as key="value", and the braces are left out when there are none.
void sample(std::string& out, std::string_view name, std::string_view labels, std::uint64_t value) {
    out.append(name);
    if (!labels.empty()) out.append("{").append(labels).append("}");
    out.append(" ");
    appendCount(out, value);
    out.append("\n");
}

std::string label(std::string_view key, std::string_view value) {
    return std::string(key) + "=\"" + std::string(value) + "\"";
}

// saveBuckets counts each save only in the first bucket whose bound holds it, so this loop sums
// them into the cumulative counts the format expects. For example, saves of 0.0007 s and 0.003 s
// sit in buckets 1 and 3, and they print as 0, 1, 1, 2, then 2 for every bound above.
void saveHistogram(std::string& out, const RelayMetrics& m) {
    constexpr std::string_view kName = "siprelay_registration_save_seconds";
    family(out, kName, "histogram",
           "Time to put a burst's changed bindings on disk (journal append or file rewrite).");
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < kSaveSecondsBuckets.size(); ++i) {
        cumulative += m.saveBuckets[i];
        std::string le;
        appendNumber(le, kSaveSecondsBuckets[i]);
        sample(out, std::string(kName) + "_bucket", label("le", le), cumulative);
    }
    // The +Inf bucket and _count count failed saves too, since CountSave puts both kinds into the
    // buckets and the sum. A save longer than 1 s appears in no bounded bucket, only here.
    const std::uint64_t all = m.saves + m.saveFailures;
    sample(out, std::string(kName) + "_bucket", label("le", "+Inf"), all);
    out.append(kName).append("_sum ");
    appendNumber(out, m.saveSecondsSum);
    out.append("\n");
    sample(out, std::string(kName) + "_count", "", all);
}

}  // namespace

// The name must match exactly, case included. Anything else, such as "invite" or an empty method,
// goes into the last slot, printed as method="other".
void CountRequest(std::string_view method) {
    for (std::size_t i = 0; i < kCountedMethods.size(); ++i) {
        if (kCountedMethods[i] == method) return void(++gMetrics.requests[i]);
    }
    ++gMetrics.requests.back();
}

// The first three characters are read as decimal digits, and a code counts only when the text is
// exactly three characters long and lies between 100 and 699. For example, "486" bumps
// answers[386], while "4860" counts nothing.
void CountAnswer(std::string_view statusCode) {
    int code = 0;
    for (char c : statusCode.substr(0, 3)) code = code * 10 + (c - '0');
    if (statusCode.size() == 3 && code >= 100 && code <= 699) ++gMetrics.answers[code - 100];
}

// Every save adds to saves or to saveFailures and to the sum. For example, 0.03 s lands in bucket
// 6 (bound 0.05), and a time above 1 s lands in no bucket.
void CountSave(bool ok, double seconds) {
    ++(ok ? gMetrics.saves : gMetrics.saveFailures);
    gMetrics.saveSecondsSum += seconds;
    for (std::size_t i = 0; i < kSaveSecondsBuckets.size(); ++i) {
        if (seconds <= kSaveSecondsBuckets[i]) return void(++gMetrics.saveBuckets[i]);
    }
}

std::string FormatMetrics(const RelayMetrics& m, const MetricsContext& context) {
    std::string out;
    out.reserve(4096);
    family(out, "siprelay_datagrams_total", "counter",
           "Datagrams received, by kind: requests, responses, without a SIP method (keep-alives, "
           "junk), refused by allowFrom, longer than maxDatagram.");
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
        sample(out, "siprelay_datagrams_total", label("kind", kKinds[i]), m.datagrams[i]);
    }
    family(out, "siprelay_requests_total", "counter", "SIP requests received, by method.");
    for (std::size_t i = 0; i < kCountedMethods.size(); ++i) {
        sample(out, "siprelay_requests_total", label("method", kCountedMethods[i]), m.requests[i]);
    }
    sample(out, "siprelay_requests_total", label("method", "other"), m.requests.back());
    family(out, "siprelay_forwards_total", "counter",
           "Messages forwarded, by where the routing sent them: a registered phone, the upstream "
           "server, the outbound proxy, or back to the address of the Via.");
    for (std::size_t i = 0; i < kDestinations.size(); ++i) {
        sample(out, "siprelay_forwards_total", label("to", kDestinations[i]), m.forwards[i]);
    }
    family(out, "siprelay_answers_total", "counter", "The relay's own answers, by status code.");
    // Only codes with a nonzero count are printed, and index i is printed as code i + 100.
    for (std::size_t i = 0; i < m.answers.size(); ++i) {
        if (m.answers[i] > 0) {
            sample(out, "siprelay_answers_total", label("code", std::to_string(i + 100)),
                   m.answers[i]);
        }
    }
    family(out, "siprelay_send_failures_total", "counter",
           "Forwards and answers that were not sent: refused by the loop guard, a name that did "
           "not resolve, or a failed send.");
    sample(out, "siprelay_send_failures_total", "", m.sendFailures);
    family(out, "siprelay_bindings", "gauge", "Bindings in the registration table.");
    sample(out, "siprelay_bindings", "", context.bindings);
    family(out, "siprelay_bindings_ended_total", "counter",
           "Bindings that ended because no REGISTER refreshed them in time (expireBindings).");
    sample(out, "siprelay_bindings_ended_total", "", m.bindingsEnded);
    family(out, "siprelay_registration_saves_total", "counter",
           "Saves of changed bindings to the disk that succeeded.");
    sample(out, "siprelay_registration_saves_total", "", m.saves);
    family(out, "siprelay_registration_save_failures_total", "counter",
           "Saves of changed bindings to the disk that failed.");
    sample(out, "siprelay_registration_save_failures_total", "", m.saveFailures);
    saveHistogram(out, m);
    family(out, "siprelay_hep_copies_total", "counter", "HEP copies sent to the collector.");
    sample(out, "siprelay_hep_copies_total", "", m.hepCopies);
    family(out, "siprelay_hep_copies_lost_total", "counter",
           "HEP copies that could not be sent to the collector.");
    sample(out, "siprelay_hep_copies_lost_total", "", m.hepCopiesLost);
    family(out, "siprelay_start_time_seconds", "gauge",
           "When the relay started, in seconds since the epoch.");
    out.append("siprelay_start_time_seconds ");
    appendNumber(out, context.startTimeSeconds);
    out.append("\n");
    family(out, "siprelay_build_info", "gauge", "The relay's version, as a label; always 1.");
    sample(out, "siprelay_build_info", label("version", context.version), 1);
    return out;
}

// The whole of gFile is reset, so failing is false and nextAtMs is 0: the first write after a
// start is due at once.
void StartMetrics(const std::string& path, int seconds) {
    gFile = MetricsFile{};
    gFile.path = path;
    gFile.periodMs = static_cast<std::int64_t>(seconds) * 1000;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    gFile.startTimeSeconds =
        static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) /
        1000.0;
}

// For example, with nextAtMs 60000 and nowMs 59000 this gives 1000. Once nowMs reaches 60000 it
// gives 0.
std::int64_t MsUntilMetricsDue(std::int64_t nowMs) {
    if (gFile.path.empty()) return -1;
    return gFile.nextAtMs <= nowMs ? 0 : gFile.nextAtMs - nowMs;
}

void WriteMetricsIfDue(std::int64_t nowMs, std::uint64_t bindings, bool force) {
    if (gFile.path.empty() || (!force && nowMs < gFile.nextAtMs)) return;
    // The next time is counted from now, not from the last due time, and it is set before the
    // write. A failing file is therefore tried again once a period, not on every call. For
    // example, a period of 15000 and nowMs 30200 give 45200.
    gFile.nextAtMs = nowMs + gFile.periodMs;
    const std::string text =
        FormatMetrics(gMetrics, {bindings, gFile.startTimeSeconds, SIPRELAY_VERSION});
    int error = 0;
    // A nonzero result is a failure with its errno in error. Only the first failure of a streak is
    // reported, and the success that ends the streak is reported in turn.
    if (ReplaceFileAtomically(gFile.path, text, &error) != 0) {
        if (!gFile.failing) {
            ReportWarning(gFile.path + ": cannot be written (" + ErrnoText(error) +
                          "); the metrics are tried again every metricsSeconds");
        }
        gFile.failing = true;
        return;
    }
    MakeReadableByAll(gFile.path);
    if (gFile.failing) ReportWarning(gFile.path + ": written again");
    gFile.failing = false;
}
