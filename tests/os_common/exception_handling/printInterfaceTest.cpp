/*
 * Tests drive PrintInterface through two sinks that override only write(const char*): one records
 * every text it receives and one always throws. Each test calls the base's sized write, printf,
 * vprintf or operator<< and checks the return value and the texts that reached the override. These
 * cover null, negative, zero and empty input, and lengths on both sides of the buffer sizes. The
 * free formatToBuffer is called through a variadic wrapper, because it takes a va_list.
 * PrintableInterface's 16-bit text and IOBase's null-buffer exception are checked at the end.
 */
#include "os_common/exception_handling/printInterface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Records every text that reaches write(text).
class RecordingSink : public PrintInterface {
public:
    using PrintInterface::write;
    // Keeps a copy of each text and returns its byte count, so the tests can compare printf's
    // result with the text length.
    std::int32_t write(const char* text) override {
        writes.emplace_back(text);
        return static_cast<std::int32_t>(std::strlen(text));
    }
    std::vector<std::string> writes;
};

class ThrowingSink : public PrintInterface {
public:
    using PrintInterface::write;
    // Throws on every call, so the tests can see whether printf lets an exception from write pass
    // out, both before and after its buffer grows.
    std::int32_t write(const char*) override { throw std::runtime_error("sink failed"); }
};

// Turns the variadic arguments into a va_list for formatToBuffer; va_end must follow the call in
// the same frame.
int callFormatToBuffer(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = formatToBuffer(buffer, size, format, args);
    va_end(args);
    return result;
}

// Builds a va_list so vprintf can be tested directly, including with a null or empty format.
std::int32_t callVprintf(PrintInterface& sink, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::int32_t result = sink.vprintf(format, args);
    va_end(args);
    return result;
}

} // namespace

// Only the first count bytes are passed on ("abc" from "abcdef"). A null pointer or negative count
// returns 0 and never reaches write, but a zero count still writes an empty text, which is
// writes[1].
TEST(PrintInterfaceTest, WriteDataCopiesBytesAndRejectsNullOrNegative) {
    RecordingSink sink;
    EXPECT_EQ(sink.write("abcdef", 3), 3);
    EXPECT_EQ(sink.write(nullptr, 3), 0);
    EXPECT_EQ(sink.write("abc", -1), 0);
    EXPECT_EQ(sink.write("abc", 0), 0);
    ASSERT_EQ(sink.writes.size(), 2u);
    EXPECT_EQ(sink.writes[0], "abc");
    EXPECT_EQ(sink.writes[1], "");
}

// Texts around the size of the first buffer must reach write whole, whether
// they fit it or need the doubled one.
TEST(PrintInterfaceTest, PrintfGrowsBufferAroundFirstBufferSize) {
    // The lengths sit on both sides of 1024 and 2048, and 5000 needs more growth still; each text
    // must arrive as exactly one write.
    for (const size_t length : {1022u, 1023u, 1024u, 1025u, 2047u, 2048u, 5000u}) {
        SCOPED_TRACE(length);
        RecordingSink sink;
        const std::string text(length, 'x');
        EXPECT_EQ(sink.printf("%s", text.c_str()), static_cast<std::int32_t>(length));
        ASSERT_EQ(sink.writes.size(), 1u);
        EXPECT_EQ(sink.writes[0], text);
    }
}

TEST(PrintInterfaceTest, PrintfFormatsArgumentsAgainAfterGrowing) {
    RecordingSink sink;
    const std::string filler(1020, '-');
    // The result is 1020 + 11 = 1031 bytes ("|123456|end"), past the first buffer, so all three
    // arguments must be formatted again in the larger attempt.
    EXPECT_EQ(sink.printf("%s|%d|%s", filler.c_str(), 123456, "end"), 1020 + 11);
    ASSERT_EQ(sink.writes.size(), 1u);
    EXPECT_EQ(sink.writes[0], filler + "|123456|end");
}

TEST(PrintInterfaceTest, NullAndEmptyFormats) {
    RecordingSink sink;
    EXPECT_EQ(sink.printf(nullptr), -1);
    EXPECT_TRUE(sink.writes.empty());

    EXPECT_EQ(callVprintf(sink, nullptr), -1);
    EXPECT_TRUE(sink.writes.empty());

    // An empty format still writes, with length 0.
    EXPECT_EQ(sink.printf("%s", ""), 0);
    EXPECT_EQ(callVprintf(sink, ""), 0);
    ASSERT_EQ(sink.writes.size(), 2u);
    EXPECT_EQ(sink.writes[1], "");
}

TEST(PrintInterfaceTest, ExceptionFromWriteIsPassedOnForShortAndLongTexts) {
    ThrowingSink sink;
    EXPECT_THROW(sink.printf("%s", "short"), std::runtime_error);
    const std::string text(3000, 'y');
    EXPECT_THROW(sink.printf("%s", text.c_str()), std::runtime_error);
}

TEST(PrintInterfaceTest, InsertionWritesStringAndChains) {
    RecordingSink sink;
    sink << std::string("one") << std::string("two");
    ASSERT_EQ(sink.writes.size(), 2u);
    EXPECT_EQ(sink.writes[0], "one");
    EXPECT_EQ(sink.writes[1], "two");
}

TEST(FormatToBufferTest, Results) {
    char buffer[8];
    // The count excludes the terminator: "42-ab" returns 5. "12345678" needs 9 bytes with its
    // terminator, so it returns -1.
    EXPECT_EQ(callFormatToBuffer(buffer, sizeof buffer, "%d-%s", 42, "ab"), 5);
    EXPECT_STREQ(buffer, "42-ab");
    // Seven characters fit a buffer of eight; eight do not.
    EXPECT_EQ(callFormatToBuffer(buffer, sizeof buffer, "%s", "1234567"), 7);
    EXPECT_STREQ(buffer, "1234567");
    EXPECT_EQ(callFormatToBuffer(buffer, sizeof buffer, "%s", "12345678"), -1);

    EXPECT_EQ(callFormatToBuffer(buffer, sizeof buffer, nullptr), -1);
    // A size of 0 returns 0 even with a null buffer, while a null buffer with size 8 returns -1.
    EXPECT_EQ(callFormatToBuffer(buffer, 0, "%d", 1), 0);
    EXPECT_EQ(callFormatToBuffer(nullptr, 0, "%d", 1), 0);
    EXPECT_EQ(callFormatToBuffer(buffer, sizeof buffer, ""), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(callFormatToBuffer(nullptr, 8, "%d", 1), -1);
}

TEST(PrintableInterfaceTest, WideTextIsEachByteAsTheCharacterOfItsValue) {
    class Fixed : public PrintableInterface {
    public:
        // The bytes 0x80 and 0xff become U+0080 and U+00FF, with no sign extension and no UTF-8
        // decoding.
        std::string toString() const override { return std::string("A\x80\xff", 3); }
    };
    EXPECT_EQ(Fixed().toWString(), std::u16string(u"A\x0080\x00FF"));
}

TEST(IOBaseTest, InvalidNullBufferExceptionMessage) {
    try {
        throw IOBase::InvalidNullBufferException("file.cpp", 7);
    } catch (const RuntimeExceptionBase& e) {
        EXPECT_STREQ(e.what(), "Cannot read/write from/to a NULL buffer");
        EXPECT_EQ(e.toString(), "file.cpp:7: Cannot read/write from/to a NULL buffer");
    }
}
