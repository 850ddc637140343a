/*
 * Checks that a missing program is reported without side effects and, on Windows, that a launched
 * child's output comes back through the pipe, cut at the given byte limit, together with its exit
 * status.
 */
#include "platform/ChildProcess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

TEST(ChildProcess, AMissingProgramIsNotFoundAndNotStarted) {
    EXPECT_EQ(u"", platform::findProgram(u"no-such-tool-4711.exe"));
    EXPECT_EQ(u"", platform::findProgram(u""));
    std::string output = "old";
    std::uint32_t status = 9;
    // Output and status start with leftover values so the checks show that a failed run resets
    // both.
    EXPECT_FALSE(platform::runProgram(u"C:\\no\\such\\tool-4711.exe", {u"a"}, output, status, 64));
    EXPECT_EQ("", output);
    EXPECT_EQ(0u, status);
}

#ifdef _WIN32
// The test program runs itself as the child: its output arrives through the
// pipe, cut at the limit, with its exit status.
TEST(ChildProcess, RunsAProgramAndReadsItsOutput) {
    wchar_t self[MAX_PATH] = {};
    ASSERT_NE(0u, GetModuleFileNameW(nullptr, self, MAX_PATH));
    // The cast relies on wchar_t being 16 bits wide on Windows.
    const std::u16string path(reinterpret_cast<const char16_t*>(self));
    std::string output;
    std::uint32_t status = 9;
    ASSERT_TRUE(platform::runProgram(
        path, {u"--gtest_list_tests", u"--gtest_filter=ChildProcess.*"}, output, status, 1 << 20));
    EXPECT_EQ(0u, status);
    EXPECT_NE(std::string::npos, output.find("RunsAProgramAndReadsItsOutput")) << output;
    ASSERT_TRUE(platform::runProgram(path, {u"--gtest_list_tests"}, output, status, 5));
    EXPECT_EQ(5u, output.size());
}
#endif
