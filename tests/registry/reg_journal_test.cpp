// The journal beside RegUsers.txt: its lines, how a start reads them after the file, and when the
// file is rewritten from the table.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "reg_test_support.hpp"
#include "registry/reg_users.hpp"

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

const UpdateCall kAlice{"alice", "192.168.1.21", 5062, "192.168.1.21", 5062, "<sip:alice@lan>",
                        3600};
const UpdateCall kBob{"bob", "192.168.1.40", 5064, "192.168.1.40", 5064, "<sip:bob@lan>", 60};

const std::string kAliceLine =
    "alice, 192.168.1.21, 5062, 192.168.1.21, 5062, <sip:alice@lan>, 3600\r\n";
const std::string kBobLine = "bob, 192.168.1.40, 5064, 192.168.1.40, 5064, <sip:bob@lan>, 60\r\n";

TEST(RegistryJournal, NameLinesAndWholeBytes) {
    EXPECT_EQ(JournalNameFor("RegUsers.txt"), "RegUsers.journal");
    EXPECT_EQ(JournalNameFor("/var/lib/siprelay/RegUsers.txt"), "/var/lib/siprelay/RegUsers.journal");
    EXPECT_EQ(JournalNameFor("bindings"), "bindings.journal");

    std::string lines;
    TagRegRec rec("192.168.1.21", 5062, "192.168.1.21", 5062, "<sip:alice@lan>", 3600);
    AppendJournalLine(lines, "alice", &rec);
    AppendJournalLine(lines, "bob", nullptr);
    EXPECT_EQ(lines,
              "alice, 192.168.1.21, 5062, 192.168.1.21, 5062, <sip:alice@lan>, 3600\n"
              "bob, , 0, , 0, , 0\n");

    struct {
        const char* bytes;
        std::size_t whole;
    } cases[] = {{"", 0}, {"a, b\r\n", 6}, {"a, b\r\nc, d", 6}, {"a, b", 0}, {"a\r\nb\r\n", 6}};
    for (const auto& c : cases) EXPECT_EQ(WholeJournalBytes(c.bytes), c.whole) << c.bytes;
}

// What a start makes of RegUsers.txt and the journal beside it, in that order.
TEST(RegistryJournal, StartReadsTheFileThenTheJournal) {
    struct Case {
        const char* name;
        std::string file;
        std::string journal;
        std::string table;         // as Save writes it
        std::string journalAfter;  // what is left of the journal after the start
    } cases[] = {
        {"LaterLineReplacesEarlier", kAliceLine,
         "alice, 192.168.1.99, 5070, 192.168.1.99, 5070, <sip:alice@lan>, 60\r\n",
         "alice, 192.168.1.99, 5070, 192.168.1.99, 5070, <sip:alice@lan>, 60\r\n",
         "alice, 192.168.1.99, 5070, 192.168.1.99, 5070, <sip:alice@lan>, 60\r\n"},
        {"RemovalLineRemoves", kAliceLine + kBobLine, "alice, , 0, , 0, , 0\r\n", kBobLine,
         "alice, , 0, , 0, , 0\r\n"},
        {"NewBindingWithoutAFile", "", kBobLine, kBobLine, kBobLine},
        {"LineCutByACrashIsDroppedAndCutOff", kAliceLine, kBobLine + "carl, 192.168.1.4",
         kAliceLine + kBobLine, kBobLine},
        {"OnlyACutLine", kAliceLine, "carl, 192.1", kAliceLine, ""},
        // A crash after the file was rewritten but before the journal was emptied: the journal
        // is applied to the file that already holds it, which changes nothing.
        {"AppliedTwiceChangesNothing", kAliceLine + kBobLine,
         "alice, , 0, , 0, , 0\r\n" + kAliceLine, kAliceLine + kBobLine,
         "alice, , 0, , 0, , 0\r\n" + kAliceLine},
        {"EmptyJournalLoadsTheFileAsItIs", kAliceLine, "", kAliceLine, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegTempDir dir;
        ASSERT_FALSE(dir.path.empty());
        if (!c.file.empty()) writeAll(dir.File(), c.file);
        writeAll(dir.File("RegUsers.journal"), c.journal);
        TagRegUsers table(dir.File(), false);
        table.listOnLoad = false;
        table.Load();
        EXPECT_EQ(table.loadError, 0);
        EXPECT_EQ(readAll(dir.File("RegUsers.journal")), c.journalAfter);
        ASSERT_EQ(table.Save(), 0);
        EXPECT_EQ(readAll(dir.File()), c.table);
        EXPECT_EQ(readAll(dir.File("RegUsers.journal")), "");
    }
}

// A change costs a line in the journal, not a rewrite of the file; a refresh that changes
// nothing written costs nothing.
TEST(RegistryJournal, ChangesAreAppendedAndTheFileStaysUntilItIsRewritten) {
    RegTempDir dir;
    writeAll(dir.File(), kAliceLine);
    TagRegUsers table(dir.File(), false);
    table.listOnLoad = false;
    table.Load();
    Apply(table, kBob);
    Apply(table, kAlice);  // a refresh: the same line
    ASSERT_EQ(table.SaveChanges(), 0);
    EXPECT_EQ(readAll(dir.File("RegUsers.journal")), kBobLine);
    Apply(table, {"alice", "", 0, "", 0, "", 0});
    Apply(table, {"kept,in memory", "192.168.1.5", 5060, "192.168.1.5", 5060, "<sip:x@lan>", 60});
    ASSERT_EQ(table.SaveChanges(), 0);
    EXPECT_EQ(readAll(dir.File("RegUsers.journal")), kBobLine + "alice, , 0, , 0, , 0\r\n");
    EXPECT_EQ(readAll(dir.File()), kAliceLine);
    EXPECT_TRUE(table.JournalPending());

    // The file is rewritten once the journal has grown past it; a minute after its oldest
    // change otherwise.
    const std::int64_t now = LifetimeMilliseconds();
    EXPECT_TRUE(table.CompactionDue(now));
    ASSERT_EQ(table.Save(), 0);
    EXPECT_EQ(readAll(dir.File()), kBobLine);
    EXPECT_FALSE(table.JournalPending());
    EXPECT_EQ(table.MsUntilCompaction(now), -1);
}

TEST(RegistryJournal, SmallJournalWaitsAMinuteForTheRewrite) {
    RegTempDir dir;
    TagRegUsers table(dir.File(), false);
    for (int i = 0; i < 50; ++i) {
        Apply(table, {"user" + std::to_string(100 + i), "192.168.1.20", 5060, "192.168.1.20", 5060,
                      "<sip:u@lan>", 60});
    }
    ASSERT_EQ(table.Save(), 0);
    Apply(table, kBob);
    ASSERT_EQ(table.SaveChanges(), 0);
    const std::int64_t now = LifetimeMilliseconds();
    EXPECT_FALSE(table.CompactionDue(now));
    const std::int64_t wait = table.MsUntilCompaction(now);
    EXPECT_GT(wait, TagRegUsers::kCompactAfterMs - 5000);
    EXPECT_LE(wait, TagRegUsers::kCompactAfterMs);
    EXPECT_TRUE(table.CompactionDue(now + TagRegUsers::kCompactAfterMs));
}

// A rewrite that fails (a folder where the file belongs, a full disk) is tried again a minute
// later, not at every burst, even though the journal has outgrown the file.
TEST(RegistryJournal, FailedRewriteIsTriedAgainAMinuteLater) {
    RegTempDir dir;
    ASSERT_EQ(::mkdir(dir.File().c_str(), 0755), 0);
    TagRegUsers table(dir.File(), false);
    Apply(table, kBob);
    ASSERT_EQ(table.SaveChanges(), 0);
    const std::int64_t now = LifetimeMilliseconds();
    EXPECT_EQ(table.MsUntilCompaction(now), 0);
    ASSERT_TRUE(table.CompactionDue(now));
    EXPECT_EQ(table.Save(), -1);
    EXPECT_FALSE(table.CompactionDue(now + 1));
    EXPECT_GT(table.MsUntilCompaction(now + 1), TagRegUsers::kCompactAfterMs - 5000);
    EXPECT_TRUE(table.CompactionDue(now + TagRegUsers::kCompactAfterMs));
    // The journal keeps what it held and grows by no copy of the table.
    EXPECT_FALSE(table.HasUnsavedChanges());
    EXPECT_EQ(readAll(dir.File("RegUsers.journal")), kBobLine);
}

}  // namespace
