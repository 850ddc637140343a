#include "projects/SYSMOD/core/sensedata.h"

namespace Interface {
namespace SysMod {

namespace {

constexpr std::uint8_t kNoSense = 0x00;
constexpr std::uint8_t kNotReady = 0x02;

std::uint64_t BigEndian(const std::uint8_t* p, int width) {
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i)
        v = v << 8 | p[i];
    return v;
}

// Progress is what the sense-key specific field means under these keys;
// under others the same bytes name a field pointer or a retry count.
bool KeyCarriesProgress(std::uint8_t key) {
    return key == kNoSense || key == kNotReady;
}

} // namespace

SenseData::SenseData(const std::uint8_t* sense, std::uint32_t returned) {
    if (sense == nullptr || returned == 0)
        return;
    empty = sense[0] == 0;
    if (returned < 2)
        return;
    const std::uint8_t responseCode = sense[0] & 0x7F;
    fixed = responseCode == 0x70 || responseCode == 0x71;
    descriptor = responseCode == 0x72 || responseCode == 0x73;
    if (!fixed && !descriptor)
        return;
    code = responseCode;
    bytes = sense;
    // The additional sense length (byte 7) announces the bytes after it; a
    // device may return fewer, and bytes it did not announce are not sense.
    length = returned;
    if (returned > 7 && 8u + sense[7] < returned)
        length = 8u + sense[7];

    if (fixed) {
        key = length > 2 ? sense[2] & 0x0F : 0;
        asc = length > 12 ? sense[12] : 0;
        ascq = length > 13 ? sense[13] : 0;
        hasAsc = length > 13;
        if ((sense[0] & 0x80) != 0 && length > 6) {
            hasInformation = true;
            information = BigEndian(sense + 3, 4);
        }
        if (length > 17 && (sense[15] & 0x80) != 0 && KeyCarriesProgress(key)) {
            hasProgress = true;
            progress = static_cast<std::uint16_t>(BigEndian(sense + 16, 2));
        }
        return;
    }
    key = sense[1] & 0x0F;
    asc = length > 2 ? sense[2] : 0;
    ascq = length > 3 ? sense[3] : 0;
    hasAsc = length > 3;
    const std::uint8_t* info = FindDescriptor(kInformationDescriptor, 12);
    if (info != nullptr && (info[2] & 0x80) != 0) {
        hasInformation = true;
        information = BigEndian(info + 4, 8);
    }
    const std::uint8_t* specific = FindDescriptor(kSenseKeySpecificDescriptor, 8);
    if (specific != nullptr && (specific[4] & 0x80) != 0 && KeyCarriesProgress(key)) {
        hasProgress = true;
        progress = static_cast<std::uint16_t>(BigEndian(specific + 5, 2));
    }
}

const std::uint8_t* SenseData::FindDescriptor(std::uint8_t type,
                                              std::uint32_t minimumLength) const {
    if (!descriptor)
        return nullptr;
    // Descriptors start at byte 8; only whole ones are read, and one that
    // runs past the end ends the walk.
    std::uint32_t pos = 8;
    while (length >= pos + 2 && length - pos - 2 >= bytes[pos + 1]) {
        const std::uint8_t* d = bytes + pos;
        const std::uint32_t size = 2u + d[1];
        if (d[0] == type && size >= minimumLength)
            return d;
        pos += size;
    }
    return nullptr;
}

const std::uint8_t* SenseData::FixedInformationField() const {
    return fixed && length > 6 ? bytes + 3 : nullptr;
}

const std::uint8_t* SenseData::FixedCommandSpecificField() const {
    return fixed && length > 11 ? bytes + 8 : nullptr;
}

} // namespace SysMod
} // namespace Interface
