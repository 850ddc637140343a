/*
 * Exercises Common::DebugLog through capture streams that each test registers for itself.
 * CaptureStream collects every WriteData call under its mutex, so a test can check both the text
 * and how many writes produced it. Unstamped removes the leading time stamp before text is
 * compared. The DebugLogTest fixture registers streams through Register and removes each one in
 * TearDown, then expects logging to be disabled again. A test that adds a stream any other way
 * must make sure that stream is gone by the end.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "projects/COMMON/debuglog.h"

namespace {

namespace Log = Common::DebugLog;

// Records exactly the bytes the log hands over and counts the calls. The mutex matters because
// LinesOfThreadsDoNotInterleave makes writes from four threads while the test thread later reads
// the text.
class CaptureStream : public Common::OutputStream {
public:
    void WriteData(const char* data, std::size_t& length) override {
        std::lock_guard<std::mutex> lock(mutex);
        text.append(data, length);
        ++writes;
    }
    // Splits the collected text at each newline. A last line without a newline is still returned,
    // and a trailing newline adds no empty line, so line counts equal the number of entries.
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    std::mutex mutex;
    std::string text;
    // The number of WriteData calls, which LineLayout uses to check how WriteLine splits one line
    // into pieces.
    int writes = 0;
};

// Strips the "[YYYY-MM-DD hh:mm:ss] " stamp, failing when it is not there.
std::string Unstamped(const std::string& line) {
    // The pattern is compiled once and anchored at the start, so a stamp found later in a line
    // does not count.
    static const std::regex stamp(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] )");
    std::smatch match;
    EXPECT_TRUE(std::regex_search(line, match, stamp)) << line;
    // When the stamp is missing the expectation above has already failed; the whole line is
    // returned so the comparison that follows still shows the full text.
    return match.empty() ? line : line.substr(match.length(0));
}

// Registers streams for one test and removes them afterwards, so that tests
// do not see each other's output.
class DebugLogTest : public ::testing::Test {
protected:
    // The fixture keeps its own reference in registered, so TearDown can remove the stream even
    // after the test has dropped its pointer.
    Common::shared_ptr<CaptureStream> Register(unsigned int mask) {
        Common::shared_ptr<CaptureStream> stream(new CaptureStream);
        Log::AddOutputStream(mask, stream);
        registered.push_back(stream);
        return stream;
    }
    void TearDown() override {
        for (auto& stream : registered) {
            Log::RemoveOutputStream(stream);
        }
        // All removals are done at this point, so logging must be off; this also catches a stream
        // that a test left behind.
        EXPECT_FALSE(Log::IsEnabled());
    }
    std::vector<Common::shared_ptr<Common::OutputStream>> registered;
};

TEST_F(DebugLogTest, WithoutStreamsNothingIsFormatted) {
    EXPECT_FALSE(Log::IsEnabled());
    // Formatting this would read through a bad pointer.
    const char* bad = reinterpret_cast<const char*>(std::uintptr_t{1});
    // These calls return normally only if each entry point gives up before touching its arguments
    // while no stream is registered.
    Log::Printf(0x1, "%s", bad);
    Log::PrintfDefault("%s", bad);
    Log::HexDump(0x1, bad, 64);
    Log::WriteLine(0x1, "x", true, true);
}

TEST_F(DebugLogTest, MasksChooseTheStreams) {
    auto reenumeration = Register(Log::Reenumeration);
    auto general = Register(Log::General);
    EXPECT_TRUE(Log::IsEnabled());

    // The expected lines show that the Reenumeration stream also receives the FilterDecisions
    // message, that PrintfDefault reaches only the General stream, and that mask 0 matches no
    // stream.
    Log::Printf(Log::Reenumeration, "pass %d", 1);
    Log::Printf(Log::FilterDecisions, "Operation %s allowed for device %s", "OP", "DEV");
    Log::PrintfDefault("Performing Operation: %s %s", "OPERATION_X", "");
    Log::Printf(0, "reaches nobody");

    const auto lines = reenumeration->Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Unstamped(lines[0]), "pass 1");
    EXPECT_EQ(Unstamped(lines[1]), "Operation OP allowed for device DEV");

    const auto generalLines = general->Lines();
    ASSERT_EQ(generalLines.size(), 1u);
    // The trailing blank left by the empty second argument survives, so formatted text is not
    // trimmed.
    EXPECT_EQ(Unstamped(generalLines[0]), "Performing Operation: OPERATION_X ");
}

TEST_F(DebugLogTest, LineLayout) {
    // With every mask bit set, any category used below reaches this stream.
    auto stream = Register(0xFFFFFFFF);
    Log::WriteLine(0x1, "plain", false, true);
    Log::WriteLine(0x1, "no end", false, false);
    // With the stamp flag false nothing precedes the text, and the last flag alone decides whether
    // the newline is written.
    EXPECT_EQ(stream->text, "plain\nno end");
    EXPECT_EQ(stream->writes, 3); // the text and the line end are separate writes

    stream->text.clear();
    stream->writes = 0;
    Log::WriteLine(0x1, "stamped", true, true);
    EXPECT_EQ(stream->writes, 5); // "[", the stamp, "] ", the text, "\n"
    // The stamp comes first even when the newline is written, and Unstamped checks its form.
    EXPECT_EQ(Unstamped(stream->text), "stamped\n");

    // Text handed to WriteLine is written as it is, never as a format.
    stream->text.clear();
    Log::WriteLine(0x1, "100% %s %n", false, false);
    EXPECT_EQ(stream->text, "100% %s %n");
}

// 5000 'a' characters followed by "tail" are cut to exactly 2047 characters, so none of the tail
// survives. An entry of exactly 2047 characters passes through whole, which fixes the boundary on
// both sides.
TEST_F(DebugLogTest, LongEntriesAreCutAt2047Characters) {
    auto stream = Register(Log::General);
    const std::string longText(5000, 'a');
    Log::PrintfDefault("%s%s", longText.c_str(), "tail");
    const auto lines = stream->Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Unstamped(lines[0]), std::string(2047, 'a'));

    stream->text.clear();
    const std::string exact(2047, 'b');
    Log::PrintfDefault("%s", exact.c_str());
    EXPECT_EQ(Unstamped(stream->Lines().at(0)), exact);
}

// The expected layout is a heading of column numbers and characters, then a rule of dashes. Each
// 16-byte row follows, with the offset in three hex digits, each byte as two hex digits and a
// blank, 48 blanks, and then the characters. 0x00 and 0x7F are shown as '.', while 0x20 stays a
// blank.
TEST_F(DebugLogTest, HexDumpOfTwentyBytes) {
    auto stream = Register(Log::RawDumps);
    unsigned char bytes[20];
    for (int i = 0; i < 16; ++i) {
        bytes[i] = static_cast<unsigned char>('A' + i);
    }
    bytes[16] = 0x00;
    bytes[17] = 0x41;
    bytes[18] = 0x7F;
    bytes[19] = 0x20;
    Log::HexDump(Log::RawDumps, bytes, 20);

    // In a full row, 6 characters of offset, 16 × 3 characters of bytes and these 48 blanks come
    // to 102, which puts the characters at index 102. A short last row is not padded to full
    // width.
    const std::string blanks(48, ' ');
    const std::vector<std::string> golden = {
        "      00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 0123456789ABCDEF",
        "      ----------------------------------------------------------------",
        " 000  41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 " + blanks + "ABCDEFGHIJKLMNOP",
        " 010  00 41 7F 20 " + blanks + ".A. ",
    };
    const auto lines = stream->Lines();
    ASSERT_EQ(lines.size(), golden.size());
    for (std::size_t i = 0; i < golden.size(); ++i) {
        EXPECT_EQ(Unstamped(lines[i]), golden[i]) << "line " << i;
    }
    // The character column of a full row starts in column 103.
    EXPECT_EQ(golden[2].find("ABCDEFGHIJKLMNOP"), 102u);
}

// A zero length and a null pointer each still produce the heading and the rule, two lines each,
// which gives the count of 4.
TEST_F(DebugLogTest, HexDumpOfNothingWritesTheHeading) {
    auto stream = Register(Log::RawDumps);
    Log::HexDump(Log::RawDumps, "x", 0);
    Log::HexDump(Log::RawDumps, nullptr, 16);
    EXPECT_EQ(stream->Lines().size(), 4u);

    // Offsets above 0xFFF keep growing in width.
    stream->text.clear();
    // 0x1001 bytes make 256 full rows and one row of a single byte, so 257 rows follow the two
    // heading lines. That last row's offset is written as the four digits "1000".
    std::vector<unsigned char> big(0x1001, 0x2E);
    Log::HexDump(Log::RawDumps, big.data(), static_cast<int>(big.size()));
    const auto lines = stream->Lines();
    ASSERT_EQ(lines.size(), 2u + 257u);
    EXPECT_EQ(Unstamped(lines.back()), " 1000  2E " + std::string(48, ' ') + ".");
}

// The first removal reports true and the second false for a stream that is no longer registered.
// TearDown's later removal of the same stream also gets false, which it ignores.
TEST_F(DebugLogTest, RemovedStreamsReceiveNothing) {
    auto stream = Register(Log::General);
    Log::PrintfDefault("one");
    EXPECT_TRUE(Log::RemoveOutputStream(stream));
    EXPECT_FALSE(Log::RemoveOutputStream(stream));
    Log::PrintfDefault("two");
    EXPECT_EQ(stream->Lines().size(), 1u);
}

// A stream that gives up on its first write and unregisters itself.
class QuittingStream : public Common::OutputStream {
public:
    // On its first write the stream copies the handle, clears self so later writes do nothing
    // more, and removes itself from inside WriteData. The local copy keeps the stream referenced
    // while the removal runs.
    void WriteData(const char* data, std::size_t& length) override {
        text.append(data, length);
        if (self != nullptr) {
            Common::shared_ptr<Common::OutputStream> me = *self;
            self = nullptr;
            Log::RemoveOutputStream(me);
        }
    }
    // Points at the test's handle, which must outlive every write that still sees self set.
    const Common::shared_ptr<Common::OutputStream>* self = nullptr;
    std::string text;
};

// The quitting stream is added directly rather than through Register, so TearDown never removes
// it; it has to remove itself for TearDown's final check to pass.
TEST_F(DebugLogTest, AStreamMayUnregisterItselfWhileWriting) {
    Common::shared_ptr<QuittingStream> quitting(new QuittingStream);
    Common::shared_ptr<Common::OutputStream> handle(quitting);
    quitting->self = &handle;
    Log::AddOutputStream(Log::General, handle);
    auto after = Register(Log::General);

    Log::PrintfDefault("one");
    Log::PrintfDefault("two");
    // The line that was being written is finished on both streams; the
    // quitting stream gets nothing after it.
    EXPECT_EQ(quitting->text.substr(quitting->text.size() - 4), "one\n");
    ASSERT_EQ(after->Lines().size(), 2u);
    EXPECT_EQ(Unstamped(after->Lines()[0]), "one");
    // The stream removed itself during the first write, so removing it again reports false.
    EXPECT_FALSE(Log::RemoveOutputStream(handle));
}

// Four threads write 200 entries each, 800 in all. Every line must match the whole pattern, so a
// line that mixed pieces of two entries would fail.
TEST_F(DebugLogTest, LinesOfThreadsDoNotInterleave) {
    auto stream = Register(Log::General);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                Log::PrintfDefault("thread %d line %d end", t, i);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // One digit is enough for the thread number because t stays below 4; the line number runs up
    // to 199.
    const std::regex line(R"(thread \d line \d+ end)");
    const auto lines = stream->Lines();
    ASSERT_EQ(lines.size(), 800u);
    for (const auto& l : lines) {
        ASSERT_TRUE(std::regex_match(Unstamped(l), line)) << l;
    }
}

} // namespace
