/*
 * Lookups and additions for HeaderTable over a flat vector of entries and a separate index of
 * their positions. positionOf scans the entries directly while the index holds at most
 * kUnsortedMax positions; above that it sorts the index once, if it is not sorted yet, and
 * binary-searches it. positionFor gives a new name the next position, reusing a spare entry kept
 * by clear() when one exists, and puts that position into the index. It appends while the index is
 * small and inserts in sorted place once it is large. storeAt stamps each store with a rising
 * counter, so a lookup over several spellings of one name can take the latest.
 */
#include "sip/header_table.hpp"

#include <algorithm>

std::size_t HeaderTable::lowerBound(std::string_view name) const {
    // std::string compares its bytes as unsigned values, the order the table keeps.
    auto at = std::lower_bound(order_.begin(), order_.end(), name,
                               [this](std::uint32_t position, std::string_view n) {
                                   return entries_[position].first < n;
                               });
    return static_cast<std::size_t>(at - order_.begin());
}

void HeaderTable::sortOrder() const {
    if (sorted_) return;
    std::sort(order_.begin(), order_.end(), [this](std::uint32_t a, std::uint32_t b) {
        return entries_[a].first < entries_[b].first;
    });
    sorted_ = true;
}

std::size_t HeaderTable::positionOf(std::string_view name) const {
    if (order_.size() <= kUnsortedMax) {
        // Positions in use are 0 to size() - 1, whatever the order.
        for (std::size_t position = 0; position < order_.size(); ++position) {
            const std::string& known = entries_[position].first;
            if (known.size() == name.size() && known == name) return position;
        }
        return std::string::npos;
    }
    sortOrder();
    const std::size_t at = lowerBound(name);
    // at equals size() when name sorts after every stored name; otherwise the name found there
    // must still match exactly, since lower_bound only gives the first name not less than it.
    if (at == order_.size() || entries_[order_[at]].first != name) return std::string::npos;
    return order_[at];
}

const std::string* HeaderTable::find(std::string_view name) const {
    const std::size_t position = positionOf(name);
    return position == std::string::npos ? nullptr : &entries_[position].second;
}

std::string& HeaderTable::operator[](std::string_view name) {
    return entries_[positionFor(name)].second;
}

std::size_t HeaderTable::storeAt(std::string_view name, std::string_view value) {
    const std::size_t position = positionFor(name);
    entries_[position].second.assign(value);
    // stores_ is incremented first and reset to 0 by clear(), so each stored entry has a stamp of
    // 1 or more, while 0 marks an entry added by operator[] but never stored.
    stamps_[position] = ++stores_;
    return position;
}

std::size_t HeaderTable::positionFor(std::string_view name) {
    const std::size_t known = positionOf(name);
    if (known != std::string::npos) return known;
    // The next spare entry (or a new one) takes the name; its position goes into the order.
    const std::size_t position = order_.size();
    // Equal only when no spare entry is left: after a clear() of a 40-entry table, 32 entries
    // remain, the first 32 new names reuse them, and the 33rd is emplaced.
    if (position == entries_.size()) {
        if (entries_.empty()) {
            entries_.reserve(16);  // a typical message's headers, at once
            order_.reserve(16);
        }
        entries_.emplace_back();
    }
    if (position == stamps_.size()) stamps_.push_back(0);
    stamps_[position] = 0;  // added, not yet stored
    Entry& entry = entries_[position];
    entry.first.assign(name);
    entry.second.clear();
    // Adding the 33rd name, with 32 positions already in the index, takes the sorted branch: the
    // index is sorted once, then each later position is inserted at its lower bound, so the binary
    // search in positionOf stays valid.
    if (order_.size() < kUnsortedMax) {
        order_.push_back(static_cast<std::uint32_t>(position));
        sorted_ = false;
    } else {
        sortOrder();
        order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(lowerBound(name)),
                      static_cast<std::uint32_t>(position));
    }
    return position;
}

void HeaderTable::clear() {
    if (entries_.size() > kSpareEntries) {
        entries_.resize(kSpareEntries);
        entries_.shrink_to_fit();
        order_.shrink_to_fit();
        stamps_.resize(kSpareEntries);
        stamps_.shrink_to_fit();
    }
    order_.clear();
    sorted_ = true;
    // stamps_ keeps its old values, but positionFor resets each reused position's stamp to 0.
    stores_ = 0;
}
