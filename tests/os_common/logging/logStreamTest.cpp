#include "os_common/file/fileHandler.h"
#include "os_common/file/fileUtils.h"
#include "os_common/logging/fileLogStream.h"
#include "os_common/logging/functionLogStream.h"
#include "os_common/logging/logStreamBase.h"
#include "os_dep_windows/synchronization/commonMutex.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// The time stamp of a line, replaced by a marker so that texts can be compared.
std::string stamped(const std::string& text) {
    static const std::regex stamp(R"(\[ [A-Z][a-z]{2} \d{1,2} \d{2}:\d{2}:\d{2} \] )");
    return std::regex_replace(text, stamp, "<S>");
}

TEST(LogStreamFormat, LineEndsBecomeCarriageReturnLineFeed) {
    LogStreamBase stream;
    EXPECT_EQ(6, stream.output("a\r\nb\nc"));
    EXPECT_EQ("a\r\nb\r\nc", stream.getBuffer());
    EXPECT_EQ(0, stream.output(""));
    EXPECT_EQ("a\r\nb\r\nc", stream.getBuffer());
}

TEST(LogStreamFormat, TimeStampsStartEveryLineOfTheLog) {
    LogStreamBase stream;
    stream.timeStamps = true;
    stream.output("abc\ndef");
    EXPECT_EQ("<S>abc\r\n<S>def", stamped(stream.getBuffer()));
    // Continues the line "def": no stamp of its own.
    stream.output("ghi\n");
    EXPECT_EQ("<S>abc\r\n<S>defghi\r\n", stamped(stream.getBuffer()));
    stream.output("one\ntwo\n");
    EXPECT_EQ("<S>abc\r\n<S>defghi\r\n<S>one\r\n<S>two\r\n", stamped(stream.getBuffer()));
}

TEST(LogStreamFormat, ALoneLineFeedIsStampedOnlyAtTheStartOfALine) {
    LogStreamBase stream;
    stream.timeStamps = true;
    stream.output("\n");
    EXPECT_EQ("<S>\r\n", stamped(stream.getBuffer()));
    stream.output("x");
    stream.output("\n");
    EXPECT_EQ("<S>\r\n<S>x\r\n", stamped(stream.getBuffer()));
}

TEST(LogStreamWrite, StopsAtAZeroByteAndRefusesNull) {
    LogStreamBase stream;
    const char data[] = {'a', 'b', '\0', 'c'};
    EXPECT_EQ(2, stream.write(static_cast<const void*>(data), std::uint64_t{4}));
    EXPECT_EQ("ab", stream.getBuffer());
    EXPECT_EQ(-1, stream.write(static_cast<const char*>(nullptr)));
    EXPECT_EQ(-1, stream.write(static_cast<const void*>(nullptr), std::uint64_t{3}));
}

TEST(LogStreamWrite, LongFormattedLinesArriveWhole) {
    LogStreamBase stream;
    const std::string longText(5000, 'x');
    stream.printf("%s|%d\n", longText.c_str(), 7);
    EXPECT_EQ(longText + "|7\r\n", stream.getBuffer());
}

TEST(OutputLogStream, PassesTextUnchangedAndReportsAFailedStream) {
    std::ostringstream target;
    OutputLogStream stream(&target);
    stream.printf("line %d\n", 1);
    EXPECT_EQ("line 1\n", target.str());
    EXPECT_EQ("", stream.getBuffer());
    target.setstate(std::ios::badbit);
    try {
        stream.write("more");
        FAIL();
    } catch (const OutputLogStream::FailedWriteException& e) {
        EXPECT_STREQ("Failed to write data to terminal stream", e.what());
    }
}

std::u16string received;
void receive(const char16_t* text) {
    received += text;
}

TEST(FunctionLogStream, HandsEveryTextToTheCallbackInWideCharacters) {
    FunctionLogStream<CommonMutex> stream;
    received.clear();
    stream.printf("kept only\n");
    EXPECT_EQ(u"", received);
    stream.setFunction(&receive);
    stream.printf("to %s\n", "framework");
    EXPECT_EQ(u"to framework\r\n", received);
    stream.setFunction(nullptr);
    stream.printf("again\n");
    EXPECT_EQ(u"to framework\r\n", received);
    EXPECT_EQ("kept only\r\nto framework\r\nagain\r\n", stream.getBuffer());
}

// A log file whose writes fail as the test asks, while the file stays on
// disk: the case in which a rewrite must not repeat what the file holds.
class FlakyFile : public FileManager::FileHandler {
public:
    FlakyFile(const char* path, std::int32_t mode) : FileHandler(path, mode) {}
    std::int64_t write(const void* data, std::uint64_t length) override {
        if (failures > 0) {
            --failures;
            // Half of the text reaches the file, then the write fails.
            return FileHandler::write(data, length / 2);
        }
        return FileHandler::write(data, length);
    }
    using FileHandler::write;
    static int failures;
};
int FlakyFile::failures = 0;

class FileLogStreamTest : public testing::Test {
protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        folder = fs::path(testing::TempDir()) / (std::string("cp-log-") + info->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
        logPath = (folder / "CP012345_2024_03_05_09_07_03.log").string();
        FlakyFile::failures = 0;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    std::string fileText() {
        std::ifstream in(logPath, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::path folder;
    std::string logPath;
};

using FileStream = FileLogStream<FileManager::FileHandler, CommonMutex>;

TEST_F(FileLogStreamTest, KeepsTextUntilAFileIsSetThenAppends) {
    std::ofstream(logPath, std::ios::binary) << "earlier run\r\n";
    FileStream stream;
    stream.printf("before %d\n", 1);
    EXPECT_EQ("earlier run\r\n", fileText());
    EXPECT_EQ("", stream.getFilePath());
    stream.setFile(logPath.c_str(), false);
    EXPECT_EQ(logPath, stream.getFilePath());
    stream.printf("after\n");
    EXPECT_EQ("earlier run\r\nafter\r\n", fileText());
    EXPECT_EQ("before 1\r\nafter\r\n", stream.getBuffer());
    // Truncate starts the file anew.
    stream.setFile(logPath.c_str(), true);
    stream.printf("fresh\n");
    EXPECT_EQ("fresh\r\n", fileText());
}

// The component object opens the log late and copies what was logged before
// into it; the copy is not kept again, so a later rewrite has each line once.
TEST_F(FileLogStreamTest, TheCopyOfEarlierTextIsKeptOnce) {
    FileStream stream;
    stream.timeStamps = true;
    stream.printf("first\n");
    stream.printf("second, unfinished");
    stream.setFile(logPath.c_str(), false);
    stream.writeBufferToFile();
    stream.printf("third\n");
    EXPECT_EQ("<S>first\r\n<S>second, unfinished\r\n<S>third\r\n", stamped(fileText()));
    EXPECT_EQ(fileText(), stream.getBuffer());
    FlakyFile::failures = 0;
}

TEST_F(FileLogStreamTest, AFileDeletedMidRunIsWrittenAnewWithEveryLineOnce) {
    FileStream stream;
    stream.timeStamps = true;
    stream.setFile(logPath.c_str(), false);
    for (int i = 1; i <= 3; ++i) {
        stream.printf("line %d\n", i);
    }
    const bool deleted = FileManager::deleteFile(logPath);
#ifdef _WIN32
    // Windows does not delete a file that is open (the stream holds it), so
    // the log cannot be lost this way there; RewriteAfterAFailedWrite covers
    // the rewrite in both builds.
    EXPECT_FALSE(deleted);
#else
    ASSERT_TRUE(deleted);
    EXPECT_FALSE(FileManager::fileExists(logPath));
#endif
    stream.printf("line 4\n");
    EXPECT_EQ("<S>line 1\r\n<S>line 2\r\n<S>line 3\r\n<S>line 4\r\n", stamped(fileText()));
    EXPECT_EQ(fileText(), stream.getBuffer());
}

TEST_F(FileLogStreamTest, RewriteAfterAFailedWriteHoldsEachLineOnce) {
    FileLogStream<FlakyFile, CommonMutex> stream;
    stream.setFile(logPath.c_str(), false);
    stream.printf("one\n");
    stream.printf("two\n");
    FlakyFile::failures = 1;
    stream.printf("three\n");
    EXPECT_EQ("one\r\ntwo\r\nthree\r\n", fileText());
    stream.printf("four\n");
    EXPECT_EQ("one\r\ntwo\r\nthree\r\nfour\r\n", fileText());
}

TEST_F(FileLogStreamTest, AFailedRewriteThrowsAndKeepsTheText) {
    FileLogStream<FlakyFile, CommonMutex> stream;
    stream.setFile(logPath.c_str(), false);
    FlakyFile::failures = 2;
    try {
        stream.printf("lost?\n");
        FAIL();
    } catch (const LogStreamBase::FailedWriteException& e) {
        EXPECT_STREQ("Failed to write to stream\n\tFile no longer exists or is not writable",
                     e.what());
    }
    EXPECT_EQ("lost?\r\n", stream.getBuffer());
    // The file is behind the kept text: the next write rewrites everything.
    stream.printf("next\n");
    EXPECT_EQ("lost?\r\nnext\r\n", fileText());
}

#ifndef _WIN32 // native only: Windows has no always-full device like /dev/full
// A log on a full volume: the write and the rewrite both fail, which the
// caller hears about instead of losing the lines without trace.
TEST_F(FileLogStreamTest, AFullVolumeRaisesAndKeepsTheText) {
    FileStream stream;
    stream.setFile("/dev/full", false);
    EXPECT_THROW(stream.printf("lost?\n"), LogStreamBase::FailedWriteException);
    EXPECT_EQ("lost?\r\n", stream.getBuffer());
}
#endif

TEST_F(FileLogStreamTest, AFileThatCannotBeOpenedNamesThePath) {
    FileStream stream;
    const std::string missing = (folder / "no-such-folder" / "x.log").string();
    try {
        stream.setFile(missing.c_str(), false);
        FAIL();
    } catch (const FileStream::FailedSetFileException& e) {
        EXPECT_EQ("Failed to open stream\n\tstream at <" + missing + "> (" +
                      std::to_string(missing.size()) + ")",
                  std::string(e.what()));
    }
    // Without a file the stream keeps the text only.
    stream.setFile("", false);
    EXPECT_EQ(5, stream.printf("kept\n"));
    EXPECT_EQ("kept\r\n", stream.getBuffer());
}

} // namespace
