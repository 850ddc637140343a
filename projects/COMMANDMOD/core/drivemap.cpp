/*
 * DriveMap holds a byte buffer of per-drive bits or entries that is cut out of a controller
 * structure. A subclass or template constructor first sets the layout fields (offset, size,
 * scalar, offsetFieldWidth), then calls AllocateData, then CopyFromBuffer. After that, Count,
 * IsSet and FirstSetIndex query the bits, and Or and AndNot combine two maps byte by byte.
 * ReadField and Zero are the bounds-checked helpers that the templates use to read length fields
 * and to blank unused forms.
 */
#include "projects/COMMANDMOD/core/drivemap.h"

#include <cstring>

namespace DriveMapDetail {

std::uint64_t ReadField(const unsigned char* bytes, std::uint64_t byteSize, std::uint64_t offset,
                        std::uint32_t width) {
    // Testing offset > byteSize first keeps byteSize - offset from wrapping. For example, byteSize
    // 10, offset 8 and width 4 give 4 > 2, so the result is 0.
    if (bytes == nullptr || offset > byteSize || width > byteSize - offset) {
        return 0;
    }
    std::uint64_t value = 0;
    // Walking from the last byte down leaves the first byte least significant: bytes 0x34, 0x12
    // with width 2 give 0x1234.
    for (std::uint32_t i = width; i-- > 0;) {
        value = (value << 8) | bytes[offset + i];
    }
    return value;
}

void Zero(unsigned char* bytes, std::uint64_t byteSize, std::uint64_t offset, std::uint64_t count) {
    if (bytes == nullptr || offset >= byteSize) {
        return;
    }
    // The count is clamped to the buffer's end: byteSize 16, offset 12 and count 8 zero only 4
    // bytes.
    if (count > byteSize - offset) {
        count = byteSize - offset;
    }
    std::memset(bytes + offset, 0, static_cast<std::size_t>(count));
}

} // namespace DriveMapDetail

DriveMap::DriveMap() : data(), offset(0), size(0), scalar(1), offsetFieldWidth(0) {}

std::uint64_t DriveMap::Capacity() {
    // One bit per byte's worth of eight; the templates that hold byte, word or dword entries
    // override this.
    return size * 8;
}

void DriveMap::AllocateData() {
    // Size zero leaves an empty pointer. The methods below treat a null Bytes() as an empty map.
    data = size == 0 ? Common::copy_ptr<unsigned char>()
                     : Common::copy_ptr<unsigned char>::MakeRaw(size);
}

void DriveMap::CopyFromBuffer(const unsigned char* structure, std::uint64_t byteSize) {
    unsigned char* target = data.Bytes();
    if (structure == nullptr || target == nullptr || size == 0) {
        return;
    }
    std::uint64_t off = offset;
    const std::uint8_t w = offsetFieldWidth;
    // Only widths 1, 2, 4 and 8 make `offset` the place of a field holding the map's real offset.
    // With width 0 the map sits at `offset` itself. With offset 250 and width 2, the map starts at
    // the 16-bit value stored at bytes 250 and 251.
    if (w == 1 || w == 2 || w == 4 || w == 8) {
        // The field itself must lie inside the answer before it is believed.
        if (offset > byteSize || w > byteSize - offset) {
            return;
        }
        off = DriveMapDetail::ReadField(structure, byteSize, offset, w);
    }
    // The map must fit both the structure and the allocated buffer. Otherwise nothing is copied.
    if (off > byteSize || size > byteSize - off || size > data.Size()) {
        return;
    }
    const unsigned char* source = structure + off;
    // A scalar map is copied only when its size is 1, 2, 4 or 8 bytes. Any other size leaves the
    // data as AllocateData made it.
    if (scalar != 0) {
        if (size == 1 || size == 2 || size == 4 || size == 8) {
            // Little-endian on every host the library is built for.
            std::memcpy(target, source, static_cast<std::size_t>(size));
        }
        return;
    }
    for (std::uint64_t i = 0; i < size; ++i) {
        target[i] = source[i];
    }
}

std::uint64_t DriveMap::Count() const {
    const unsigned char* bytes = data.Bytes();
    if (bytes == nullptr) {
        return 0;
    }
    std::uint64_t count = 0;
    for (std::uint64_t n = 0; n < size * 8; ++n) {
        if ((bytes[n / 8] & (1u << (n % 8))) != 0) {
            ++count;
        }
    }
    return count;
}

bool DriveMap::IsSet(std::uint64_t n) const {
    const unsigned char* bytes = data.Bytes();
    // Both size and data.Size() bound the byte index, so n = 200 on a 16-byte map reads as not
    // set.
    if (bytes == nullptr || n / 8 >= size || n / 8 >= data.Size()) {
        return false;
    }
    return (bytes[n / 8] & (1u << (n % 8))) != 0;
}

namespace {
// Or and AndNot work over the shorter map. A 16-byte map combined with a 4-byte one changes only
// its first 4 bytes, and a null buffer on either side changes nothing.
std::uint64_t CommonLength(const DriveMap& a, const DriveMap& b) {
    if (a.GetData() == nullptr || b.GetData() == nullptr) {
        return 0;
    }
    return a.GetSize() < b.GetSize() ? a.GetSize() : b.GetSize();
}
} // namespace

void DriveMap::Or(const DriveMap& other) {
    const std::uint64_t n = CommonLength(*this, other);
    unsigned char* target = data.Bytes();
    const unsigned char* source = other.GetData();
    for (std::uint64_t i = 0; i < n; ++i) {
        target[i] = static_cast<unsigned char>(target[i] | source[i]);
    }
}

void DriveMap::AndNot(const DriveMap& other) {
    const std::uint64_t n = CommonLength(*this, other);
    unsigned char* target = data.Bytes();
    const unsigned char* source = other.GetData();
    for (std::uint64_t i = 0; i < n; ++i) {
        target[i] = static_cast<unsigned char>(target[i] & ~source[i]);
    }
}

// A linear scan through IsSet. A `from` at or past size * 8 returns the size * 8 sentinel at once.
std::uint64_t DriveMap::FirstSetIndex(std::uint64_t from) const {
    for (std::uint64_t n = from; n < size * 8; ++n) {
        if (IsSet(n)) {
            return n;
        }
    }
    return size * 8;
}

LogicalDriveMap::LogicalDriveMap() {
    size = 4;
    AllocateData();
}

LogicalDriveMap::LogicalDriveMap(BMICDevice* controller) {
    const std::uint64_t maximum = controller != nullptr ? controller->GetMaxLogicalDrives() : 0;
    // Up to 32 drives, including a null controller whose maximum counts as 0, keep the 4-byte
    // form. For 100 drives the size is (100 + 7) / 8 = 13 bytes.
    size = maximum <= 32 ? 4 : (maximum + 7) / 8;
    AllocateData();
}

PhysicalDriveMap::PhysicalDriveMap() {
    size = 16;
    AllocateData();
}

PhysicalDriveMap::PhysicalDriveMap(BMICDevice* controller) {
    const std::uint64_t maximum = controller != nullptr ? controller->GetMaxPhysicalDrives() : 0;
    // Up to 128 drives keep 16 bytes. For 1024 drives the size is 128 bytes.
    size = maximum <= 128 ? 16 : (maximum + 7) / 8;
    AllocateData();
}

// Every map the library reads, compiled once here.
template class PhysicalDriveDriveMapTemplate3<_LOGICAL_DRIVE_CONFIG, 46, 4, 98, 16, 250, 2>;
template class PhysicalDriveDriveMapTemplate3<_LOGICAL_DRIVE_CONFIG, 52, 4, 114, 16, 252, 2>;
template class PhysicalDriveDriveMapTemplate3<_LOGICAL_DRIVE_STATUS, 1, 4, 539, 16, 1004, 2>;
template class PhysicalDriveDriveMapTemplate3<_LOGICAL_DRIVE_STATUS, 490, 4, 811, 16, 1006, 2>;
template class PhysicalDriveDriveMapTemplate3<_LOGICAL_DRIVE_STATUS, 494, 4, 827, 16, 1008, 2>;
template class PhysicalDriveDriveMapTemplate3<_SENSE_BUS_PARAMETERS, 37, 4, 216, 16, 405, 2>;
template class PhysicalDriveDriveMapTemplate3<_SENSE_BUS_PARAMETERS, 200, 4, 232, 16, 407, 2>;
template class PhysicalDriveDriveMapTemplate3<_IDENTIFY_CONTROLLER, 18, 4, 54, 16, 162, 2>;
template class PhysicalDriveDriveMapTemplate3<_IDENTIFY_CONTROLLER, 22, 4, 70, 16, 164, 2>;
template class PhysicalDriveDriveMapTemplate3<_IDENTIFY_CONTROLLER, 31, 4, 86, 16, 166, 2>;
template class PhysicalDriveByteByteWordArrayTemplate3<_LOGICAL_DRIVE_STATUS, 499, 32, 843, 128,
                                                       1012, 2>;
template class PhysicalDriveByteArrayTemplate1<_LOGICAL_DRIVE_STATUS, 1016, 2>;
template class PhysicalDriveByteArrayTemplate2<_MAINTENANCE_OPERATION, 8, 256, 264, 2>;
template class PhysicalDriveWordArrayTemplate1<_ERASE_STATE, 0, 4>;
template class LogicalDriveByteArrayTemplate1<_SURFACE_STATUS, 1442, 4>;
template class LogicalDriveByteWordArrayTemplate2<_SURFACE_STATUS, 1230, 32, 1394, 4>;
template class LogicalDriveDWordArrayTemplate2<_SURFACE_STATUS, 270, 128, 1398, 4>;
template class LogicalDriveDWordArrayTemplate2<_SURFACE_STATUS, 398, 128, 1402, 4>;
template class LogicalDriveDWordArrayTemplate2<_SURFACE_STATUS, 590, 128, 1410, 4>;
template class LogicalDriveDWordArrayTemplate2<_SURFACE_STATUS, 1458, 4, 1458, 4>;
template class LogicalDriveDWordArrayTemplate2<_SURFACE_STATUS, 1458, 4, 1462, 4>;
template class LogicalDriveWordArrayTemplate1<_ERASE_STATE, 4, 4>;
// This map reads its fixed form as one 4-byte scalar at offset 0 unless the valid length reaches
// the 2-byte offset field at 9.
template class LogicalDriveDriveMapTemplate2<_CACHE_CONFIG_STATUS, 0, 4, 9, 2>;
