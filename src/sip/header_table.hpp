#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The header entries of one message: (name, value) pairs, one per name, walked in byte-wise
// (unsigned) name order, so that "CSeq" comes before "Call-ID" and "To" before "Via". A SIP
// message carries about ten headers: a flat table serves them better than a tree of nodes. The
// entries stay where they were added; a small index of their positions gives the name order,
// sorted only when the table is walked (only the console's dump walks it): up to kUnsortedMax
// entries a name is found by looking at each, above that the index is kept sorted, so that a
// datagram of thousands of headers costs no more than their sorting. Clearing keeps the entries'
// texts, so the next message read into the same table reuses their memory; at most kSpareEntries
// are kept, so one message with hundreds of headers does not hold memory for good.
class HeaderTable {
  public:
    using Entry = std::pair<std::string, std::string>;  // name, value

    // Walks the entries in name order.
    class const_iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Entry;
        using difference_type = std::ptrdiff_t;
        using pointer = const Entry*;
        using reference = const Entry&;

        const_iterator(const Entry* entries, const std::uint32_t* at)
            : entries_(entries), at_(at) {}
        reference operator*() const { return entries_[*at_]; }
        pointer operator->() const { return &entries_[*at_]; }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++at_;
            return before;
        }
        bool operator==(const const_iterator& other) const { return at_ == other.at_; }

      private:
        const Entry* entries_;
        const std::uint32_t* at_;
    };

    // Plain lookup: the value stored under name, or null. Inserts nothing.
    const std::string* find(std::string_view name) const;

    // Subscript lookup: the value stored under name, added with an empty value when absent.
    std::string& operator[](std::string_view name);

    // Stores value under name; a later value for the same name replaces the earlier one.
    void store(std::string_view name, std::string_view value) { storeAt(name, value); }

    // Stores as store does and returns the entry's position, which stays its own until clear().
    std::size_t storeAt(std::string_view name, std::string_view value);

    // The entry at a position storeAt returned; positions run from 0 to size() - 1 in the
    // order the names were first added.
    const Entry& entryAt(std::size_t position) const { return entries_[position]; }
    const std::string& valueAt(std::size_t position) const { return entries_[position].second; }
    // When the entry at position was last stored: a later store has a greater stamp.
    std::uint32_t storedAt(std::size_t position) const { return stamps_[position]; }

    // Removes every entry, keeping the memory of at most kSpareEntries for the next message.
    void clear();

    std::size_t size() const { return order_.size(); }
    bool empty() const { return order_.empty(); }

    const_iterator begin() const {
        sortOrder();
        return {entries_.data(), order_.data()};
    }
    const_iterator end() const {
        sortOrder();
        return {entries_.data(), order_.data() + order_.size()};
    }

    // Entries held, in use or spare: what the table costs in memory between messages.
    std::size_t held() const { return entries_.size(); }

    // Entries kept between messages, enough for a large ordinary one.
    static constexpr std::size_t kSpareEntries = 32;
    // Up to this many entries the index is left in the order the names came.
    static constexpr std::size_t kUnsortedMax = 32;

  private:
    // The place in order_ of the first entry whose name is not less than name; order_ sorted.
    std::size_t lowerBound(std::string_view name) const;
    // The position of name's entry, or npos.
    std::size_t positionOf(std::string_view name) const;
    void sortOrder() const;

    // The position of name's entry, added with an empty value when absent.
    std::size_t positionFor(std::string_view name);

    std::vector<Entry> entries_;        // in the order they were added; past size() spare
    mutable std::vector<std::uint32_t> order_;  // positions in entries_, in name order once sorted
    mutable bool sorted_ = true;
    std::vector<std::uint32_t> stamps_;  // per position: the count of stores when last stored
    std::uint32_t stores_ = 0;
};
