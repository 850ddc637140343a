/*
 * Reads fields out of the device address text, whose lines are separated by "\r\n". Line finds one
 * line by skipping separators and returns a view into the text, so each getter parses only the
 * line it needs instead of splitting all 28. SplitAddress and JoinAddress convert between the text
 * and the array of lines. Protocol addresses take two prefixed forms: "CSMI:" with a phy and a SAS
 * address, and "CISS:" with hex bytes. Getters return 0 or empty text when a line lacks the
 * expected form.
 */
#include "projects/SYSMOD/core/deviceaddress.h"

#include "projects/COMMON/stringutils.h"

namespace Interface {
namespace SysMod {

namespace {

const char kSeparator[] = "\r\n";

bool HasPrefix(std::string_view line, std::string_view prefix) {
    // Compares only the first five characters, which is the whole of both prefixes used here.
    // Lines shorter than five characters never match.
    return line.size() >= 5 && line.compare(0, 5, prefix.substr(0, 5)) == 0;
}

// The one line SplitAddress would give at `index`, without splitting the
// rest: every command asks for its adapter's line.
std::string_view Line(std::string_view address, std::size_t index) {
    std::size_t start = 0;
    // Each pass skips one separator. If the text runs out before the index, the line is absent and
    // an empty view is returned, just as SplitAddress would leave that line empty.
    for (std::size_t skipped = 0; skipped < index; ++skipped) {
        const std::size_t end = address.find(kSeparator, start);
        if (end == std::string_view::npos)
            return std::string_view();
        // Adding 2 steps past both separator characters.
        start = end + 2;
    }
    const std::size_t end = address.find(kSeparator, start);
    return end == std::string_view::npos ? address.substr(start)
                                         : address.substr(start, end - start);
}

// The CSMI form "CSMI:" phy ":" SAS address: the two texts, when the second
// colon is there.
bool SplitCsmiAddress(std::string_view line, std::string_view& phy, std::string_view& sasAddress) {
    if (!HasPrefix(line, "CSMI:"))
        return false;
    // The search starts after the prefix, so it finds the colon that ends the phy. For example,
    // "CSMI:3:ABCD" gives phy "3" and SAS address "ABCD"; anything after a later colon stays in
    // the SAS text.
    const std::size_t colon = line.find(':', 5);
    if (colon == std::string_view::npos)
        return false;
    phy = line.substr(5, colon - 5);
    sasAddress = line.substr(colon + 1);
    return true;
}

std::uint8_t PhyOf(std::string_view line) {
    std::string_view phy, sas;
    // A line without the CSMI form gives phy 0, the same value as a real phy 0.
    if (!SplitCsmiAddress(line, phy, sas))
        return 0;
    return Common::StringToInt8(std::string(phy));
}

std::string SasAddressOf(std::string_view line) {
    std::string_view phy, sas;
    if (!SplitCsmiAddress(line, phy, sas))
        return std::string();
    return std::string(sas);
}

} // namespace

DeviceAddress JoinAddress(const DeviceAddressLines& lines) {
    DeviceAddress text = lines[0];
    // Writes exactly 28 lines, so SplitAddress of the result gives the lines back as long as none
    // of them contains the separator.
    for (std::size_t i = 1; i < kAddressLineCount; ++i) {
        text += kSeparator;
        text += lines[i];
    }
    return text;
}

void SplitAddress(const DeviceAddress& address, DeviceAddressLines& lines) {
    // Clearing first leaves every line past the last one present empty when the text holds fewer
    // than 28 lines.
    for (auto& line : lines)
        line.clear();
    std::size_t start = 0;
    for (std::size_t index = 0; index < kAddressLineCount; ++index) {
        std::size_t end = address.find(kSeparator, start);
        // The last line present runs to the end of the text.
        if (end == std::string::npos) {
            lines[index] = address.substr(start);
            return;
        }
        lines[index] = address.substr(start, end - start);
        start = end + 2;
    }
}

std::string GetAddressLine(const DeviceAddress& address, std::size_t index) {
    return std::string(Line(address, index));
}

std::string_view AddressLineView(std::string_view address, std::size_t index) {
    return Line(address, index);
}

std::string GetBaseIdFromAddress(const DeviceAddress& address) {
    return std::string(Line(address, kLineBaseId));
}

std::uint16_t GetDeviceNumberFromAddress(const DeviceAddress& address) {
    // Starts at 0, which is the result unless ParseInt16 writes a value.
    std::uint16_t number = 0;
    Common::ParseInt16(number, std::string(Line(address, kLineDeviceNumber)));
    return number;
}

std::uint8_t GetDeviceType(const DeviceAddress& address) {
    // Any kind text other than the four listed gives kDeviceTypeOther.
    const std::string_view kind = Line(address, kLineDeviceKind);
    if (kind == "PHYSICAL_DRIVE")
        return kDeviceTypePhysicalDrive;
    if (kind == "TAPE_DRIVE")
        return kDeviceTypeTapeDrive;
    if (kind == "EXPANDER")
        return kDeviceTypeExpander;
    if (kind == "SEP")
        return kDeviceTypeSep;
    return kDeviceTypeOther;
}

std::uint8_t GetCISSTargetNumber(const DeviceAddress& address) {
    const std::string_view line = Line(address, kLineProtocolAddress);
    if (!HasPrefix(line, "CISS:"))
        return 0;
    // The hex text after "CISS:" is decoded into eight zeroed bytes. Logical devices take the
    // third byte, and every other kind takes the low six bits of the fourth.
    unsigned char bytes[8] = {};
    Common::HexStringToBytes(std::string(line.substr(5)), bytes, sizeof bytes);
    const std::string_view kind = Line(address, kLineDeviceKind);
    if (kind == "EXTERNAL_LOGICAL_DEVICE" || kind == "LOCAL_LOGICAL_DEVICE")
        return bytes[2];
    return bytes[3] & 0x3F;
}

std::string GetProtocolAddress(const DeviceAddress& address) {
    const std::string_view line = Line(address, kLineProtocolAddress);
    // A CSMI line yields only the SAS address after the phy, and a CISS line yields its hex text.
    // Any other form yields empty text.
    if (HasPrefix(line, "CSMI:"))
        return SasAddressOf(line);
    if (HasPrefix(line, "CISS:"))
        return std::string(line.substr(5));
    return std::string();
}

void GetAddressBytes(const DeviceAddress& address, std::uint8_t (&bytes)[8]) {
    Common::HexStringToBytes(GetProtocolAddress(address), bytes, sizeof bytes);
}

std::uint8_t GetPhyIdentifier(const DeviceAddress& address) {
    return PhyOf(Line(address, kLineProtocolAddress));
}

std::uint8_t GetParentPhyIdentifier(const DeviceAddress& address) {
    return PhyOf(Line(address, kLineParentProtocolAddress));
}

std::string GetParentSASAddress(const DeviceAddress& address) {
    return SasAddressOf(Line(address, kLineParentProtocolAddress));
}

bool IsSameDeviceAddress(const DeviceAddress& first, const DeviceAddress& second) {
    // Two addresses count as the same when their base id and protocol address lines match,
    // whatever their other lines hold. The lines are compared as views, so nothing is copied.
    return Line(first, kLineBaseId) == Line(second, kLineBaseId) &&
           Line(first, kLineProtocolAddress) == Line(second, kLineProtocolAddress);
}

} // namespace SysMod
} // namespace Interface
