/*
 * Tests how TagRegUsers writes its table to a text file and reads it back. SplitFields cuts one
 * line into fields, Save writes one CRLF-ended line per binding in name order, and Load rebuilds
 * the table while printing what it read. Each test works in its own RegTempDir and fills a table
 * either through Apply or by writing the file first. Most checks compare the file's bytes with
 * WithCrLf(ListingOf(table)), so the file and the console listing are held to the same text. Inode
 * comparisons tell whether Save actually replaced the file or left it alone.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "reg_test_support.hpp"
#include "registry/reg_users.hpp"

namespace {

// 0 when the file is absent; a rewrite by rename always gives a new inode.
ino_t InodeOf(const std::string& path) {
    struct stat info {};
    // Any stat failure gives 0, not only a missing file, so callers assert the first inode is
    // nonzero before comparing inodes.
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_ino;
}


// One input line and the fields SplitFields must append for it.
struct SplitCase {
    const char* name;
    std::string line;
    std::vector<std::string> expected;
};

// Together the cases pin the split rule. A comma closes a field and the one character after it is
// dropped, whatever it is, so "a,bc" gives "a" and "c" and "a,  b" gives "a" and " b". A comma
// followed by the end of the text, CR or LF yields an empty last field. The first CR or LF stops
// the split, so text after it is ignored.
TEST(RegistrySplitFields, Cases) {
    const SplitCase cases[] = {
        {"WrittenLineGivesSevenFields",
         "alice, 192.168.1.21, 5062, 192.168.1.21, 5062, <sip:alice@lan>, 3600",
         {"alice", "192.168.1.21", "5062", "192.168.1.21", "5062", "<sip:alice@lan>", "3600"}},
        {"TwoBlanksAfterCommaKeepOne", "a,  b", {"a", " b"}},
        {"OtherBlanksAreKept", " a , b ", {" a ", "b "}},
        {"CommaWithoutBlankLosesNextChar", "a,bc", {"a", "c"}},
        {"CommaAtEndOfTextGivesEmptyLastField", "a,", {"a", ""}},
        {"CommaBeforeLfGivesEmptyLastField", "a,\nb, c", {"a", ""}},
        {"CommaBeforeCrGivesEmptyLastField", "a,\r\n", {"a", ""}},
        {"EmptyFields", ", , ", {"", "", ""}},
        {"EmptyLineIsOneEmptyField", "", {""}},
        {"CrEndsLine", "a, b\rc, d", {"a", "b"}},
        {"LfEndsLine", "a, b\nc, d", {"a", "b"}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Fields are appended after what the list already holds.
        std::vector<std::string> fields{"kept"};
        std::vector<std::string> expected{"kept"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        // The return value counts only the fields added by this call: "a, b" returns 2 even though
        // the list then holds three entries.
        EXPECT_EQ(SplitFields(c.line, fields), static_cast<int>(c.expected.size()));
        EXPECT_EQ(fields, expected);
    }
}

// Update calls applied in order to a fresh table, and the exact bytes Save must leave in the file.
struct SaveCase {
    const char* name;
    std::vector<UpdateCall> calls;
    std::string expectedBytes;
};

TEST(RegistrySave, FileBytes) {
    const UpdateCall bob{"bob", "192.168.1.40", 5064, "192.168.1.40", 5064, "<sip:bob@lan>", 60};
    // Alice's Via differs from her source, and her To value carries quotes and a tag, so the case
    // shows each field is written verbatim in its own place.
    const UpdateCall alice{
        "alice", "192.168.1.21", 5062, "pc21.lan", 5070, "\"Alice\" <sip:alice@lan>;tag=1", 3600};
    // Bob is applied before alice yet is written second, because lines follow name order. A call
    // with empty fields and expires 0 removes alice, so her line disappears. Percent signs, a port
    // of -1 and an expires of 2147483647 are written exactly as stored. Even an empty table gives
    // a file that exists with zero bytes, since ReadBytes finds it.
    const SaveCase cases[] = {
        {"EmptyTableGivesEmptyFile", {}, ""},
        {"LinesInNameOrderEndWithCrLf",
         {bob, alice},
         "alice, 192.168.1.21, 5062, pc21.lan, 5070, \"Alice\" <sip:alice@lan>;tag=1, 3600\r\n"
         "bob, 192.168.1.40, 5064, 192.168.1.40, 5064, <sip:bob@lan>, 60\r\n"},
        {"RemovedBindingDropsItsLine",
         {bob, alice, {"alice", "", 0, "", 0, "", 0}},
         "bob, 192.168.1.40, 5064, 192.168.1.40, 5064, <sip:bob@lan>, 60\r\n"},
        {"PercentSignsWrittenAsStored",
         {{"%s%n", "192.168.1.5", -1, "%d", 0, "<sip:100%25@lan>", 2147483647}},
         "%s%n, 192.168.1.5, -1, %d, 0, <sip:100%25@lan>, 2147483647\r\n"},
    };
    for (const SaveCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own directory, so no file left by an earlier case can show up in this
        // one.
        RegTempDir dir;
        ASSERT_FALSE(dir.path.empty());
        TagRegUsers table(dir.File(), false);
        for (const UpdateCall& call : c.calls) Apply(table, call);
        EXPECT_EQ(table.Save(), 0);
        std::string bytes = ReadBytes(dir.File());
        EXPECT_EQ(bytes, c.expectedBytes);
        // Every file line reads exactly like the console listing line printed after it.
        EXPECT_EQ(WithCrLf(ListingOf(table)), bytes);
    }
}

// When fileExists is false no file is written, and Load must return -1.
struct LoadCase {
    const char* name;
    bool fileExists;
    std::string fileBytes;
    int expectedResult;
    std::string expectedStdout;  // "{file}" stands for the file's path
    std::string expectedListing;
};

// Replaces every "{file}" placeholder with the temporary path, which differs on each run; 6 is the
// placeholder's length.
std::string withFile(std::string text, const std::string& file) {
    for (std::size_t at = text.find("{file}"); at != std::string::npos; at = text.find("{file}"))
        text.replace(at, 6, file);
    return text;
}

// Load returns -1 only for a missing file and then prints nothing. Otherwise it prints "read()..."
// and then each line it accepts, without its line end. Warnings name the file and a 1-based line
// number. Lines with expires 0 are printed but not stored, and a later line for the same name
// replaces or removes the earlier binding.
TEST(RegistryLoad, Cases) {
    const std::string a = "a, 192.168.1.1, 5060, 192.168.1.1, 5060, <sip:a@lan>, 60";
    const std::string b = "b, 192.168.1.2, 5062, pc2.lan, 5064, <sip:b@lan>, 120";
    // A To value of over 3000 bytes shows that Load reads a long line whole instead of cutting it.
    const std::string longTo = "<sip:" + std::string(3000, 'x') + "@lan>";
    const std::string longLine = "c, 192.168.1.3, 5060, 192.168.1.3, 5060, " + longTo + ", 30";
    // The display name holds a comma followed by a blank, so the line splits into more than seven
    // fields. The case expects the To value to come back whole all the same.
    const std::string smith =
        "anna, 192.168.1.7, 5060, 192.168.1.7, 5060, \"Smith, Anna\" <sip:anna@lan>;tag=9, 3600";
    // Numbers beyond 32 bits clamp: 99999999999 becomes 2147483647 and -4294967296 becomes
    // -2147483648. An expires clamped to -2147483648 is printed but not stored. Byte 0x1A ends the
    // file. Numeric fields accept surrounding blanks and trailing text ("60 s" reads as 60), while
    // text fields keep a second leading blank.
    const LoadCase cases[] = {
        {"MissingFilePrintsNothing", false, "", -1, "", ""},
        {"EmptyFileLoadsNothing", true, "", 0, "read()...\n", ""},
        {"CrLfAndLfLinesAlike", true, a + "\r\n" + b + "\n", 0, "read()...\n" + a + "\n" + b + "\n",
         a + "\n" + b + "\n"},
        {"LastLineWithoutLineEnd", true, a + "\r\n" + b, 0, "read()...\n" + a + "\n" + b + "\n",
         a + "\n" + b + "\n"},
        {"ExpiresZeroIsPrintedNotStored", true,
         "z, 192.168.1.9, 5060, 192.168.1.9, 5060, <sip:z@lan>, 0\r\n" + a + "\r\n", 0,
         "read()...\nz, 192.168.1.9, 5060, 192.168.1.9, 5060, <sip:z@lan>, 0\n" + a + "\n",
         a + "\n"},
        {"LaterLineWins", true,
         a + "\r\na, 192.168.1.8, 5070, 192.168.1.8, 5070, <sip:a@lan>, 90\r\n", 0,
         "read()...\n" + a + "\na, 192.168.1.8, 5070, 192.168.1.8, 5070, <sip:a@lan>, 90\n",
         "a, 192.168.1.8, 5070, 192.168.1.8, 5070, <sip:a@lan>, 90\n"},
        {"LaterExpiresZeroLineRemoves", true,
         a + "\r\n" + b + "\r\na, 192.168.1.1, 5060, 192.168.1.1, 5060, <sip:a@lan>, 0\r\n", 0,
         "read()...\n" + a + "\n" + b +
             "\na, 192.168.1.1, 5060, 192.168.1.1, 5060, <sip:a@lan>, 0\n",
         b + "\n"},
        {"EmptyLineSkippedSilently", true, a + "\r\n\r\n" + b + "\r\n", 0,
         "read()...\n" + a + "\n" + b + "\n", a + "\n" + b + "\n"},
        {"ShortLineSkippedWithWarning", true, a + "\r\nb, 192.168.1.2, 5062\r\n" + b + "\r\n", 0,
         "read()...\n" + a + "\n{file} line 2: fewer than 7 fields, skipped\n" + b + "\n",
         a + "\n" + b + "\n"},
        {"BlankOnlyLineSkippedWithWarning", true, "  \r\n" + b + "\r\n", 0,
         "read()...\n{file} line 1: fewer than 7 fields, skipped\n" + b + "\n", b + "\n"},
        {"CommaInDisplayNameRestoredWhole", true, smith + "\r\n", 0, "read()...\n" + smith + "\n",
         smith + "\n"},
        {"EighthFieldCommentIsIgnored", true, a + ", desk phone in room 4\r\n", 0,
         "read()...\n" + a + "\n", a + "\n"},
        {"TrailingCommaIsIgnored", true, a + ",\r\n", 0, "read()...\n" + a + "\n", a + "\n"},
        {"LongLineReadWhole", true, longLine + "\r\n" + a + "\r\n", 0,
         "read()...\n" + longLine + "\n" + a + "\n", a + "\n" + longLine + "\n"},
        {"NumbersBeyond32BitsClamp", true,
         "a, 192.168.1.1, 99999999999, 192.168.1.1, -4294967296, <sip:a@lan>, 4294967297\r\n", 0,
         "read()...\na, 192.168.1.1, 2147483647, 192.168.1.1, -2147483648, <sip:a@lan>, "
         "2147483647\n",
         "a, 192.168.1.1, 2147483647, 192.168.1.1, -2147483648, <sip:a@lan>, 2147483647\n"},
        {"NegativeBeyond32BitsExpiresIsNotStored", true,
         "a, 192.168.1.1, 5060, 192.168.1.1, 5060, <sip:a@lan>, -99999999999\r\n", 0,
         "read()...\na, 192.168.1.1, 5060, 192.168.1.1, 5060, <sip:a@lan>, -2147483648\n", ""},
        {"SubstituteByteEndsFile", true, a + "\r\n\x1a" + b + "\r\n", 0, "read()...\n" + a + "\n",
         a + "\n"},
        {"NumericFieldsWithBlanksAndTrailingText", true,
         "a,  192.168.1.1,  5060, 192.168.1.1, 5060 , <sip:a@lan>, 60 s\r\n", 0,
         "read()...\na,  192.168.1.1, 5060, 192.168.1.1, 5060, <sip:a@lan>, 60\n",
         "a,  192.168.1.1, 5060, 192.168.1.1, 5060, <sip:a@lan>, 60\n"},
        // Bound under the empty name it would take every request whose To cannot be read.
        {"EmptyUserNameSkippedWithWarning", true,
         ", 192.168.1.1, 5060, 192.168.1.1, 5060, <sip:@lan>, 60\r\n" + a + "\r\n", 0,
         "read()...\n{file} line 1: no user name, skipped\n" + a + "\n", a + "\n"},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        RegTempDir dir;
        ASSERT_FALSE(dir.path.empty());
        // In the missing-file case nothing is written, so Load meets no file at all.
        if (c.fileExists) {
            ASSERT_TRUE(WriteBytes(dir.File(), c.fileBytes));
        }
        TagRegUsers table(dir.File(), false);
        // Load prints to stdout, so the output is captured to compare it with expectedStdout.
        testing::internal::CaptureStdout();
        int result = table.Load();
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, c.expectedResult);
        EXPECT_EQ(printed, withFile(c.expectedStdout, dir.File()));
        // The listing shows what was stored; lines that were only printed, such as expires-0
        // lines, are absent from it.
        EXPECT_EQ(ListingOf(table), c.expectedListing);
    }
}

// The server's table loads in its constructor.
TEST(RegistryLoad, ConstructorLoads) {
    RegTempDir dir;
    ASSERT_TRUE(
        WriteBytes(dir.File(), "a, 192.168.1.1, 5060, 192.168.1.1, 5060, <sip:a@lan>, 60\r\n"));
    testing::internal::CaptureStdout();
    // This form of the constructor loads the file at once; its printed output is captured only to
    // keep it off the console.
    TagRegUsers table(dir.File());
    testing::internal::GetCapturedStdout();
    std::string address;
    int port = 0;
    // FindByName returns 1 when it finds the name, and address holds the binding's source IP.
    EXPECT_EQ(table.FindByName("a", address, port), 1);
    EXPECT_EQ(address, "192.168.1.1");
}

struct RoundTripCase {
    const char* name;
    UpdateCall binding;
};

// All six bindings share one table and one file, so the test also checks that these awkward lines
// do not disturb each other.
TEST(RegistryRoundTrip, SavedTableLoadsIdentical) {
    const RoundTripCase cases[] = {
        {"PlainBinding", {"alice", "192.168.1.21", 5062, "192.168.1.21", 5062, "<sip:a@lan>", 60}},
        {"CommaInDisplayName",
         {"anna", "192.168.1.7", 5060, "192.168.1.7", 5060, "\"Smith, Anna\" <sip:anna@lan>", 90}},
        {"SeveralCommasInToValue",
         {"bert", "192.168.1.8", 5060, "192.168.1.8", 5060, "\"B, C, D\" <sip:b@lan>;x=1, 2", 9}},
        {"PercentSigns",
         {"%s", "192.168.1.9", 5060, "%n.lan", 5060, "\"100%\" <sip:%25@lan>", 2147483647}},
        {"AddressesLongerThan31Chars",
         {"carl", "phone-of-carl.second-floor.example.lan", 5060,
          "via-of-carl.second-floor.example.lan", 5070, "<sip:carl@lan>", 3600}},
        {"LongToValue",
         {"dora", "192.168.1.11", 5060, "192.168.1.11", 5060,
          "<sip:" + std::string(2000, 'd') + "@lan>", 30}},
    };
    RegTempDir dir;
    ASSERT_FALSE(dir.path.empty());
    TagRegUsers saved(dir.File(), false);
    for (const RoundTripCase& c : cases) Apply(saved, c.binding);
    ASSERT_EQ(saved.Save(), 0);

    testing::internal::CaptureStdout();
    // Passing true makes the constructor load the file, so no explicit Load call is needed here.
    TagRegUsers loaded(dir.File(), true);
    testing::internal::GetCapturedStdout();
    // An equal count shows that no line was split into an extra user and none was dropped, for
    // example the To value with several commas.
    EXPECT_EQ(loaded.users.size(), std::size(cases));
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto it = loaded.users.find(c.binding.name);
        ASSERT_NE(it, loaded.users.end());
        const TagRegRec& rec = it->second;
        EXPECT_EQ(rec.srcIp, c.binding.srcIp);
        EXPECT_EQ(rec.srcPort, c.binding.srcPort);
        EXPECT_EQ(rec.viaIp, c.binding.viaIp);
        EXPECT_EQ(rec.viaPort, c.binding.viaPort);
        EXPECT_EQ(rec.toAcc, c.binding.toAcc);
        EXPECT_EQ(rec.expires, c.binding.expires);
    }
}

const UpdateCall kAlice{"alice", "192.168.1.21",    5062, "192.168.1.21",
                        5062,    "<sip:alice@lan>", 3600};
const UpdateCall kBob{"bob", "192.168.1.40", 5064, "192.168.1.40", 5064, "<sip:bob@lan>", 60};

// The name, inside the temporary directory, of the entry that is turned into a directory before
// the second Save.
struct SaveFailureCase {
    const char* name;
    std::string blockedPath;  // made a directory so that the replace cannot finish
};

TEST(RegistrySave, FailureKeepsFileAndNextSaveWritesAll) {
    const SaveFailureCase cases[] = {
        {"TargetIsDirectory", "RegUsers.txt"},
        // The replace writes its temporary file beside the target under this name.
        {"TemporaryFileCannotBeCreated", "RegUsers.txt.tmp"},
    };
    for (const SaveFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        RegTempDir dir;
        ASSERT_FALSE(dir.path.empty());
        TagRegUsers table(dir.File(), false);
        Apply(table, kAlice);
        ASSERT_EQ(table.Save(), 0);
        const std::string before = ReadBytes(dir.File());

        Apply(table, kBob);
        const std::string blocked = dir.File(c.blockedPath);
        // To put a directory at the target's own path, the file written by the first Save has to
        // be removed first.
        if (c.blockedPath == "RegUsers.txt") ::unlink(blocked.c_str());
        ASSERT_EQ(::mkdir(blocked.c_str(), 0755), 0);
        // A blocked replace makes Save return -1.
        EXPECT_EQ(table.Save(), -1);
        // In the target case the old file was deleted above, so only the temporary-file case can
        // show that a failed Save leaves the existing file intact.
        if (c.blockedPath != "RegUsers.txt") {
            EXPECT_EQ(ReadBytes(dir.File()), before);
        }
        // Removing the directory lets the next Save succeed, with no further Update in between.
        ASSERT_EQ(::rmdir(blocked.c_str()), 0);

        // Nothing changed since the failed Save, yet the file must catch up with the table.
        EXPECT_EQ(table.Save(), 0);
        // The file must hold both alice and bob, so the failed Save did not count the table as
        // saved.
        EXPECT_EQ(ReadBytes(dir.File()), WithCrLf(ListingOf(table)));
    }
}

struct UnwritableCase {
    const char* name;
    UpdateCall binding;
};

// A binding whose line would read back differently is kept out of the file, while its neighbours
// are still written and the table in memory keeps it. Among the cases, a comma not followed by a
// blank would lose the character after it when split, and 0x1A would end the file early.
TEST(RegistrySave, BindingThatCannotReadBackIsLeftOutOfTheFileButKept) {
    const UnwritableCase cases[] = {
        {"EndOfFileMarkInNameWouldCutTheFile",
         {"a\x1a", "192.168.1.5", 5060, "192.168.1.5", 5060, "<sip:a\x1a@lan>", 60}},
        {"CommaInNameWouldReadBackAsAnotherUser",
         {"bob,x", "192.168.1.5", 5060, "192.168.1.5", 5060, "<sip:bob,x@lan>", 60}},
        {"EndOfFileMarkInVia", {"carl", "192.168.1.5", 5060, "pc\x1a", 5060, "<sip:carl@lan>", 60}},
        {"EndOfFileMarkInTo", {"carl", "192.168.1.5", 5060, "192.168.1.5", 5060, "<\x1a>", 60}},
        {"CommaWithoutBlankInDisplayName",
         {"carl", "192.168.1.5", 5060, "192.168.1.5", 5060, "\"Smith,Anna\" <sip:2002@x>", 60}},
        {"TrailingCommaInTo", {"carl", "192.168.1.5", 5060, "192.168.1.5", 5060, "<sip:2004@x>,", 60}},
        {"TwoCommasInTo", {"carl", "192.168.1.5", 5060, "192.168.1.5", 5060, "\"a,,b\"", 60}},
        {"LineFeedInTo", {"carl", "192.168.1.5", 5060, "192.168.1.5", 5060, "<a\nb>", 60}},
        {"CarriageReturnInVia", {"carl", "192.168.1.5", 5060, "pc\r", 5060, "<sip:c@lan>", 60}},
        // As the file's first line its first bytes would read as a byte order mark and be lost.
        {"NameBeginningWithAByteOrderMark",
         {"\xEF\xBB\xBF" "a", "192.168.1.5", 5060, "192.168.1.5", 5060, "<sip:a@lan>", 60}},
    };
    for (const UnwritableCase& c : cases) {
        SCOPED_TRACE(c.name);
        RegTempDir dir;
        ASSERT_FALSE(dir.path.empty());
        TagRegUsers table(dir.File(), false);
        // Alice and bob surround the bad binding, so any damage it did to the lines beside it
        // would show in the loaded table.
        Apply(table, kAlice);
        Apply(table, c.binding);
        Apply(table, kBob);
        ASSERT_EQ(table.Save(), 0);

        TagRegUsers loaded(dir.File(), false);
        ASSERT_EQ(loaded.Load(), 0);
        // Exactly two users: the bad binding wrote no line and produced no stray user from a
        // partly written line.
        EXPECT_EQ(loaded.users.size(), 2u);
        EXPECT_EQ(loaded.users.count("alice"), 1u);
        ASSERT_EQ(loaded.users.count("bob"), 1u);
        EXPECT_EQ(loaded.users["bob"].srcIp, kBob.srcIp);
        std::string address;
        int port = 0;
        // The table that saved the file still finds the binding, so leaving it out of the file did
        // not remove it from memory.
        EXPECT_EQ(table.FindByName(c.binding.name, address, port), 1);

        // A second save after the restart writes the same file: nothing was altered for good.
        std::string first = ReadBytes(dir.File());
        // Adding and then removing dave leaves the loaded table with the same bindings it read, so
        // whatever Save does, the file must match what the first table wrote.
        loaded.Update("dave", "192.168.1.6", 5060, "192.168.1.6", 5060, "<sip:dave@lan>", 60);
        loaded.Update("dave", "", 0, "", 0, "", 0);
        ASSERT_EQ(loaded.Save(), 0);
        EXPECT_EQ(ReadBytes(dir.File()), first);
    }
}

// A comma followed by a blank inside the To value is written and reads back whole, unlike the
// comma with no blank after it in the previous test.
TEST(RegistrySave, ToValueWithCommaAndBlankReadsBackWhole) {
    RegTempDir dir;
    TagRegUsers table(dir.File(), false);
    const std::string smith = "\"Smith, Anna\" <sip:2002@x>";
    table.Update("2002", "192.168.1.5", 5060, "192.168.1.5", 5060, smith, 60);
    ASSERT_EQ(table.Save(), 0);
    TagRegUsers loaded(dir.File(), false);
    ASSERT_EQ(loaded.Load(), 0);
    ASSERT_EQ(loaded.users.count("2002"), 1u);
    EXPECT_EQ(loaded.users["2002"].toAcc, smith);
}

// The warning is printed by Update itself, not by a later Save, and it names both the file and the
// user.
TEST(RegistrySave, SaysWhichUserIsKeptInMemoryOnly) {
    RegTempDir dir;
    TagRegUsers table(dir.File(), false);
    testing::internal::CaptureStdout();
    // The trailing comma in the To value would read back as an extra empty field, so this binding
    // cannot be written.
    table.Update("2004", "192.168.1.5", 5060, "192.168.1.5", 5060, "<sip:2004@x>,", 60);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              dir.File() + ": binding of user '2004' kept in memory only: its line would not "
                           "read back as written\n");
}

// A change applied after a first Save, and whether the next Save must replace the file.
struct SaveSkipCase {
    const char* name;
    UpdateCall change;
    bool expectRewrite;
};

// Save replaces the file only when the bytes it would write differ from the file's. The inode
// tells the two apart, because a rewrite by rename gives a new inode. Refreshing bob with the same
// fields or removing an absent name must leave the file alone. A changed expires or To value, a
// new binding or a removal must rewrite it.
TEST(RegistrySave, RewritesOnlyWhenWrittenContentChanged) {
    UpdateCall otherExpires = kBob;
    otherExpires.expires = 61;
    UpdateCall otherTo = kBob;
    otherTo.toAcc = "<sip:bob@lan>;tag=2";
    const SaveSkipCase cases[] = {
        {"RefreshWithSameFields", kBob, false},
        {"RemovingAbsentName", {"carl", "", 0, "", 0, "", 0}, false},
        {"NewBinding",
         {"carl", "192.168.1.50", 5060, "192.168.1.50", 5060, "<sip:c@lan>", 60},
         true},
        {"OtherExpires", otherExpires, true},
        {"OtherToValue", otherTo, true},
        {"RemovedBinding", {"bob", "", 0, "", 0, "", 0}, true},
    };
    for (const SaveSkipCase& c : cases) {
        SCOPED_TRACE(c.name);
        RegTempDir dir;
        ASSERT_FALSE(dir.path.empty());
        TagRegUsers table(dir.File(), false);
        Apply(table, kAlice);
        Apply(table, kBob);
        ASSERT_EQ(table.Save(), 0);
        // The inode of the file the first Save wrote; a nonzero value shows the file exists.
        const ino_t first = InodeOf(dir.File());
        ASSERT_NE(first, 0u);
        // A second Save with nothing changed must keep the same file.
        EXPECT_EQ(table.Save(), 0);
        EXPECT_EQ(InodeOf(dir.File()), first) << "unchanged table rewritten";

        Apply(table, c.change);
        ListingOf(table);  // the console listing after a REGISTER must not count as saved
        EXPECT_EQ(table.Save(), 0);
        EXPECT_EQ(InodeOf(dir.File()) != first, c.expectRewrite);
        // Whether or not the file was rewritten, its bytes must still match the current table.
        EXPECT_EQ(ReadBytes(dir.File()), WithCrLf(ListingOf(table)));
    }
}

struct LoadThenSaveCase {
    const char* name;
    std::string fileBytes;
    bool expectRewrite;
};

// After a load, Save rewrites the file only when the file differs from what Save itself would
// write. A file already in CRLF, name-ordered form, or an empty file, is left alone. LF line ends,
// lines out of order, skipped or expires-0 lines, text after 0x1A and a missing final line end all
// force a rewrite.
TEST(RegistrySave, AfterLoadRewritesOnlyWhenFileDiffers) {
    const std::string a = "a, 192.168.1.1, 5060, 192.168.1.1, 5060, <sip:a@lan>, 60";
    const std::string b = "b, 192.168.1.2, 5062, pc2.lan, 5064, <sip:b@lan>, 120";
    const LoadThenSaveCase cases[] = {
        {"ExactlyAsWritten", a + "\r\n" + b + "\r\n", false},
        {"EmptyFile", "", false},
        {"LfLineEnds", a + "\n" + b + "\n", true},
        {"LinesOutOfOrder", b + "\r\n" + a + "\r\n", true},
        {"SkippedLine", a + "\r\n\r\n" + b + "\r\n", true},
        {"ExpiresZeroLine", a + "\r\n" + b + "\r\nc, 1, 1, 1, 1, <sip:c@lan>, 0\r\n", true},
        {"TextAfterSubstituteByte", a + "\r\n" + b + "\r\n\x1a" + "junk", true},
        {"LastLineWithoutLineEnd", a + "\r\n" + b, true},
    };
    for (const LoadThenSaveCase& c : cases) {
        SCOPED_TRACE(c.name);
        RegTempDir dir;
        ASSERT_FALSE(dir.path.empty());
        ASSERT_TRUE(WriteBytes(dir.File(), c.fileBytes));
        // The inode is taken before the table loads, so any later change means Save replaced the
        // file.
        const ino_t first = InodeOf(dir.File());
        testing::internal::CaptureStdout();
        TagRegUsers table(dir.File(), true);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(table.Save(), 0);
        EXPECT_EQ(InodeOf(dir.File()) != first, c.expectRewrite);
        EXPECT_EQ(ReadBytes(dir.File()), WithCrLf(ListingOf(table)));
    }
}

}  // namespace
