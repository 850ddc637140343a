#include "platform/CommandLineArgs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Arguments = std::vector<std::u16string>;

struct Case {
    std::u16string commandLine;
    Arguments arguments;
};

} // namespace

TEST(CommandLine, SplitByTheWindowsRules) {
    const std::vector<Case> cases = {
        {u"", {}},
        {u"prog", {u"prog"}},
        {u"prog a  b\tc   ", {u"prog", u"a", u"b", u"c"}},
        {u"\"C:\\Program Files\\host.exe\" /d", {u"C:\\Program Files\\host.exe", u"/d"}},
        // The program name knows no escapes.
        {u"C:\\dir\\host.exe\\ x", {u"C:\\dir\\host.exe\\", u"x"}},
        {u"\"C:\\dir\\\"x", {u"C:\\dir\\", u"x"}},
        {u"prog \"a b\" c", {u"prog", u"a b", u"c"}},
        {u"prog a\"b c\"d", {u"prog", u"ab cd"}},
        {u"prog \"\"", {u"prog", u""}},
        // Backslashes are plain unless a quote follows them.
        {u"prog a\\\\b \\\\server\\share", {u"prog", u"a\\\\b", u"\\\\server\\share"}},
        {u"prog a\\\"b", {u"prog", u"a\"b"}},
        {u"prog a\\\\\"b c\"", {u"prog", u"a\\b c"}},
        {u"prog a\\\\\\\"b", {u"prog", u"a\\\"b"}},
        {u"prog \"a\"\"b\" c", {u"prog", u"a\"b", u"c"}},
        {u"prog \"unterminated arg", {u"prog", u"unterminated arg"}},
        {u"prog /d \"C:\\out dir\\disc.xml\"", {u"prog", u"/d", u"C:\\out dir\\disc.xml"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.arguments, platform::splitCommandLine(c.commandLine))
            << std::string(c.commandLine.begin(), c.commandLine.end());
    }
}

// The system's own splitting agrees on the plain cases (on Windows it is the
// system's; on the simulated machine the rules above).
TEST(CommandLine, SystemSplitting) {
    const std::vector<Case> cases = {
        {u"host.exe /d disc.xml", {u"host.exe", u"/d", u"disc.xml"}},
        {u"\"C:\\a b\\host.exe\" \"x y\" a\\\"b", {u"C:\\a b\\host.exe", u"x y", u"a\"b"}},
    };
    for (const Case& c : cases) {
        Arguments arguments;
        ASSERT_TRUE(platform::CommandLineToArgvW(c.commandLine, arguments));
        EXPECT_EQ(c.arguments, arguments);
    }
}
