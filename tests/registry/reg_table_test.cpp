/*
 * Tests the in-memory side of TagRegUsers, with no file involved. Update stores, replaces or
 * removes bindings keyed by exact name bytes, and the listing follows unsigned byte order.
 * FindByName answers with a binding's source address, and FindByVia searches Via fields and logs
 * one line through the logLine hook. Lifetimes are checked through endsAt and the free function
 * EndedBindings. Each table is built with loading off and is never saved here.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "reg_test_support.hpp"
#include "registry/reg_users.hpp"

namespace {

// One Update call and the result it must return: 1 when a binding is stored, 0 when one is removed
// or nothing is stored.
struct UpdateStep {
    UpdateCall call;
    int expectedResult;
};

struct UpdateCase {
    const char* name;
    std::vector<UpdateStep> steps;
    std::string expectedListing;
};

const UpdateCall kAlice{"alice", "192.168.1.21",    5062, "192.168.1.21",
                        5062,    "<sip:alice@lan>", 3600};

// Returns a copy of call with only the name and expires changed; every other field is kept.
UpdateCall with(UpdateCall call, const std::string& name, int expires) {
    call.name = name;
    call.expires = expires;
    return call;
}

// Expires of 0 or -1 removes a present name, and for an absent name it stores nothing. Names match
// exactly, so "Alice" and "alice" are two users. The empty name is an ordinary key and sorts
// first. Names sort as unsigned bytes: "\xc3\xa9lise" comes after "zed" because 0xC3 is above 'z'.
TEST(RegistryUpdate, Cases) {
    const std::string aliceLine =
        "alice, 192.168.1.21, 5062, 192.168.1.21, 5062, <sip:alice@lan>, 3600\n";
    const UpdateCase cases[] = {
        {"StoresNewBinding", {{kAlice, 1}}, aliceLine},
        {"ReplaceTakesEveryField",
         {{kAlice, 1},
          {{"alice", "192.168.1.30", 5070, "pc30.lan", 5080, "\"Alice\" <sip:alice@lan>", 60}, 1}},
         "alice, 192.168.1.30, 5070, pc30.lan, 5080, \"Alice\" <sip:alice@lan>, 60\n"},
        {"ReplaceKeepsPlaceInNameOrder",
         {{with(kAlice, "bob", 3600), 1}, {kAlice, 1}, {with(kAlice, "alice", 120), 1}},
         "alice, 192.168.1.21, 5062, 192.168.1.21, 5062, <sip:alice@lan>, 120\n"
         "bob, 192.168.1.21, 5062, 192.168.1.21, 5062, <sip:alice@lan>, 3600\n"},
        {"ExpiresZeroRemovesPresentName", {{kAlice, 1}, {with(kAlice, "alice", 0), 0}}, ""},
        {"ExpiresMinusOneRemovesPresentName", {{kAlice, 1}, {with(kAlice, "alice", -1), 0}}, ""},
        {"RemovingAbsentNameChangesNothing", {{kAlice, 1}, {with(kAlice, "bob", 0), 0}}, aliceLine},
        {"ExpiresMinusOneForAbsentNameStoresNothing", {{with(kAlice, "alice", -1), 0}}, ""},
        {"NamesDifferingInCaseAreSeparateUsers",
         {{kAlice, 1}, {with(kAlice, "Alice", 3600), 1}},
         "Alice, 192.168.1.21, 5062, 192.168.1.21, 5062, <sip:alice@lan>, 3600\n" + aliceLine},
        {"EmptyNameIsOrdinaryKeyAndSortsFirst",
         {{kAlice, 1}, {with(kAlice, "", 3600), 1}},
         ", 192.168.1.21, 5062, 192.168.1.21, 5062, <sip:alice@lan>, 3600\n" + aliceLine},
        {"NamesSortAsUnsignedBytes",
         {{with(kAlice, "\xc3\xa9lise", 3600), 1}, {with(kAlice, "zed", 3600), 1}},
         "zed, 192.168.1.21, 5062, 192.168.1.21, 5062, <sip:alice@lan>, 3600\n"
         "\xc3\xa9lise, 192.168.1.21, 5062, 192.168.1.21, 5062, <sip:alice@lan>, 3600\n"},
        {"ShorterPrefixSortsFirst",
         {{with(kAlice, "al", 3600), 1}, {kAlice, 1}},
         "al, 192.168.1.21, 5062, 192.168.1.21, 5062, <sip:alice@lan>, 3600\n" + aliceLine},
    };
    for (const UpdateCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets a fresh table that does not load, so the named file is never read.
        TagRegUsers table("unused-RegUsers.txt", false);
        for (const UpdateStep& step : c.steps)
            EXPECT_EQ(Apply(table, step.call), step.expectedResult);
        EXPECT_EQ(ListingOf(table), c.expectedListing);
    }
}

// regTime is in memory only, so it is observed through the public table.
TEST(RegistryUpdate, RefreshTakesNewRegTime) {
    TagRegUsers table("unused-RegUsers.txt", false);
    ASSERT_EQ(Apply(table, kAlice), 1);
    // Setting regTime to 0 lets the refresh below show that it took a new time, even within the
    // same second.
    table.users.at("alice").regTime = 0;
    std::time_t before = std::time(nullptr);
    ASSERT_EQ(Apply(table, kAlice), 1);
    EXPECT_GE(table.users.at("alice").regTime, before);
}

// Lookup input and expected outputs. The defaults "unset" and -7 show that a miss leaves the
// caller's variables untouched.
struct FindByNameCase {
    const char* name;
    std::vector<UpdateCall> setup;
    std::string query;
    int expectedResult;
    std::string expectedAddress;
    int expectedPort;
};

TEST(RegistryFindByName, Cases) {
    // When the via differs from the source, FindByName answers with the source. A long host name
    // comes back whole, and a name removed with expires 0 is no longer found.
    const FindByNameCase cases[] = {
        {"FoundGivesSourceNotVia",
         {{"alice", "192.168.1.21", 5062, "pc21.lan", 5070, "<sip:alice@lan>", 60}},
         "alice",
         1,
         "192.168.1.21",
         5062},
        {"AbsentLeavesOutputs", {kAlice}, "bob", 0, "unset", -7},
        {"CaseMatters", {kAlice}, "Alice", 0, "unset", -7},
        {"EmptyTable", {}, "alice", 0, "unset", -7},
        {"EmptyNameIsFound",
         {{"", "192.168.1.9", 5060, "192.168.1.9", 5060, "<sip:@lan>", 60}},
         "",
         1,
         "192.168.1.9",
         5060},
        {"LongAddressComesWhole",
         {{"alice", "phone-of-alice.second-floor.example.lan", 5060, "x", 5060, "<sip:a>", 60}},
         "alice",
         1,
         "phone-of-alice.second-floor.example.lan",
         5060},
        {"RemovedNameIsGone", {kAlice, with(kAlice, "alice", 0)}, "alice", 0, "unset", -7},
    };
    for (const FindByNameCase& c : cases) {
        SCOPED_TRACE(c.name);
        TagRegUsers table("unused-RegUsers.txt", false);
        for (const UpdateCall& call : c.setup) Apply(table, call);
        std::string address = "unset";
        int port = -7;
        EXPECT_EQ(table.FindByName(c.query, address, port), c.expectedResult);
        EXPECT_EQ(address, c.expectedAddress);
        EXPECT_EQ(port, c.expectedPort);
    }
}

// Collects every line passed to recordLogLine, which is set as the table's logLine hook.
std::vector<std::string> gLogged;

void recordLogLine(std::string_view text) {
    gLogged.emplace_back(text);
}

struct FindByViaCase {
    const char* name;
    std::vector<UpdateCall> setup;
    std::string viaIp;
    int viaPort;
    int expectedResult;
    std::string expectedAddress;
    int expectedPort;
    std::string expectedLog;
};

// Only an exact match on both Via host and port counts; letter case, a trailing blank or another
// port all miss. When several bindings share a Via, the first in name order answers, so anna comes
// before bob. A Via that equals a registered phone's own source is answered by that phone: here
// carl wins over "0000". Once carl is removed, "0000" answers with its own source.
TEST(RegistryFindByVia, Cases) {
    // Two accounts behind one phone: same Via, different source ports.
    const UpdateCall bob{"bob", "192.168.1.40", 5064, "pc40.lan", 5060, "<sip:bob@lan>", 60};
    const UpdateCall anna{"anna", "192.168.1.40", 5066, "pc40.lan", 5060, "<sip:anna@lan>", 60};
    const UpdateCall carl{"carl", "192.168.1.41", 5068, "pc41.lan", 5060, "<sip:carl@lan>", 60};
    UpdateCall annaMoved = anna;
    annaMoved.viaIp = "pc41.lan";

    const FindByViaCase cases[] = {
        {"AnswersSourceOfTheMatch",
         {carl},
         "pc41.lan",
         5060,
         1,
         "192.168.1.41",
         5068,
         "Found Via."},
        {"FirstInNameOrderAnswers",
         {bob, anna, carl},
         "pc40.lan",
         5060,
         1,
         "192.168.1.40",
         5066,
         "Found Via."},
        {"NextAnswersWhenFirstIsRemoved",
         {bob, anna, carl, with(anna, "anna", 0)},
         "pc40.lan",
         5060,
         1,
         "192.168.1.40",
         5064,
         "Found Via."},
        {"ReplacedViaNoLongerFindsOldPlace",
         {anna, annaMoved},
         "pc40.lan",
         5060,
         0,
         "unset",
         -7,
         "Via not Found."},
        {"ReplacedViaFindsNewPlace",
         {carl, anna, annaMoved},
         "pc41.lan",
         5060,
         1,
         "192.168.1.40",
         5066,
         "Found Via."},
        {"LetterCaseDiffers", {bob}, "PC40.lan", 5060, 0, "unset", -7, "Via not Found."},
        {"TrailingBlankDiffers", {bob}, "pc40.lan ", 5060, 0, "unset", -7, "Via not Found."},
        {"OtherPortDiffers", {bob}, "pc40.lan", 5061, 0, "unset", -7, "Via not Found."},
        {"EmptyTable", {}, "pc40.lan", 5060, 0, "unset", -7, "Via not Found."},
        // A Via that is a registered phone's own source belongs to that phone, whoever named it
        // first as a Via of theirs.
        {"SourceOfAPhoneWinsOverAnotherBindingsVia",
         {{"0000", "192.168.1.50", 5070, "192.168.1.41", 5068, "<sip:0000@lan>", 60}, carl},
         "192.168.1.41",
         5068,
         1,
         "192.168.1.41",
         5068,
         "Found Via."},
        {"RemovedPhoneNoLongerOwnsItsSource",
         {{"0000", "192.168.1.50", 5070, "192.168.1.41", 5068, "<sip:0000@lan>", 60}, carl,
          with(carl, "carl", 0)},
         "192.168.1.41",
         5068,
         1,
         "192.168.1.50",
         5070,
         "Found Via."},
        {"AllWithViaRemoved",
         {bob, with(bob, "bob", 0)},
         "pc40.lan",
         5060,
         0,
         "unset",
         -7,
         "Via not Found."},
    };
    for (const FindByViaCase& c : cases) {
        SCOPED_TRACE(c.name);
        TagRegUsers table("unused-RegUsers.txt", false);
        table.logLine = recordLogLine;
        for (const UpdateCall& call : c.setup) Apply(table, call);
        // Cleared after setup, so only the line logged by this lookup is compared: exactly one,
        // "Found Via." or "Via not Found.".
        gLogged.clear();
        std::string address = "unset";
        int port = -7;
        EXPECT_EQ(table.FindByVia(c.viaIp, c.viaPort, address, port), c.expectedResult);
        EXPECT_EQ(address, c.expectedAddress);
        EXPECT_EQ(port, c.expectedPort);
        EXPECT_EQ(gLogged, std::vector<std::string>{c.expectedLog});
    }
}

}  // namespace

namespace {

// Which bindings have ended is a matter of their end times and the time asked about alone.
TEST(RegistryLifetimes, EndedBindingsAtAGivenTime) {
    // Builds a map in which only endsAt is set; every other field keeps its default.
    auto table = [](std::vector<std::pair<std::string, std::int64_t>> ends) {
        std::map<std::string, TagRegRec> users;
        for (const auto& [name, endsAt] : ends) users[name].endsAt = endsAt;
        return users;
    };
    struct {
        const char* name;
        std::map<std::string, TagRegRec> users;
        std::int64_t now;
        std::vector<std::string> ended;
    } cases[] = {
        {"EmptyTable", table({}), 100, {}},
        {"NoneEndedYet", table({{"a", 101}, {"b", 200}}), 100, {}},
        {"EndsExactlyAtItsTime", table({{"a", 100}, {"b", 101}}), 100, {"a"}},
        {"SeveralInNameOrder", table({{"c", 50}, {"a", 99}, {"b", 150}}), 100, {"a", "c"}},
        {"AllEnded", table({{"a", 1}, {"b", 2}}), 1000, {"a", "b"}},
    };
    // EndedBindings returns, in name order, the names whose endsAt is at or before now: at 100, an
    // end of 100 has ended and an end of 101 has not.
    for (const auto& c : cases) EXPECT_EQ(EndedBindings(c.users, c.now), c.ended) << c.name;
}

// A binding's lifetime starts when it is stored and starts again when it is refreshed, also by
// a REGISTER that changes nothing written.
TEST(RegistryLifetimes, StoreAndRefreshSetTheEnd) {
    // An empty file name: this test only updates the table in memory and never loads or saves it.
    TagRegUsers table("", false);
    const std::int64_t before = LifetimeMilliseconds();
    table.Update("a", "192.168.1.21", 5062, "192.168.1.21", 5062, "<sip:a@lan>", 60);
    const std::int64_t stored = table.users["a"].endsAt;
    // A 60-second expires sets endsAt to the LifetimeMilliseconds value at the Update plus 60000,
    // which must lie between the clock readings taken before and after it.
    EXPECT_GE(stored, before + 60000);
    EXPECT_LE(stored, LifetimeMilliseconds() + 60000);
    table.users["a"].endsAt = 0;  // as if its lifetime had passed unnoticed
    table.Update("a", "192.168.1.21", 5062, "192.168.1.21", 5062, "<sip:a@lan>", 60);
    // A refresh with exactly the same fields still resets endsAt from the current clock.
    EXPECT_GE(table.users["a"].endsAt, before + 60000);
}

}  // namespace
