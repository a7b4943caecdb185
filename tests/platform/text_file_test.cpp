// Decimal conversion and text-mode files: the portable part of the platform layer, tested on
// every host.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/decimal.hpp"
#include "platform/text_file.hpp"
#include "support/temp_dir.hpp"

namespace {

TEST(ParseDecimal, ReadsLeadingNumberAndClamps) {
    struct {
        const char* text;
        // Values past the int32 range clamp to its limits instead of wrapping, so "2147483648"
        // gives 2147483647. A sign must be followed directly by a digit, so "- 5" and "+-5" give
        // 0. Leading blanks, a line feed among them, are skipped. The limit is written -2147483647
        // - 1 because 2147483648 does not fit in an int.
        std::int32_t value;
    } cases[] = {
        {"", 0},
        {"abc", 0},
        {"3600", 3600},
        {"  \t42", 42},
        {"+5060", 5060},
        {"-5", -5},
        {"50x60", 50},
        {"- 5", 0},
        {"+-5", 0},
        {"0003", 3},
        {"2147483647", 2147483647},
        {"2147483648", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"-2147483649", -2147483647 - 1},
        {"99999999999999999999999999", 2147483647},
        {"\n7", 7},
        {"7 8", 7},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseDecimal(c.text), c.value) << "[" << c.text << "]";
}

TEST(TextFile, ReadingDropsCarriageReturnsAndStopsAtSubstitute) {
    TempDir dir;
    // The literal is split so the hex escape does not take the 'a' of "after" as another hex
    // digit.
    dir.write("f.txt", std::string("a\r\nb\rc\n\x1a"
                                   "after",
                                   12));
    std::string content;
    ASSERT_EQ(ReadTextFile(dir.file("f.txt"), content), 0);
    // Every carriage return is dropped, not just those before a line feed, so "b\rc" becomes "bc";
    // nothing after the substitute byte is kept.
    EXPECT_EQ(content, "a\nbc\n");
    EXPECT_EQ(ReadTextFile(dir.file("missing.txt"), content), -1);
}

TEST(TextFile, WritingTurnsEachLineFeedIntoCrLf) {
    EXPECT_EQ(ToTextModeBytes("a\nb\n\n"), "a\r\nb\r\n\r\n");
    EXPECT_EQ(ToTextModeBytes(""), "");
}

TEST(TextFile, AtomicReplaceKeepsOldContentWhenItFails) {
    TempDir dir;
    dir.write("RegUsers.txt", "old");
    ASSERT_EQ(ReplaceFileAtomically(dir.file("RegUsers.txt"), "new"), 0);
    EXPECT_EQ(dir.read("RegUsers.txt"), "new");
    // A successful replace leaves no temporary file behind.
    EXPECT_FALSE(dir.exists("RegUsers.txt.tmp"));
    // A directory where the file should be makes the rename fail.
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("blocked")));
    EXPECT_EQ(ReplaceFileAtomically(dir.file("blocked"), "x"), -1);
    // The temporary written before the failed rename is removed too.
    EXPECT_FALSE(dir.exists("blocked.tmp"));
    EXPECT_EQ(ReplaceFileAtomically(dir.file("no/such/dir/file"), "x"), -1);
}

// A temporary file left by a crash does not stop the next save.
TEST(TextFile, AtomicReplaceTakesThePlaceOfALeftOverTemporaryFile) {
    TempDir dir;
    dir.write("RegUsers.txt", "old");
    // The leftover is longer than the new content, so a reused file that was not truncated would
    // show its trailing bytes.
    dir.write("RegUsers.txt.tmp", "left by a crash, longer than the new content");
    ASSERT_EQ(ReplaceFileAtomically(dir.file("RegUsers.txt"), "newer"), 0);
    EXPECT_EQ(dir.read("RegUsers.txt"), "newer");
    EXPECT_FALSE(dir.exists("RegUsers.txt.tmp"));
}

}  // namespace
