/*
 * Checks how IPLTable matches a slot and subsystem against its first record, using a record reader
 * that the tests install. With no reader, only slot 0 with subsystem 0 matches and the table is
 * empty. With a reader, the length it reports decides whether the record's bytes are compared, and
 * the records are read once per Reset. SetUp and TearDown reset the shared table, the reader and
 * the call counter so that no test sees another's cached records.
 */
#include "projects/SYSMOD/core/ipltable.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using Core::SysMod::IPLTable;

// What the test reader delivers on its next call.
std::int32_t readerLength = 0;
int readerCalls = 0;

// Writes a record whose first four bytes give subsystem 0x12345678 and whose fifth byte is slot 3,
// then reports readerLength. The bytes are written whatever length is reported, so only the length
// can make a match fail.
bool testReader(const char* source, std::uint8_t* buffer, std::int32_t& length) {
    ++readerCalls;
    EXPECT_STREQ("XWHORD", source);
    EXPECT_EQ(256, length);
    const std::uint8_t record[] = {0x12, 0x34, 0x56, 0x78, 3};
    std::memcpy(buffer, record, sizeof record);
    length = readerLength;
    return true;
}

class IPLTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        IPLTable::Reset();
        readerCalls = 0;
    }
    void TearDown() override {
        IPLTable::SetRecordReader(nullptr);
        IPLTable::Reset();
    }
};

TEST_F(IPLTableTest, TheEmptyReaderMatchesOnlySlotZeroWithSubsystemZero) {
    EXPECT_FALSE(IPLTable::IsSupported());
    EXPECT_TRUE(IPLTable::MatchesFirstRecord(0, 0));
    EXPECT_FALSE(IPLTable::MatchesFirstRecord(1, 0));
    EXPECT_FALSE(IPLTable::MatchesFirstRecord(0, 1));
    EXPECT_EQ(0u, IPLTable::GetTable().size());
}

TEST_F(IPLTableTest, RecordLengthDecidesWhatIsCompared) {
    IPLTable::SetRecordReader(&testReader);
    struct Case {
        std::int32_t length;
        bool matches;
    };
    // 0: nothing read; 4: too short for the slot byte; above 256: clamped.
    for (const Case c : {Case{0, false}, Case{4, false}, Case{5, true}, Case{1000, true}}) {
        // Reset drops the cached records, so each case calls the reader again with its own length.
        IPLTable::Reset();
        readerLength = c.length;
        EXPECT_EQ(c.matches, IPLTable::MatchesFirstRecord(3, 0x12345678u)) << c.length;
        // Once a reader is installed, slot 0 with subsystem 0 stops matching, even in the length-0
        // case where nothing was read.
        EXPECT_FALSE(IPLTable::MatchesFirstRecord(0, 0)) << c.length;
    }
}

TEST_F(IPLTableTest, TheRecordsAreReadOnce) {
    IPLTable::SetRecordReader(&testReader);
    readerLength = 5;
    EXPECT_TRUE(IPLTable::MatchesFirstRecord(3, 0x12345678u));
    // Slot 4 fails against the cached record, and the reader count of 1 shows that the second
    // lookup did not read again.
    EXPECT_FALSE(IPLTable::MatchesFirstRecord(4, 0x12345678u));
    EXPECT_EQ(1, readerCalls);
}

} // namespace
