/*
 * Checks the text form of a device address. JoinAddress and SplitAddress convert between a
 * DeviceAddressLines array and one string with \r\n between lines. The readers pull single lines
 * or parsed values out of that string: device type, CISS target, phy identifiers, SAS addresses,
 * address bytes, device number and base id. Two helpers build an address from a few set lines and
 * count separators. The last tests check that the single-line readers agree with a full split and
 * that addresses match when base id and protocol address do.
 */
#include "projects/SYSMOD/core/deviceaddress.h"

#include "projects/COMMON/stringutils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace Interface::SysMod;

// Lines not named in set stay empty.
DeviceAddress LineAddress(std::initializer_list<std::pair<std::size_t, std::string>> set) {
    DeviceAddressLines lines;
    for (const auto& s : set)
        lines[s.first] = s.second;
    return JoinAddress(lines);
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // Searching again from p + 1 counts overlapping occurrences as well.
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

TEST(DeviceAddressText, JoinOfEmptyLinesIsTheSeparatorsAlone) {
    DeviceAddressLines empty;
    const DeviceAddress text = JoinAddress(empty);
    // 27 two-character separators and nothing else, so the lines are joined with \r\n between them
    // and none after the last.
    EXPECT_EQ(54u, text.size());
    EXPECT_EQ(27u, Count(text, "\r\n"));

    DeviceAddressLines back;
    back[5] = "stale";
    // Splitting overwrites the stale line, so every line comes back empty.
    SplitAddress(text, back);
    EXPECT_EQ(empty, back);
}

TEST(DeviceAddressText, SplitFillsOnlyTheLinesPresent) {
    DeviceAddressLines lines;
    lines.fill("stale");
    SplitAddress("a\r\nb\r\n", lines);
    EXPECT_EQ("a", lines[0]);
    EXPECT_EQ("b", lines[1]);
    // Lines past the end of the text are cleared, not kept.
    for (std::size_t i = 2; i < kAddressLineCount; ++i)
        EXPECT_EQ("", lines[i]) << i;

    SplitAddress("only\nline", lines);
    EXPECT_EQ("only\nline", lines[0]);
    EXPECT_EQ("", lines[1]);

    SplitAddress("", lines);
    EXPECT_EQ("", lines[0]);
}

TEST(DeviceAddressText, JoinThenSplitGivesTheLinesBackAndSurplusLinesAreDropped) {
    DeviceAddressLines lines;
    for (std::size_t i = 0; i < kAddressLineCount; ++i)
        lines[i] = i % 3 ? "line " + std::to_string(i) + "\r" : std::string();
    DeviceAddressLines back;
    SplitAddress(JoinAddress(lines), back);
    EXPECT_EQ(lines, back);

    // Lines beyond kAddressLineCount are dropped.
    SplitAddress(JoinAddress(lines) + "\r\nline 28\r\nline 29", back);
    EXPECT_EQ(lines, back);
}

TEST(DeviceAddressText, DeviceTypeIsAnExactMatch) {
    const struct {
        const char* kind;
        int type;
    } cases[] = {
        {"PHYSICAL_DRIVE", 0}, {"TAPE_DRIVE", 1}, {"EXPANDER", 5}, {"SEP", 6},
        {"SEPX", 8},           {"sep", 8},        {"", 8},         {"ARRAY_CONTROLLER", 8}};
    // Any text other than the four known kinds, including lower case and a longer name, gives 8.
    for (const auto& c : cases)
        EXPECT_EQ(c.type, GetDeviceType(LineAddress({{kLineDeviceKind, c.kind}}))) << c.kind;
}

TEST(DeviceAddressText, CissTargetNumberDependsOnTheKind) {
    const std::string lun = "CISS:0102030405060708";
    // The same 8-byte CISS address gives 4 for a physical drive and 3 for either logical kind,
    // while a four-byte address ending in C3 gives 3 for a physical drive.
    EXPECT_EQ(4, GetCISSTargetNumber(LineAddress(
                     {{kLineProtocolAddress, lun}, {kLineDeviceKind, "PHYSICAL_DRIVE"}})));
    EXPECT_EQ(3, GetCISSTargetNumber(LineAddress(
                     {{kLineProtocolAddress, lun}, {kLineDeviceKind, "LOCAL_LOGICAL_DEVICE"}})));
    EXPECT_EQ(3, GetCISSTargetNumber(LineAddress(
                     {{kLineProtocolAddress, lun}, {kLineDeviceKind, "EXTERNAL_LOGICAL_DEVICE"}})));
    EXPECT_EQ(3, GetCISSTargetNumber(LineAddress({{kLineProtocolAddress, "CISS:010203C3"},
                                                  {kLineDeviceKind, "PHYSICAL_DRIVE"}})));
    // Bytes without digits count as 0; other prefixes give 0.
    EXPECT_EQ(0, GetCISSTargetNumber(LineAddress({{kLineProtocolAddress, "CISS:0102"}})));
    EXPECT_EQ(0, GetCISSTargetNumber(LineAddress({{kLineProtocolAddress, "BMIC:0102030405"}})));
    EXPECT_EQ(0, GetCISSTargetNumber(LineAddress({{kLineProtocolAddress, "CISS"}})));
}

TEST(DeviceAddressText, CsmiAddressGivesPhyAndSasAddress) {
    const std::string sas = "500605B0000272B4";
    // The CSMI form is CSMI:phy:address in both the device and parent lines.
    const DeviceAddress a = LineAddress({{kLineProtocolAddress, "CSMI:5:" + sas},
                                         {kLineParentProtocolAddress, "CSMI:12:5000000000000001"}});
    EXPECT_EQ(5, GetPhyIdentifier(a));
    EXPECT_EQ(sas, GetProtocolAddress(a));
    EXPECT_EQ(12, GetParentPhyIdentifier(a));
    EXPECT_EQ("5000000000000001", GetParentSASAddress(a));

    // Without a second colon, the phy reads as 0 and both addresses read as empty.
    const DeviceAddress noColon = LineAddress({{kLineProtocolAddress, "CSMI:5"}});
    EXPECT_EQ(0, GetPhyIdentifier(noColon));
    EXPECT_EQ("", GetProtocolAddress(noColon));
    EXPECT_EQ("", GetParentSASAddress(noColon));

    // Only the CSMI and CISS forms yield an address; BMIC and SCSI give empty text.
    EXPECT_EQ("", GetProtocolAddress(LineAddress({{kLineProtocolAddress, "BMIC:3"}})));
    EXPECT_EQ("", GetProtocolAddress(LineAddress({{kLineProtocolAddress, "SCSI:0:1:0"}})));
    EXPECT_EQ("0000000000000000",
              GetProtocolAddress(LineAddress({{kLineProtocolAddress, "CISS:0000000000000000"}})));
    // The parent address has no CISS form.
    EXPECT_EQ("", GetParentSASAddress(
                      LineAddress({{kLineParentProtocolAddress, "CISS:0000000000000000"}})));
}

TEST(DeviceAddressText, AddressBytesLeaveTheBytesBeyondTheDigits) {
    // Only as many bytes as there are digit pairs are written, here three, leaving the rest of the
    // 0xEE fill.
    std::uint8_t bytes[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    GetAddressBytes(LineAddress({{kLineProtocolAddress, "CISS:0A0B0C"}}), bytes);
    const std::uint8_t expected[8] = {0x0A, 0x0B, 0x0C, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(0, std::memcmp(expected, bytes, 8));

    // The CSMI phy is skipped, and ten digit pairs are cut to the eight bytes of the buffer.
    GetAddressBytes(LineAddress({{kLineProtocolAddress, "CSMI:1:0102030405060708090A"}}), bytes);
    const std::uint8_t full[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(0, std::memcmp(full, bytes, 8));
}

TEST(DeviceAddressText, DeviceNumberAndBaseId) {
    // Leading spaces and a plus sign are accepted and trailing text is ignored; -1 wraps to 65535;
    // a missing line gives 0.
    EXPECT_EQ(42, GetDeviceNumberFromAddress(LineAddress({{kLineDeviceNumber, "  +42x"}})));
    EXPECT_EQ(65535, GetDeviceNumberFromAddress(LineAddress({{kLineDeviceNumber, "-1"}})));
    EXPECT_EQ(0, GetDeviceNumberFromAddress(LineAddress({})));
    EXPECT_EQ("PCI\\VEN_1\\3&1",
              GetBaseIdFromAddress(LineAddress({{kLineBaseId, "PCI\\VEN_1\\3&1"}})));
}

// The single-line readers give what the full split gives, also for texts
// with fewer lines, empty lines, surplus lines or no separator at all.
TEST(DeviceAddressText, LineReadersAgreeWithTheSplit) {
    DeviceAddressLines full;
    for (std::size_t i = 0; i < kAddressLineCount; ++i)
        full[i] = "line" + std::to_string(i);
    full[kLineDeviceKind] = "SEP";
    full[kLineDeviceNumber] = "17";
    const DeviceAddress joined = JoinAddress(full);
    // cut ends just before the base id line's text, so that line and every one after it are
    // missing.
    const std::string cut = joined.substr(0, joined.find("line" + std::to_string(kLineBaseId)));
    // The texts cover empty input, no separator, a few lines, a base id as the last line,
    // truncated and surplus texts, and an address cut to its first 50 characters.
    const DeviceAddress texts[] = {
        "",
        "no separator",
        "a\r\nb\r\nc",
        "a\r\nb\r\nc\r\nbase only\r\n",
        cut,
        cut + "base at the end",
        joined,
        joined + "\r\nsurplus\r\nlines",
        LineAddress({{kLineBaseId, ""}, {kLineDeviceKind, "PHYSICAL_DRIVE"}}),
        LineAddress({{kLineDeviceNumber, "3"}}).substr(0, 50),
    };
    for (const DeviceAddress& text : texts) {
        DeviceAddressLines lines;
        SplitAddress(text, lines);
        for (std::size_t i = 0; i < kAddressLineCount; ++i) {
            EXPECT_EQ(lines[i], GetAddressLine(text, i)) << i << " of " << text;
            EXPECT_EQ(lines[i], AddressLineView(text, i)) << i << " of " << text;
        }
        EXPECT_EQ(lines[kLineBaseId], GetBaseIdFromAddress(text)) << text;
        std::uint16_t number = 0;
        // The expected number comes from parsing the split line with Common::ParseInt16.
        Common::ParseInt16(number, lines[kLineDeviceNumber]);
        EXPECT_EQ(number, GetDeviceNumberFromAddress(text)) << text;
        EXPECT_EQ(lines[kLineDeviceKind] == "SEP", GetDeviceType(text) == kDeviceTypeSep) << text;
    }
}

TEST(DeviceAddressText, SameDeviceComparesBaseIdAndProtocolAddress) {
    const DeviceAddress a = LineAddress({{kLineBaseId, "B1"},
                                         {kLineProtocolAddress, "CISS:0000000000000001"},
                                         {kLineDeviceNumber, "1"},
                                         {kLineDeviceKind, "PHYSICAL_DRIVE"}});
    const DeviceAddress differentNumberAndKind =
        LineAddress({{kLineBaseId, "B1"},
                     {kLineProtocolAddress, "CISS:0000000000000001"},
                     {kLineDeviceNumber, "2"},
                     {kLineDeviceKind, "SEP"}});
    const DeviceAddress otherBase =
        LineAddress({{kLineBaseId, "B2"}, {kLineProtocolAddress, "CISS:0000000000000001"}});
    const DeviceAddress otherTarget =
        LineAddress({{kLineBaseId, "B1"}, {kLineProtocolAddress, "CISS:0000000000000002"}});
    // Device number and kind are ignored, and a different base id or protocol address is enough to
    // tell two devices apart.
    EXPECT_TRUE(IsSameDeviceAddress(a, differentNumberAndKind));
    EXPECT_FALSE(IsSameDeviceAddress(a, otherBase));
    EXPECT_FALSE(IsSameDeviceAddress(a, otherTarget));
}

} // namespace
