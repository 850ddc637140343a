/*
 * Checks Crc32 against known check values, against zlib over every byte value, and across split
 * updates, repeated getValue calls and reset. A last test runs eight threads that each compute a
 * CRC at the same moment, and all of them must get the same correct value.
 */
#include "os_common/generic/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <thread>
#include <vector>

namespace {

std::uint32_t crcOf(const std::string& s) {
    return Crc32(s.data(), s.size()).getValue();
}

TEST(Crc32, KnownValues) {
    // An empty input gives 0. 0xCBF43926 is the standard CRC-32 check value for "123456789".
    EXPECT_EQ(0u, crcOf(""));
    EXPECT_EQ(0xCBF43926u, crcOf("123456789"));
    EXPECT_EQ(0x352441C2u, crcOf("abc"));
}

// Feeding the data in two pieces must give the same result as one call. Reading the value must not
// change the state, and reset must start over.
TEST(Crc32, SplitUpdatesEqualOneUpdateAndGetValueIsStable) {
    Crc32 c;
    c.update("1234", 4);
    c.update("56789", 5);
    EXPECT_EQ(0xCBF43926u, c.getValue());
    EXPECT_EQ(0xCBF43926u, c.getValue());
    c.reset();
    c.update("abc", 3);
    EXPECT_EQ(0x352441C2u, c.getValue());
}

TEST(Crc32, MatchesZlibOnEveryByteValue) {
    // i × 7 is odd-stepped mod 256, so each of the three rounds covers all 256 byte values, offset
    // by the round number.
    std::vector<unsigned char> bytes;
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 256; ++i)
            bytes.push_back(static_cast<unsigned char>(i * 7 + round));
    const uLong expected =
        crc32(crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size()));
    EXPECT_EQ(expected, Crc32(bytes.data(), bytes.size()).getValue());
}

// Each thread may be the first to use Crc32, and every result must still be the same check value.
TEST(Crc32, ThreadsAskingFirstAtOnceAllGetTheRightValue) {
    std::vector<std::thread> threads;
    std::vector<std::uint32_t> results(8);
    for (std::size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&results, t] { results[t] = crcOf("123456789"); });
    for (auto& th : threads)
        th.join();
    for (auto r : results)
        EXPECT_EQ(0xCBF43926u, r);
}

} // namespace
