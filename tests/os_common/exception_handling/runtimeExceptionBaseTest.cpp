/*
 * Tests check how RuntimeExceptionBase builds its texts. The message, file, line and a detail
 * built up with << combine into getLocation, toString, compose, what and getText. Families
 * declared with CP_DECLARE_EXCEPTION are used to check that a thrown chain keeps its most-derived
 * type and message. The tests also check that an intermediate class catches its subclasses, and
 * that copies keep their fields and exit status while what() drops the location. Further tests
 * cover stream manipulator state per exception, byte values and byte pointers, null text, and
 * wrapping a standard exception.
 */
#include "os_common/exception_handling/runtimeExceptionBase.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace {

class LogStreamBase {
public:
    // FailedWriteException derives from LogStreamException, so a handler for the intermediate
    // class also catches it, and each class keeps its own fixed message.
    CP_DECLARE_EXCEPTION(LogStreamException, RuntimeExceptionBase, "Log stream error");
    CP_DECLARE_EXCEPTION(FailedWriteException, LogStreamException, "Failed to write stream");
};

class OtherOwner {
public:
    CP_DECLARE_EXCEPTION(OtherException, RuntimeExceptionBase, "Other failure");
};

// A family that carries an exit status, set by its constructor.
class StatusException : public RuntimeExceptionBase {
public:
    // The base constructor runs first, and exitStatus is set afterwards; the copy test checks that
    // this value survives copying and that a plain RuntimeExceptionBase reports 0.
    StatusException(const char* file, int line) : RuntimeExceptionBase("Status", file, line) {
        exitStatus = 7;
    }
};

} // namespace

TEST(RuntimeExceptionBaseTest, LocationAndComposedTexts) {
    struct Case {
        const char* file;
        std::int32_t line;
        const char* detail;
        const char* location;
        const char* toString;
        const char* what;
    };
    // A line of -1 drops the number but keeps "a.cpp:". An empty file drops the file and its
    // colon. An empty location also drops the ": " before the message. A detail follows "\n\t". On
    // an exception that was never copied, what() holds only the message while there is no detail;
    // with a detail it matches toString, location included.
    const Case cases[] = {
        {"a.cpp", 42, "", "a.cpp:42", "a.cpp:42: Msg", "Msg"},
        {"a.cpp", 0, "", "a.cpp:0", "a.cpp:0: Msg", "Msg"},
        {"a.cpp", -1, "", "a.cpp:", "a.cpp:: Msg", "Msg"},
        {"", 12, "", "12", "12: Msg", "Msg"},
        {"", -1, "", "", "Msg", "Msg"},
        {"", -1, "d", "", "Msg\n\td", "Msg\n\td"},
        {"a.cpp", 42, "d", "a.cpp:42", "a.cpp:42: Msg\n\td", "a.cpp:42: Msg\n\td"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + "/" + std::to_string(c.line) + "/" + c.detail);
        RuntimeExceptionBase e("Msg", c.file, c.line);
        // Only a non-empty detail is inserted, so the rows with "" test an exception that never
        // received <<.
        if (*c.detail != '\0') {
            e << c.detail;
        }
        EXPECT_EQ(e.getLocation(), c.location);
        EXPECT_EQ(e.toString(), c.toString);
        EXPECT_EQ(e.compose(true), c.toString);
        EXPECT_STREQ(e.what(), c.what);
        EXPECT_EQ(e.getText(), *c.detail != '\0' ? std::string("Msg\n\t") + c.detail : "Msg");
    }
}

TEST(RuntimeExceptionBaseTest, ThrowKeepsDerivedTypeAndCaughtWhatHasNoLocation) {
    try {
        // operator<< returns the derived reference, so the thrown object is still a
        // FailedWriteException. The caught copy's what() lacks "log.cpp:10: ", but toString keeps
        // it.
        throw LogStreamBase::FailedWriteException("log.cpp", 10) << "x" << 5;
    } catch (const LogStreamBase::FailedWriteException& e) {
        EXPECT_STREQ(e.what(), "Failed to write stream\n\tx5");
        EXPECT_EQ(e.toString(), "log.cpp:10: Failed to write stream\n\tx5");
        EXPECT_EQ(e.getFile(), "log.cpp");
        EXPECT_EQ(e.getLine(), 10);
        return;
    } catch (...) {
    }
    // Reached only when no handler matched the derived type.
    FAIL() << "the derived exception type was lost";
}

TEST(RuntimeExceptionBaseTest, IntermediateBaseCatchesDerivedAndKeepsItsMessage) {
    try {
        // The intermediate handler still sees the most-derived message; only an object built as
        // the intermediate type has "Log stream error".
        throw LogStreamBase::FailedWriteException(__FILE__, __LINE__);
    } catch (const LogStreamBase::LogStreamException& e) {
        EXPECT_STREQ(e.what(), "Failed to write stream");
        EXPECT_EQ(e.getDetail(), "");
    }
    const LogStreamBase::LogStreamException base("f", 1);
    EXPECT_STREQ(base.what(), "Log stream error");
}

TEST(RuntimeExceptionBaseTest, InsertionsConcatenateWithoutSeparators) {
    OtherOwner::OtherException e("", -1);
    // The pieces join as "a", "5", "b", "-3", "4", "7" and the full decimal value of UINT64 max,
    // with nothing between them.
    auto& result = e << "a" << 5 << std::string("b") << -3 << 4u << 7ul
                     << static_cast<std::uint64_t>(18446744073709551615ull);
    // The chain yields the exact derived reference, so throwing its result does not slice the
    // exception.
    static_assert(std::is_same_v<decltype(result), OtherOwner::OtherException&>);
    EXPECT_EQ(&result, &e);
    EXPECT_EQ(e.getDetail(), "a5b-34718446744073709551615");
    e.append("!");
    EXPECT_EQ(e.getDetail(), "a5b-34718446744073709551615!");
}

TEST(RuntimeExceptionBaseTest, ManipulatorsChangeLaterNumbersOfTheSameException) {
    RuntimeExceptionBase e("Msg", "", -1);
    // Flags persist between insertions: after hex and showbase, 16u prints 0x10, and std::dec
    // returns to 16. Adding uppercase to hex prints 171 as 0XAB.
    e << std::hex << std::showbase << 255;
    EXPECT_EQ(e.getDetail(), "0xff");
    e << " " << 16u << std::dec << " " << 16 << std::uppercase << std::hex << " " << 171;
    EXPECT_EQ(e.getDetail(), "0xff 0x10 16 0XAB");

    // The state belongs to one exception only.
    RuntimeExceptionBase other("Msg", "", -1);
    // A new exception starts in plain decimal, untouched by the flags set on e.
    other << 255;
    EXPECT_EQ(other.getDetail(), "255");

    RuntimeExceptionBase padded("Msg", "", -1);
    // setw pads only the next number (7 becomes 0007, 8 stays 8), and endl adds a newline to the
    // detail.
    padded << std::setw(4) << std::setfill('0') << 7 << "|" << 8 << std::endl;
    EXPECT_EQ(padded.getDetail(), "0007|8\n");
}

TEST(RuntimeExceptionBaseTest, PointersAndNullText) {
    RuntimeExceptionBase e("Msg", "", -1);
    int value = 0;
    // Only non-emptiness is checked, since the address text differs between runs.
    e << static_cast<const void*>(&value);
    EXPECT_FALSE(e.getDetail().empty());

    RuntimeExceptionBase nullText("Msg", "", -1);
    const char* none = nullptr;
    // A null char pointer and append(nullptr) each add "(null)".
    nullText << none;
    nullText.append(nullptr);
    EXPECT_EQ(nullText.getDetail(), "(null)(null)");
}

TEST(RuntimeExceptionBaseTest, ByteValuesAreNumbers) {
    // Status bytes read from a device are numbers, not characters: a zero
    // byte must not end up in the text (what() would stop there).
    const std::uint8_t status = 0;
    const std::uint8_t senseKey = 0x0B;
    const std::int8_t offset = -3;
    RuntimeExceptionBase e("Msg", "", -1);
    // As characters, 0 would put a NUL into the text and 0x0B a control byte. As numbers they read
    // "0" and, with hex and showbase, "0xb", and the int8_t -3 reads "-3".
    e << "status " << status << " key " << std::hex << std::showbase << senseKey << std::dec
      << " offset " << offset;
    EXPECT_EQ(e.getDetail(), "status 0 key 0xb offset -3");
    EXPECT_STREQ(e.what(), "Msg\n\tstatus 0 key 0xb offset -3");
}

TEST(RuntimeExceptionBaseTest, ByteBufferPointersAreShownAsAddresses) {
    // A device buffer has no terminating zero, and may be null: it must not be
    // read as text.
    const unsigned char bytes[4] = {'a', 'b', 'c', 'd'};
    const unsigned char* buffer = bytes;
    unsigned char* none = nullptr;
    const signed char* signedBuffer = reinterpret_cast<const signed char*>(bytes);
    RuntimeExceptionBase e("Msg", "", -1);
    // An ostream would read these pointers as C strings. Here they must print as void* addresses,
    // and building the expected text the same way matches the platform's address format.
    e << buffer << "|" << none << "|" << signedBuffer;

    std::ostringstream expected;
    expected << static_cast<const void*>(bytes) << "|" << static_cast<const void*>(nullptr) << "|"
             << static_cast<const void*>(bytes);
    EXPECT_EQ(e.getDetail(), expected.str());
}

TEST(RuntimeExceptionBaseTest, WrapsStandardException) {
    // Wrapping takes what() as the message, with an empty file and line -1, so the location is
    // empty and toString is the bare message.
    const RuntimeExceptionBase wrapped{std::runtime_error("lower layer failed")};
    EXPECT_EQ(wrapped.getMessage(), "lower layer failed");
    EXPECT_EQ(wrapped.getFile(), "");
    EXPECT_EQ(wrapped.getLine(), -1);
    EXPECT_EQ(wrapped.getLocation(), "");
    EXPECT_EQ(wrapped.toString(), "lower layer failed");

    const OtherOwner::OtherException empty{std::runtime_error("")};
    EXPECT_EQ(empty.getMessage(), "");
    EXPECT_EQ(empty.getLine(), -1);
    EXPECT_STREQ(empty.what(), "");

    // Wrapping an engine exception takes its what text, detail included.
    const LogStreamBase::FailedWriteException inner =
        LogStreamBase::FailedWriteException("in.cpp", 3) << "why";
    // The inner detail is already part of the wrapped message, so the outer exception's own detail
    // stays empty.
    const OtherOwner::OtherException outer{inner};
    EXPECT_EQ(outer.getMessage(), "Failed to write stream\n\twhy");
    EXPECT_EQ(outer.getDetail(), "");
}

TEST(RuntimeExceptionBaseTest, CopyKeepsFieldsAndComposesWithoutLocation) {
    StatusException original("s.cpp", 9);
    original << "d";
    // The original still holds its location in what(). Its copy drops it there but keeps it in
    // toString, and the exit status of 7 is copied too.
    EXPECT_STREQ(original.what(), "s.cpp:9: Status\n\td");
    const StatusException copy(original);
    EXPECT_STREQ(copy.what(), "Status\n\td");
    EXPECT_EQ(copy.toString(), "s.cpp:9: Status\n\td");
    EXPECT_EQ(copy.getExitStatus(), 7);
    EXPECT_EQ(RuntimeExceptionBase("m", "f", 1).getExitStatus(), 0);
}

TEST(RuntimeExceptionBaseTest, WideTextOfLocatedException) {
    const RuntimeExceptionBase e("Msg", "f", 2);
    // The 16-bit text is toString widened, with the location included.
    EXPECT_EQ(e.toWString(), u"f:2: Msg");
}
