#include "watch/burst_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Three forwards of a burst, as the log and the brief console write them before they leave:
// each line as its send's success would have it, with the places a result may change.
struct Gathered {
    BurstText text;
    std::vector<std::size_t> entryEnds;
};

Gathered threeForwards() {
    Gathered g;
    std::string& t = g.text.text();
    for (std::size_t send = 0; send < 3; ++send) {
        t.append("sned to 'x', len=");
        const std::size_t number = t.size();
        t.append("529");
        g.text.ResultNumberEndsHere(number, send, 529);
        t.append("\r\n");
        g.entryEnds.push_back(t.size());
        t.append("INVITE");
        g.text.ReplaceWhenFailed(t.size(), 0, send, " not");
        t.append(" sent");
        g.text.ReplaceWhenFailed(t.size(), 0, send, " (the send failed)");
        t.append("\n");
        g.entryEnds.push_back(t.size());
    }
    return g;
}

TEST(BurstText, EachPartIsPutRightForItsOwnSendAndEntryEndsMoveWithTheText) {
    const std::string ok = "sned to 'x', len=529\r\nINVITE sent\n";
    const std::string failed = "sned to 'x', len=-1\r\nINVITE not sent (the send failed)\n";
    struct {
        std::vector<int> results;
        std::string expected;
    } cases[] = {
        {{529, 529, 529}, ok + ok + ok},
        {{529, -1, 529}, ok + failed + ok},
        {{-1, -1, -1}, failed + failed + failed},
        {{529, 529, 500}, ok + ok + "sned to 'x', len=500\r\nINVITE sent\n"},  // a short send
        {{}, failed + failed + failed},  // no result is no send
    };
    for (const auto& c : cases) {
        Gathered g = threeForwards();
        g.text.Resolve(c.results, &g.entryEnds);
        EXPECT_EQ(g.text.text(), c.expected);
        EXPECT_FALSE(g.text.HasPendingParts());
        // Every entry still ends with its own line end.
        std::size_t begin = 0;
        for (std::size_t end : g.entryEnds) {
            ASSERT_LE(end, g.text.text().size());
            const std::string entry = g.text.text().substr(begin, end - begin);
            EXPECT_TRUE(entry.ends_with("\r\n") || entry.ends_with("sent\n") ||
                        entry.ends_with("failed)\n"))
                << entry;
            begin = end;
        }
        EXPECT_EQ(begin, g.text.text().size());
    }
}

}  // namespace
