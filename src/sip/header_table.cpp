#include "sip/header_table.hpp"

#include <algorithm>

std::size_t HeaderTable::lowerBound(std::string_view name) const {
    // std::string compares its bytes as unsigned values, the order the table keeps.
    auto first = entries_.begin();
    auto last = first + static_cast<std::ptrdiff_t>(size_);
    auto at = std::lower_bound(first, last, name,
                               [](const Entry& entry, std::string_view n) { return entry.first < n; });
    return static_cast<std::size_t>(at - first);
}

const std::string* HeaderTable::find(std::string_view name) const {
    std::size_t at = lowerBound(name);
    if (at == size_ || entries_[at].first != name) return nullptr;
    return &entries_[at].second;
}

std::string& HeaderTable::operator[](std::string_view name) {
    std::size_t at = lowerBound(name);
    if (at < size_ && entries_[at].first == name) return entries_[at].second;
    // A spare entry (or a new one) takes the name and moves into its place in the order.
    if (size_ == entries_.size()) entries_.emplace_back();
    Entry& spare = entries_[size_];
    spare.first.assign(name);
    spare.second.clear();
    auto first = entries_.begin();
    std::rotate(first + static_cast<std::ptrdiff_t>(at), first + static_cast<std::ptrdiff_t>(size_),
                first + static_cast<std::ptrdiff_t>(size_ + 1));
    ++size_;
    return entries_[at].second;
}

void HeaderTable::clear() {
    if (entries_.size() > kSpareEntries) {
        entries_.resize(kSpareEntries);
        entries_.shrink_to_fit();
    }
    size_ = 0;
}
