#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Text a burst gathers for the console or the log before its forwards leave together at its
// end. A part that depends on a send is written as the send's success would have it, and put
// right once the burst's send results are known: nearly every send succeeds, and the text then
// goes out as it was gathered, without being copied again.
class BurstText {
  public:
    // Sends are named by their place among the burst's sends.
    using SendIndex = std::size_t;

    std::string& text() { return text_; }
    const std::string& text() const { return text_; }

    // The decimal number written from numberBegin to the text's end is `expected`, the result
    // of send `send` as its success would have it: written again with the result when it
    // differs.
    void ResultNumberEndsHere(std::size_t numberBegin, SendIndex send, int expected);

    // The text at [at, at + length) is replaced with `replacement` (a text that lives for the
    // whole run, such as a literal) when send `send` failed.
    void ReplaceWhenFailed(std::size_t at, std::size_t length, SendIndex send,
                           std::string_view replacement);

    // True while a part waits for a send result.
    bool HasPendingParts() const { return !parts_.empty(); }

    // Puts every part right for the results (one per send, below 0 for a failed one) and moves
    // the offsets given (such as where entries end) with the text that moved.
    void Resolve(std::span<const int> results, std::vector<std::size_t>* offsets = nullptr);

    // Empties the text, keeping its memory for the next burst.
    void Clear();

  private:
    struct Part {
        std::size_t at;
        std::size_t length;
        SendIndex send;
        std::string_view replacement;  // empty: the send's result as a number
        int expected;                  // the number written, for a result number
    };
    static bool changes(const Part& part, int result);
    static std::string replacementFor(const Part& part, int result);

    std::string text_;
    std::vector<Part> parts_;  // in the order of their place in the text
};
