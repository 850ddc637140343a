/*
 * Checks how SenseData reads SCSI sense bytes in fixed and descriptor format: the sense key, ASC,
 * ASCQ, the INFORMATION value and the progress indication, plus descriptor lookup and the raw
 * fixed-format fields. Each test builds a byte buffer by hand, through Fixed or from the
 * SenseForms fixtures. It wraps the buffer in a SenseData with a returned length and compares
 * every accessor through Check. Many cases shorten the returned length or the announced additional
 * length, to show that a field lying past either one reads as zero or absent.
 */
#include "projects/SYSMOD/core/sensedata.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/fixtures/senseForms.h"

namespace {

using Interface::SysMod::SenseData;
using Bytes = std::vector<std::uint8_t>;

// The value fields are compared even when their flags are false, so an absent INFORMATION or
// progress value must read as zero.
struct Expected {
    std::uint8_t key, asc, ascq;
    bool information;
    std::uint64_t informationValue;
    bool progress;
    std::uint16_t progressValue;
};

// Uses EXPECT rather than ASSERT, so one call reports every accessor that differs, not only the
// first.
void Check(const SenseData& s, const Expected& e) {
    EXPECT_EQ(s.Key(), e.key);
    EXPECT_EQ(s.Asc(), e.asc);
    EXPECT_EQ(s.Ascq(), e.ascq);
    EXPECT_EQ(s.HasInformation(), e.information);
    EXPECT_EQ(s.Information(), e.informationValue);
    EXPECT_EQ(s.HasProgress(), e.progress);
    EXPECT_EQ(s.Progress(), e.progressValue);
}

// Builds an 18-byte fixed-format buffer with the response code at byte 0, the key at byte 2, the
// additional length 10 at byte 7 (8 + 10 = 18 bytes announced), and ASC and ASCQ at 12 and 13;
// every other byte is zero.
Bytes Fixed(std::uint8_t code, std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
    Bytes s(18, 0);
    s[0] = code;
    s[2] = key;
    s[7] = 10;
    s[12] = asc;
    s[13] = ascq;
    return s;
}

TEST(SenseData, BothFormatsReadTheSameFields) {
    // The trace names the form, so a failure shows which of the two passes produced it.
    for (SenseForms::Form form : SenseForms::kBoth) {
        SCOPED_TRACE(SenseForms::Name(form));
        const Bytes plain = SenseForms::Make(form, 0x06, 0x29, 0x01);
        Check(SenseData(plain.data(), static_cast<std::uint32_t>(plain.size())),
              {0x06, 0x29, 0x01, false, 0, false, 0});
        const Bytes progress = SenseForms::Make(form, 0x02, 0x04, 0x1B, 0x8000);
        const SenseData p(progress.data(), static_cast<std::uint32_t>(progress.size()));
        Check(p, {0x02, 0x04, 0x1B, false, 0, true, 0x8000});
        EXPECT_EQ(p.IsFixed(), form == SenseForms::Form::Fixed);
        EXPECT_EQ(p.IsDescriptor(), form == SenseForms::Form::Descriptor);
    }
}

TEST(SenseData, FieldsAsTheStandardDefinesThem) {
    // 0xF0 is response code 0x70 with bit 0x80 (VALID) set, so bytes 3 to 6 read as the big-endian
    // INFORMATION value 0x12345678.
    Bytes validFixed = Fixed(0xF0, 0x03, 0x11, 0x00);
    validFixed[3] = 0x12;
    validFixed[4] = 0x34;
    validFixed[5] = 0x56;
    validFixed[6] = 0x78;
    Bytes withoutValid = validFixed;
    // Clearing VALID leaves bytes 3 to 6 in place, yet INFORMATION must then read as absent and
    // zero.
    withoutValid[0] = 0x70;
    Bytes deferred = Fixed(0x71, 0x04, 0x44, 0x00);
    // Under key 0x05 the sense-key specific bytes 15 to 17 are not progress, even with bit 0x80 of
    // byte 15 set.
    Bytes progressUnderOtherKey = Fixed(0x70, 0x05, 0x24, 0x00);
    progressUnderOtherKey[15] = 0x80; // a field pointer, not progress
    progressUnderOtherKey[16] = 0x00;
    progressUnderOtherKey[17] = 0x02;
    // Key 0x02 with progress in bytes 16 and 17, but byte 15's 0x80 bit is left clear, so no
    // progress is reported.
    Bytes progressWithoutSksv = Fixed(0x70, 0x02, 0x04, 0x1B);
    progressWithoutSksv[16] = 0x40;
    // Additional length 4 announces 8 + 4 = 12 bytes (indices 0 to 11), so ASC and ASCQ read zero
    // although all 18 bytes are returned.
    Bytes shortAnnounced = Fixed(0x70, 0x05, 0x20, 0x00);
    shortAnnounced[7] = 4; // ASC and ASCQ lie past the announced bytes
    // Descriptor format: an INFORMATION descriptor with VALID, 64 bits.
    Bytes descriptorInfo = {0x72, 0x03, 0x11, 0x00, 0, 0, 0, 12, 0x00, 0x0A,
                            0x80, 0,    1,    2,    3, 4, 5, 6,  7,    8};
    // Descriptor format keeps the key, ASC and ASCQ in bytes 1 to 3, so a bare 8-byte header with
    // additional length 0 still yields all three.
    Bytes deferredDescriptor = {0x73, 0x0B, 0x47, 0x03, 0, 0, 0, 0};
    // 0x7F is read as neither format, so every field reads zero, the key included.
    Bytes unknown = Fixed(0x7F, 0x05, 0x20, 0x00);

    // returned is the byte count handed to SenseData, and it may be smaller than bytes.size() to
    // cut the buffer short.
    struct Case {
        const char* what;
        Bytes bytes;
        std::uint32_t returned;
        Expected expected;
    } cases[] = {
        {"fixed with VALID", validFixed, 18, {0x03, 0x11, 0x00, true, 0x12345678, false, 0}},
        {"fixed without VALID", withoutValid, 18, {0x03, 0x11, 0x00, false, 0, false, 0}},
        {"fixed, deferred", deferred, 18, {0x04, 0x44, 0x00, false, 0, false, 0}},
        {"fixed, cut after ASC", withoutValid, 13, {0x03, 0x11, 0x00, false, 0, false, 0}},
        {"fixed, cut before ASC", withoutValid, 12, {0x03, 0, 0, false, 0, false, 0}},
        {"fixed, INFORMATION not returned", validFixed, 6, {0x03, 0, 0, false, 0, false, 0}},
        {"fixed, ASC past the announced length",
         shortAnnounced,
         18,
         {0x05, 0, 0, false, 0, false, 0}},
        {"sense-key specific under ILLEGAL REQUEST is no progress",
         progressUnderOtherKey,
         18,
         {0x05, 0x24, 0x00, false, 0, false, 0}},
        {"progress needs SKSV", progressWithoutSksv, 18, {0x02, 0x04, 0x1B, false, 0, false, 0}},
        {"descriptor INFORMATION",
         descriptorInfo,
         20,
         {0x03, 0x11, 0x00, true, 0x0102030405060708ull, false, 0}},
        {"descriptor INFORMATION cut short",
         descriptorInfo,
         19,
         {0x03, 0x11, 0x00, false, 0, false, 0}},
        {"descriptor, deferred", deferredDescriptor, 8, {0x0B, 0x47, 0x03, false, 0, false, 0}},
        {"descriptor, only the key returned",
         deferredDescriptor,
         2,
         {0x0B, 0, 0, false, 0, false, 0}},
        {"a response code of no known format", unknown, 18, {0, 0, 0, false, 0, false, 0}},
        {"one byte", withoutValid, 1, {0, 0, 0, false, 0, false, 0}},
    };
    // Worked cuts: with 12 bytes returned, ASC at index 12 is outside and reads 0. With 6, the key
    // at index 2 survives but INFORMATION at 3 to 6 needs 7 bytes. The INFORMATION descriptor
    // spans bytes 8 to 19, so 19 returned bytes drop it, while 2 returned bytes still give the
    // descriptor-format key.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Check(SenseData(c.bytes.data(), c.returned), c.expected);
    }
    // A null buffer with a nonzero length must read as all zero.
    Check(SenseData(nullptr, 18), {0, 0, 0, false, 0, false, 0});
}

TEST(SenseData, DescriptorsAreFoundWhereverTheyStand) {
    const Bytes ata = SenseForms::AtaStatusReturnAfterAnotherDescriptor(0x00, 0x50);
    const SenseData s(ata.data(), static_cast<std::uint32_t>(ata.size()));
    // The second argument is the fewest bytes the descriptor must hold; d[13] must carry the 0x50
    // handed to the fixture.
    const std::uint8_t* d = s.FindDescriptor(SenseData::kAtaStatusReturnDescriptor, 14);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d[13], 0x50);
    // The buffer holds another descriptor before the ATA one, but no sense-key specific
    // descriptor, so this lookup finds nothing.
    EXPECT_EQ(s.FindDescriptor(SenseData::kSenseKeySpecificDescriptor, 8), nullptr);

    // A descriptor that runs past the returned bytes, or past the announced
    // length, is not there.
    EXPECT_EQ(SenseData(ata.data(), static_cast<std::uint32_t>(ata.size() - 1))
                  .FindDescriptor(SenseData::kAtaStatusReturnDescriptor, 14),
              nullptr);
    // Lowering the additional length by one leaves the last descriptor one byte short inside the
    // announced area, although every byte is still returned.
    Bytes announcedShort = ata;
    announcedShort[7] = static_cast<std::uint8_t>(announcedShort[7] - 1);
    EXPECT_EQ(SenseData(announcedShort.data(), static_cast<std::uint32_t>(announcedShort.size()))
                  .FindDescriptor(SenseData::kAtaStatusReturnDescriptor, 14),
              nullptr);
    // One shorter than asked for is passed over.
    Bytes shortDescriptor = {0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 4, 0x09, 0x02, 0x00, 0x50};
    // The header announces 4 bytes, a descriptor whose length byte 2 makes it 2 + 2 = 4 bytes
    // long, well under the 14 asked for.
    EXPECT_EQ(SenseData(shortDescriptor.data(), 12)
                  .FindDescriptor(SenseData::kAtaStatusReturnDescriptor, 14),
              nullptr);
    // Fixed format has no descriptors; its register fields are raw bytes.
    const Bytes fixed = SenseForms::Make(SenseForms::Form::Fixed, 0x01, 0x00, 0x1D);
    const SenseData f(fixed.data(), static_cast<std::uint32_t>(fixed.size()));
    // Fixed format yields no descriptor even when zero bytes are asked for.
    EXPECT_EQ(f.FindDescriptor(SenseData::kAtaStatusReturnDescriptor, 0), nullptr);
    // Both raw fields point into the caller's buffer, at byte 3 and byte 8.
    EXPECT_EQ(f.FixedInformationField(), fixed.data() + 3);
    EXPECT_EQ(f.FixedCommandSpecificField(), fixed.data() + 8);
    // With 11 bytes returned, the 4-byte field at 8 to 11 is incomplete, so the accessor gives
    // null.
    EXPECT_EQ(SenseData(fixed.data(), 11).FixedCommandSpecificField(), nullptr);
    // On descriptor-format data the fixed-format accessor gives null.
    EXPECT_EQ(s.FixedInformationField(), nullptr);
}

} // namespace
