/*
 * Records the places in a burst's gathered text that depend on a send's result, and rewrites them
 * once the results are known. ResultNumberEndsHere and ReplaceWhenFailed add parts in text order,
 * each naming a span and a send. Resolve first checks whether any part changes for its result.
 * Only then does it build a new text, copying the unchanged runs, putting in the replacements and
 * shifting the caller's offsets by the size change so far. Parts are dropped after every Resolve,
 * so a part must be recorded after the text it points into and before the next Resolve.
 */
#include "watch/burst_text.hpp"

#include <string_view>

#include "platform/decimal.hpp"

void BurstText::ResultNumberEndsHere(std::size_t numberBegin, SendIndex send, int expected) {
    // The part spans the digits just appended, from numberBegin to the current end.
    parts_.push_back({numberBegin, text_.size() - numberBegin, send, {}, expected});
}

void BurstText::ReplaceWhenFailed(std::size_t at, std::size_t length, SendIndex send,
                                  std::string_view replacement) {
    parts_.push_back({at, length, send, replacement, 0});
}

bool BurstText::changes(const Part& part, int result) {
    // A number part changes when the result differs from the number written; a replacement part
    // changes only when the result is below 0.
    return part.replacement.empty() ? result != part.expected : result < 0;
}

std::string BurstText::replacementFor(const Part& part, int result) {
    if (!part.replacement.empty()) return std::string(part.replacement);
    std::string number;
    AppendDecimal(number, result);
    return number;
}

void BurstText::Resolve(std::span<const int> results, std::vector<std::size_t>* offsets) {
    auto resultOf = [&](const Part& part) {
        // A send with no entry in results counts as failed (-1): its replacement is applied, and
        // its number is rewritten as -1.
        return part.send < results.size() ? results[part.send] : -1;
    };
    // Only a failed send changes the text: the common burst keeps it as it is.
    bool anyChange = false;
    for (const Part& part : parts_) anyChange = anyChange || changes(part, resultOf(part));
    if (anyChange) {
        std::string resolved;
        resolved.reserve(text_.size() + 64);
        std::size_t from = 0;
        std::ptrdiff_t shift = 0;
        std::size_t nextOffset = 0;
        // Offsets must be in ascending order. Each offset at or before a changed part's start gets
        // the shift of the parts before it. Example: in "Send len = 512.\n" the part is at 11 with
        // length 3; result -1 gives "-1" and a shift of -1, so a later offset of 16 becomes 15.
        auto moveOffsetsBefore = [&](std::size_t limit) {
            if (offsets == nullptr) return;
            while (nextOffset < offsets->size() && (*offsets)[nextOffset] <= limit) {
                (*offsets)[nextOffset] = static_cast<std::size_t>(
                    static_cast<std::ptrdiff_t>((*offsets)[nextOffset]) + shift);
                ++nextOffset;
            }
        };
        for (const Part& part : parts_) {
            const int result = resultOf(part);
            if (!changes(part, result)) continue;
            moveOffsetsBefore(part.at);
            resolved.append(text_, from, part.at - from);
            const std::string replacement = replacementFor(part, result);
            resolved.append(replacement);
            from = part.at + part.length;
            shift += static_cast<std::ptrdiff_t>(replacement.size()) -
                     static_cast<std::ptrdiff_t>(part.length);
        }
        // Offsets after the last changed part, up to the end, take the full shift.
        moveOffsetsBefore(text_.size());
        resolved.append(text_, from, std::string::npos);
        text_.swap(resolved);
    }
    // Parts are cleared whether or not anything changed, so the next burst starts with none.
    parts_.clear();
}

void BurstText::Clear() {
    text_.clear();
    parts_.clear();
}
