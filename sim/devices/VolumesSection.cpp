/*
 * Loads the "volumes" section's entries into a list of volumes, with two lower-case indexes into
 * that list: one by full name, one by device path (the name without its final "\"). Lookups
 * lowercase their argument the same way, so matching ignores case. control answers only the
 * disk-extents code, filling the caller's buffer in a fixed little-endian layout.
 */
#include "sim/devices/VolumesSection.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace sim {
namespace devices {

const std::size_t VolumesSection::kSlot = registerSection<VolumesSection>();

namespace {

constexpr std::uint32_t kIoctlVolumeGetVolumeDiskExtents = 0x560000;
constexpr std::uint32_t kVolumesSectionErrorInvalidFunction = 1;
constexpr std::uint32_t kErrorMoreData = 234;
constexpr std::uint32_t kVolumesSectionErrorInsufficientBuffer = 122;
// The reply is an 8-byte header holding the 4-byte extent count, then 24 bytes per extent: the
// disk at +0, the offset at +8 and the length at +16.
constexpr std::uint32_t kExtentsHeader = 8;
constexpr std::uint32_t kExtentSize = 24;

// Casting to unsigned char keeps bytes above 0x7F from reaching tolower as negative values.
std::string volumesSectionLower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Writes the low `bytes` bytes of value, least significant first.
void putLe(std::uint8_t* at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

} // namespace

VolumesSection::VolumesSection(const SectionSource& source) {
    for (const Fields& v : source.list()) {
        Volume volume;
        volume.name = v.text("name");
        // The trailing "\" is required because the path index key is built by cutting off the
        // name's last character.
        if (volume.name.size() < 2 || volume.name.back() != '\\')
            v.fail("name", "must be a volume name ending in \"\\\"");
        volume.pathNames = v.texts("pathNames");
        for (const std::string& p : volume.pathNames)
            if (p.empty())
                v.fail("pathNames", "must not hold an empty text");
        for (const Fields& e : v.list("extents")) {
            Extent extent;
            extent.disk = static_cast<std::uint32_t>(e.number("disk", 0, 0xFFFFFFFFu));
            extent.offset = e.number("offset", 0, 0x7FFFFFFFFFFFFFFFull);
            extent.length = e.number("length", 0, 0x7FFFFFFFFFFFFFFFull);
            volume.extents.push_back(extent);
        }
        const std::string key = volumesSectionLower(volume.name);
        if (names.count(key))
            v.fail("name", "names a volume listed before");
        names[key] = volumes.size();
        // A name "Data\" gives the path key "data".
        paths[key.substr(0, key.size() - 1)] = volumes.size();
        volumes.push_back(std::move(volume));
    }
}

const VolumesSection::Volume* VolumesSection::byName(const std::string& name) const {
    auto it = names.find(volumesSectionLower(name));
    return it == names.end() ? nullptr : &volumes[it->second];
}

const VolumesSection::Volume* VolumesSection::byPath(const std::string& path) const {
    auto it = paths.find(volumesSectionLower(path));
    return it == paths.end() ? nullptr : &volumes[it->second];
}

std::uint32_t VolumesSection::control(const Volume& volume, std::uint32_t controlCode, void* out,
                                      std::uint32_t outLength, std::uint32_t& returned) {
    returned = 0;
    if (controlCode != kIoctlVolumeGetVolumeDiskExtents)
        return kVolumesSectionErrorInvalidFunction;
    std::uint8_t* o = static_cast<std::uint8_t*>(out);
    // Too small for the count itself: the driver's own answer to that.
    if (o == nullptr || outLength < kExtentsHeader)
        return kVolumesSectionErrorInsufficientBuffer;
    // Zeroing the whole buffer clears the header padding at bytes 4 to 7, the gaps inside each
    // extent and any tail no extent fills.
    std::memset(o, 0, outLength);
    // The count is the volume's full total, even when fewer extents fit.
    putLe(o, volume.extents.size(), 4);
    // With outLength 40 and 3 extents, fit is (40 - 8) / 24 = 1, so returned is 32 and the result
    // is 234.
    std::uint32_t fit = (outLength - kExtentsHeader) / kExtentSize;
    const std::size_t count = std::min<std::size_t>(fit, volume.extents.size());
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* e = o + kExtentsHeader + i * kExtentSize;
        putLe(e, volume.extents[i].disk, 4);
        putLe(e + 8, volume.extents[i].offset, 8);
        putLe(e + 16, volume.extents[i].length, 8);
    }
    returned = static_cast<std::uint32_t>(kExtentsHeader + count * kExtentSize);
    return count < volume.extents.size() ? kErrorMoreData : 0;
}

} // namespace devices
} // namespace sim
