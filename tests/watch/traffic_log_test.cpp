#include "watch/traffic_log.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "support/temp_dir.hpp"

namespace {

TEST(TrafficLog, LineFormatPadsFieldsButNotMilliseconds) {
    struct {
        int ms;
        const char* expected;
    } cases[] = {
        {5, "2026-03-07 09:07:03.5: Start...\r\n"},
        {70, "2026-03-07 09:07:03.70: Start...\r\n"},
        {500, "2026-03-07 09:07:03.500: Start...\r\n"},
        {0, "2026-03-07 09:07:03.0: Start...\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatLogLine(2026, 3, 7, 9, 7, 3, c.ms, "Start..."), c.expected);
    }
}

TEST(TrafficLog, WritesLinesAndRawDataAppendingToEarlierContent) {
    TempDir dir;
    dir.write("sip_log.txt", "earlier\r\n");
    ASSERT_TRUE(LogOpen(dir.file("sip_log.txt")));
    LogLine("100% %s %d");
    LogData("quit", 4);
    LogData(std::string("a\0b", 3).data(), 3);
    LogLine("Close.");
    LogClose();
    std::string log = dir.read("sip_log.txt");
    std::regex shape(
        "earlier\r\n"
        "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{1,3}: 100% %s %d\r\n"
        "quita"
        ".b"  // the zero byte
        "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{1,3}: Close\\.\r\n");
    EXPECT_TRUE(std::regex_match(log, shape)) << log;
    EXPECT_EQ(log[log.find("quita") + 5], '\0');
}

TEST(TrafficLog, WithoutAnOpenLogNothingIsWritten) {
    TempDir dir;
    LogClose();
    LogLine("lost");
    LogData("lost", 4);
    // A directory in the log file's place cannot be opened as a file.
    dir.write("x", "");
    EXPECT_FALSE(LogOpen(dir.path()));
    LogLine("still nothing");
    LogClose();
    EXPECT_EQ(dir.read("x"), "");
}

// A burst larger than one write reaches the file in writes that each end at the end of an entry:
// a log emptied between two of them (copytruncate) starts with a whole entry.
TEST(TrafficLog, WritesEndOnlyAtTheEndOfAnEntry) {
    TempDir dir;
    ASSERT_TRUE(LogOpen(dir.file("sip_log.txt")));
    const std::string datagram(40 * 1024, 'd');
    LogLine("recv from '127.0.0.20:5062', len=40960, method=INVITE");
    LogData(datagram.data(), static_cast<int>(datagram.size()));
    EXPECT_EQ(dir.read("sip_log.txt"), "") << "nothing written before the end of the burst";
    LogLine("sned to '127.0.0.21:5060', len=40960");
    EXPECT_EQ(dir.read("sip_log.txt"), "");
    LogData(datagram.data(), static_cast<int>(datagram.size()));  // does not fit with the first
    const std::string afterThree = dir.read("sip_log.txt");
    EXPECT_TRUE(afterThree.ends_with("len=40960\r\n")) << afterThree.size();
    const std::string huge(100 * 1024, 'h');  // an entry larger than a write stays whole too
    LogData(huge.data(), static_cast<int>(huge.size()));
    EXPECT_TRUE(dir.read("sip_log.txt").ends_with(datagram));
    LogClose();
    EXPECT_TRUE(dir.read("sip_log.txt").ends_with(datagram + huge));
}

}  // namespace
