/*
 * Counts datagrams between reports. Each one adds to total_ and may raise largest_, then counts
 * under its sender in a map of at most kMaxTracked entries. A new sender that arrives while the
 * map is full counts only in untracked_. Busiest ranks the entries by count for a report, and
 * Clear empties everything for the next interval.
 */
#include "watch/source_counts.hpp"

#include <algorithm>
#include <vector>

#include "platform/decimal.hpp"

void SourceCounts::Add(std::uint32_t source, const std::string& address, int port, int size) {
    ++total_;
    largest_ = std::max(largest_, size);
    auto found = sources_.find(source);
    if (found == sources_.end() && sources_.size() >= kMaxTracked) {
        ++untracked_;
        return;
    }
    Source& entry = found != sources_.end() ? found->second : sources_[source];
    // count is 0 only for an entry just made, so the address is the first one seen for a source,
    // while the port is the latest one seen.
    if (entry.count == 0) entry.address = address;
    entry.port = port;
    ++entry.count;
}

std::string SourceCounts::Busiest(std::size_t count) const {
    std::vector<const Source*> busiest;
    busiest.reserve(sources_.size());
    for (const auto& entry : sources_) busiest.push_back(&entry.second);
    const std::size_t shown = std::min(count, busiest.size());
    // Only the first shown pointers are put in order, highest count first. Senders with equal
    // counts come in no set order.
    std::partial_sort(
        busiest.begin(), busiest.begin() + static_cast<std::ptrdiff_t>(shown), busiest.end(),
        [](const Source* a, const Source* b) { return a->count > b->count; });
    std::string text;
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) text.append(", ");
        text.append("'").append(busiest[i]->address).append(":");
        AppendDecimal(text, busiest[i]->port);
        text.append("' ").append(std::to_string(busiest[i]->count));
    }
    return text;
}

void SourceCounts::Clear() {
    sources_.clear();
    total_ = 0;
    untracked_ = 0;
    largest_ = 0;
}
