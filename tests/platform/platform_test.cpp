/*
 * Tests the POSIX side of the platform layer. Three tests run ReplaceFileAtomically in their own
 * TempDir: with a symbolic link planted at the temporary name, with a path whose directories do
 * not exist (to check the errno it reports), and over a file whose permissions must survive the
 * replace. A fourth test checks the numbers ConsoleEventOfSignal gives for the shutdown and reload
 * signals.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/console_events.hpp"
#include "platform/text_file.hpp"
#include "support/temp_dir.hpp"

namespace {

// A link planted at the temporary name is neither followed nor renamed over the file.
TEST(TextFile, AtomicReplaceNeverWritesThroughWhatHoldsTheTemporaryName) {
    TempDir dir;
    dir.write("victim", "precious");
    dir.write("RegUsers.txt", "old");
    // The link at RegUsers.txt.tmp points at victim, so a write through it would leave victim
    // reading "new".
    ASSERT_EQ(::symlink(dir.file("victim").c_str(), dir.file("RegUsers.txt.tmp").c_str()), 0);
    ASSERT_EQ(ReplaceFileAtomically(dir.file("RegUsers.txt"), "new"), 0);
    EXPECT_EQ(dir.read("victim"), "precious");
    EXPECT_EQ(dir.read("RegUsers.txt"), "new");
    struct stat file {};
    // lstat rather than stat, so a link renamed into place would show as a link and fail S_ISREG.
    ASSERT_EQ(::lstat(dir.file("RegUsers.txt").c_str(), &file), 0);
    EXPECT_TRUE(S_ISREG(file.st_mode));
}

TEST(TextFile, AtomicReplaceGivesTheErrnoOfItsFailure) {
    TempDir dir;
    int error = 0;
    // The parent directories are missing, so the failure happens before any rename and error is
    // ENOENT.
    EXPECT_EQ(ReplaceFileAtomically(dir.file("no/such/dir/file"), "x", &error), -1);
    EXPECT_EQ(error, ENOENT);
}

TEST(TextFile, AtomicReplaceKeepsThePermissionsOfTheOldFile) {
    TempDir dir;
    dir.write("RegUsers.txt", "old");
    // The replacement must carry 0600 over from the old file rather than take the mode a new file
    // gets.
    ASSERT_EQ(::chmod(dir.file("RegUsers.txt").c_str(), 0600), 0);
    ASSERT_EQ(ReplaceFileAtomically(dir.file("RegUsers.txt"), "new"), 0);
    struct stat after {};
    ASSERT_EQ(::stat(dir.file("RegUsers.txt").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0600u);
}

TEST(ConsoleEvents, SignalsMapToConsoleEventTypes) {
    EXPECT_EQ(ConsoleEventOfSignal(SIGINT), 0);
    EXPECT_EQ(ConsoleEventOfSignal(SIGQUIT), 1);
    EXPECT_EQ(ConsoleEventOfSignal(SIGHUP), 2);
    EXPECT_EQ(ConsoleEventOfSignal(SIGTERM), 6);
    // A signal with no console event gives -1.
    EXPECT_EQ(ConsoleEventOfSignal(SIGUSR1), -1);
}

}  // namespace
