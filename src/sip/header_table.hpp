#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The header entries of one message: (name, value) pairs, one per name, kept in byte-wise
// (unsigned) name order, so that "CSeq" comes before "Call-ID" and "To" before "Via". A SIP
// message carries about ten headers: a flat table searched in order serves them better than a
// tree of nodes. Clearing keeps the entries' texts, so the next message read into the same table
// reuses their memory; only a few spare entries are kept, so one message with hundreds of
// headers does not hold memory for good.
class HeaderTable {
  public:
    using Entry = std::pair<std::string, std::string>;  // name, value

    // Plain lookup: the value stored under name, or null. Inserts nothing.
    const std::string* find(std::string_view name) const;

    // Subscript lookup: the value stored under name, added with an empty value when absent.
    std::string& operator[](std::string_view name);

    // Stores value under name; a later value for the same name replaces the earlier one.
    void store(std::string_view name, std::string_view value) { (*this)[name].assign(value); }

    // Removes every entry, keeping the memory of at most kSpareEntries for the next message.
    void clear();

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // The entries in name order.
    const Entry* begin() const { return entries_.data(); }
    const Entry* end() const { return entries_.data() + size_; }

    // Entries held, in use or spare: what the table costs in memory between messages.
    std::size_t held() const { return entries_.size(); }

    // Entries kept between messages, enough for a large ordinary one.
    static constexpr std::size_t kSpareEntries = 32;

  private:
    // The first entry in use whose name is not less than name.
    std::size_t lowerBound(std::string_view name) const;

    std::vector<Entry> entries_;  // [0, size_) in use, in name order; the rest spare
    std::size_t size_ = 0;
};
