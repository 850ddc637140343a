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

// The split of each line by the system's rules, in both builds.
std::vector<Case> splitCases() {
    return {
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
        // Two quotes inside a quoted part give one quote and end the part;
        // outside, two give nothing and three give one quote.
        {u"prog \"a\"\"b\" c", {u"prog", u"a\"b c"}},
        {u"prog \"a\"\"b c\"", {u"prog", u"a\"b", u"c"}},
        {u"prog \"a\"\"\"b c\"", {u"prog", u"a\"b c"}},
        {u"prog a\"\"b c", {u"prog", u"ab", u"c"}},
        {u"prog a\"\"\"b c", {u"prog", u"a\"b", u"c"}},
        {u"prog \"\"\"a b\"\"\"", {u"prog", u"\"a", u"b\""}},
        {u"prog \"\"\"\" x", {u"prog", u"\" x"}},
        {u"prog \"a\\\"\"\"b c\"", {u"prog", u"a\"\"b", u"c"}},
        {u"prog \"unterminated arg", {u"prog", u"unterminated arg"}},
        {u"prog /d \"C:\\out dir\\disc.xml\"", {u"prog", u"/d", u"C:\\out dir\\disc.xml"}},
    };
}

} // namespace

TEST(CommandLine, SplitByTheWindowsRules) {
    for (const Case& c : splitCases()) {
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

namespace {

// Arguments with quotes, trailing backslashes, tabs or nothing at all.
std::vector<Arguments> joinCases() {
    return {
        {u"prog"},
        {u"C:\\Program Files\\host.exe", u"/d", u"C:\\out dir\\disc.xml"},
        {u"prog", u""},
        {u"prog", u"", u"x", u""},
        {u"prog", u"a\"b", u"\"", u"\"\""},
        {u"prog", u"C:\\dir\\", u"C:\\dir with blank\\", u"\\\\"},
        {u"prog", u"a\\\"b", u"a\\\\\"b c", u"\\\"quoted\\\""},
        {u"prog", u"tab\there", u"a b\\", u"\\\\server\\share"},
        {u"C:\\dir\\host.exe\\", u"x"},
        {u""},
    };
}

} // namespace

// Joining and splitting again gives back every argument.
TEST(CommandLine, JoinedArgumentsSplitBackUnchanged) {
    for (const Arguments& arguments : joinCases()) {
        const std::u16string line = platform::joinCommandLine(arguments);
        EXPECT_EQ(arguments, platform::splitCommandLine(line))
            << std::string(line.begin(), line.end());
    }
}

TEST(CommandLine, JoinQuotesOnlyWhatNeedsIt) {
    EXPECT_EQ(u"prog /d disc.xml", platform::joinCommandLine({u"prog", u"/d", u"disc.xml"}));
    // A trailing backslash matters only before the closing quote.
    EXPECT_EQ(u"\"a b\\host.exe\" \"x y\\\\\" x\\ \"q\\\"\" \\\\srv",
              platform::joinCommandLine({u"a b\\host.exe", u"x y\\", u"x\\", u"q\"", u"\\\\srv"}));
}

#ifdef _WIN32
// The simulated machine's split is the system's: the same arguments as the
// real call for every line of the table, and for every joined line.
TEST(CommandLine, SplitMatchesTheSystemCall) {
    for (const Case& c : splitCases()) {
        if (c.commandLine.empty()) {
            continue; // the system gives the program's own path
        }
        Arguments system;
        ASSERT_TRUE(platform::CommandLineToArgvW(c.commandLine, system));
        EXPECT_EQ(system, platform::splitCommandLine(c.commandLine))
            << std::string(c.commandLine.begin(), c.commandLine.end());
    }
    for (const Arguments& arguments : joinCases()) {
        const std::u16string line = platform::joinCommandLine(arguments);
        Arguments system;
        ASSERT_TRUE(platform::CommandLineToArgvW(line, system));
        EXPECT_EQ(arguments, system) << std::string(line.begin(), line.end());
    }
}
#else // native only: the simulated host reads its arguments from /proc/self/cmdline
#include "platform/CommandLine.h"

#include <fstream>
#include <iterator>

// Without a command line in the machine file, the simulated host's command
// line is the test process's own arguments, which split back unchanged.
TEST(CommandLine, SimulatedHostLineIsTheProcessArguments) {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Arguments expected;
    std::size_t pos = 0;
    while (pos < all.size()) {
        std::size_t end = all.find('\0', pos);
        if (end == std::string::npos) {
            end = all.size();
        }
        const std::string argument = all.substr(pos, end - pos);
        expected.emplace_back(argument.begin(), argument.end()); // the test's arguments are ASCII
        pos = end + 1;
    }
    EXPECT_EQ(expected, platform::splitCommandLine(platform::getCommandLine()));
}
#endif
