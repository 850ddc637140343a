/*
 * Decodes the storage facts of each `disks` entry into a Disk kept by lower-cased path, and
 * answers the Windows storage and disk control codes from them by building each reply byte by
 * byte, least significant byte first. find gives the Disk of a path; the static answer then serves
 * the codes it knows and returns false for the rest, so the caller can pass them to the disk's own
 * device. The fault flags read at load make chosen answers claim more entries than follow, fail,
 * or report a short buffer.
 */
#include "sim/devices/DiskStorage.h"

#include "projects/SYSMOD/core/osdisks.h"
#include "projects/SYSMOD/core/windowsnvme.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace sim {
namespace devices {

const std::size_t DiskStorageSection::kSlot = registerSection<DiskStorageSection>();

namespace {

using namespace Interface::SysMod;

// Windows errors handed back through `error`: invalid function when the disk lacks the fact asked
// for, invalid parameter for missing buffers or short input, and insufficient buffer when a reply
// does not fit.
constexpr std::uint32_t kErrorInvalidFunction = 1;
constexpr std::uint32_t kErrorInvalidParameter = 87;
constexpr std::uint32_t kErrorInsufficientBuffer = 122;

// Paths are compared in lower case, so both the keys stored at load and every path looked up go
// through this.
std::string diskStorageLower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Writes the low `bytes` bytes of v at `at`, least significant first, and grows the vector with
// zeros when it is too short. For example, put(b, 4, 0x1234, 2) sets b[4] to 0x34 and b[5] to
// 0x12. The builders rely on this growth to append fields past the current end.
void put(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v, int bytes) {
    if (b.size() < at + bytes)
        b.resize(at + bytes, 0);
    for (int i = 0; i < bytes; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Copies as much of the reply as fits and reports that count. The error only says the full reply
// was larger: 40 bytes into a 32-byte buffer copies 32 bytes and returns 122.
std::uint32_t reply(const std::vector<std::uint8_t>& bytes, void* out, std::uint32_t outLength,
                    std::uint32_t& returned) {
    returned = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), outLength));
    if (returned)
        std::memcpy(out, bytes.data(), returned);
    return bytes.size() > outLength ? kErrorInsufficientBuffer : 0;
}

// Builds the device-id answer: a 12-byte header with the total size at 4 and the identifier count
// at 8. Each identifier follows as a 16-byte header and its bytes, padded to a multiple of four.
std::vector<std::uint8_t> deviceIds(const DiskStorageSection::Disk& d) {
    std::vector<std::uint8_t> b(12, 0);
    put(b, 0, 1, 4);
    put(b, 8, d.overlongCounts ? 200 : d.identifiers.size(), 4);
    for (std::size_t i = 0; i < d.identifiers.size(); ++i) {
        const auto& id = d.identifiers[i];
        const std::size_t at = b.size();
        // Rounds each entry's length up to four bytes. Eight identifier bytes give (16+8+3)&~3 =
        // 24; five bytes also give 24, with three zero pad bytes.
        const std::size_t next = (16 + id.bytes.size() + 3) & ~std::size_t(3);
        put(b, at, id.codeSet, 4);
        put(b, at + 4, id.type, 4);
        put(b, at + 8, id.bytes.size(), 2);
        // The last identifier of an overlong answer points past the end.
        const bool last = i + 1 == d.identifiers.size();
        // The 16-bit field at 10 holds the distance to the next entry. The last entry holds 0,
        // unless the overlong fault is on.
        put(b, at + 10, last ? (d.overlongCounts ? 0x4000 : 0) : next, 2);
        put(b, at + 12, id.association, 4);
        b.insert(b.end(), id.bytes.begin(), id.bytes.end());
        // Cuts or pads the entry to exactly `next` bytes, so the following entry starts on the
        // rounded boundary.
        b.resize(at + next, 0);
    }
    put(b, 4, b.size(), 4);
    return b;
}

// Builds the device descriptor: a 40-byte fixed part with the bus type at 28, followed by the
// NUL-terminated texts. Each text's field holds the offset where its bytes begin, counted from the
// start of the descriptor. The vendor field stays 0 when the file gives no vendor. Product and
// serial always get an offset, even for an empty string.
std::vector<std::uint8_t> deviceDescriptor(const DiskStorageSection::Disk& d) {
    std::vector<std::uint8_t> b(40, 0);
    put(b, 0, 1, 4);
    put(b, 28, d.busType, 4);
    auto text = [&](std::size_t field, const std::string& t) {
        put(b, field, b.size(), 4);
        b.insert(b.end(), t.begin(), t.end());
        b.push_back(0);
    };
    if (d.hasVendor)
        text(12, d.vendor);
    text(16, d.product);
    text(24, d.serial);
    put(b, 4, b.size(), 4);
    return b;
}

// Builds the extended drive layout: a header with the style and the partition count, then one
// fixed-size entry per partition. GPT entries carry both GUIDs and up to 36 name characters, each
// byte widened to a 16-bit unit; MBR entries carry only the type byte. The overlong fault claims
// 1000 partitions while only the given ones follow.
std::vector<std::uint8_t> layout(const DiskStorageSection::Disk& d) {
    std::vector<std::uint8_t> b(kDriveLayoutHeaderSize, 0);
    put(b, 0, d.partitionStyle, 4);
    put(b, 4, d.overlongCounts ? 1000 : d.partitions.size(), 4);
    for (const auto& p : d.partitions) {
        const std::size_t at = b.size();
        b.resize(at + kPartitionInformationSize, 0);
        put(b, at, d.partitionStyle, 4);
        put(b, at + 8, p.offset, 8);
        put(b, at + 16, p.length, 8);
        put(b, at + 24, p.number, 4);
        if (d.partitionStyle == 1) {
            std::copy(p.typeGuid.begin(), p.typeGuid.end(), b.begin() + at + 32);
            std::copy(p.idGuid.begin(), p.idGuid.end(), b.begin() + at + 48);
            for (std::size_t c = 0; c < p.name.size() && c < 36; ++c)
                put(b, at + 72 + 2 * c, static_cast<unsigned char>(p.name[c]), 2);
        } else {
            b[at + 32] = p.mbrType;
        }
    }
    return b;
}

} // namespace

// Reads the section's entries in order. Each optional fact sets its has- flag, so answer can
// refuse the codes whose facts are absent instead of inventing values.
DiskStorageSection::DiskStorageSection(const SectionSource& source) {
    for (const Fields& f : source.list()) {
        Disk d;
        if ((d.hasDeviceNumber = f.given("deviceNumber")))
            d.deviceNumber = static_cast<std::uint32_t>(f.number("deviceNumber", 0, 0xFFFFFFFFu));
        for (const Fields& i : f.list("identifiers")) {
            Identifier id;
            id.type = static_cast<std::uint32_t>(i.number("type", 0, 0xFFFFFFFFu));
            id.codeSet = static_cast<std::uint32_t>(i.number("codeSet", 1, 0xFFFFFFFFu));
            id.association = static_cast<std::uint32_t>(i.number("association", 0, 0xFFFFFFFFu));
            id.bytes = i.hex("bytes", 256);
            d.identifiers.push_back(id);
        }
        if ((d.hasVendor = f.given("vendor")))
            d.vendor = f.text("vendor");
        d.product = f.text("product");
        d.serial = f.text("serial");
        d.busType = static_cast<std::uint32_t>(f.number("busType", 1, 0xFFFFFFFFu));
        if ((d.hasGeometry = f.given("geometry"))) {
            const Fields g = f.child("geometry");
            d.bytesPerSector =
                static_cast<std::uint32_t>(g.number("bytesPerSector", 512, 0xFFFFFFFFu));
            d.cylinders = g.number("cylinders", 0, ~0ull);
            d.tracksPerCylinder =
                static_cast<std::uint32_t>(g.number("tracksPerCylinder", 255, 0xFFFFFFFFu));
            d.sectorsPerTrack =
                static_cast<std::uint32_t>(g.number("sectorsPerTrack", 63, 0xFFFFFFFFu));
        }
        if ((d.hasLength = f.given("length")))
            d.length = f.number("length", 0, ~0ull);
        d.physicalSectorSize =
            static_cast<std::uint32_t>(f.number("physicalSectorSize", 0, 0xFFFFFFFFu));
        // The style defaults to RAW, which keeps the Disk's default of 2. Any text other than the
        // three names fails the load.
        const std::string style = f.text("partitionStyle", "RAW");
        if (style == "MBR")
            d.partitionStyle = 0;
        else if (style == "GPT")
            d.partitionStyle = 1;
        else if (style != "RAW")
            f.fail("partitionStyle", "must be MBR, GPT or RAW");
        for (const Fields& p : f.list("partitions")) {
            Partition part;
            part.number = static_cast<std::uint32_t>(p.number("number", 0, 0xFFFFFFFFu));
            part.offset = p.number("offset", 0, 0x7FFFFFFFFFFFFFFFull);
            part.length = p.number("length", 0, 0x7FFFFFFFFFFFFFFFull);
            part.mbrType = static_cast<std::uint8_t>(p.number("mbrType", 0, 255));
            part.typeGuid = p.hex("typeGuid", 16);
            part.idGuid = p.hex("idGuid", 16);
            // GUIDs that are shorter or not given are padded with zeros, so layout can always copy
            // exactly 16 bytes of each.
            part.typeGuid.resize(16, 0);
            part.idGuid.resize(16, 0);
            part.name = p.text("name");
            d.partitions.push_back(part);
        }
        const Fields faults = f.child("faults");
        d.deviceIdFails = faults.flag("deviceIdFails", false);
        d.layoutTooSmall = faults.flag("layoutTooSmall", false);
        d.overlongCounts = faults.flag("overlongCounts", false);
        // A later entry with the same path, in any case, replaces the earlier one in the lookup.
        // The earlier Disk stays in the vector but can no longer be found.
        byPath[diskStorageLower(f.text("path"))] = disks.size();
        disks.push_back(std::move(d));
    }
}

const DiskStorageSection::Disk* DiskStorageSection::find(const std::string& path) const {
    auto it = byPath.find(diskStorageLower(path));
    // The pointer stays valid: disks is only filled in the constructor.
    return it == byPath.end() ? nullptr : &disks[it->second];
}

// Clears returned and error first. True with error 0 means `out` holds the reply; true with an
// error means the call is answered with that error; false leaves the call for the caller to pass
// on.
bool DiskStorageSection::answer(const Disk& d, std::uint32_t code, const void* in,
                                std::uint32_t inLength, void* out, std::uint32_t outLength,
                                std::uint32_t& returned, std::uint32_t& error) {
    returned = 0;
    error = 0;
    if ((outLength && !out) || (inLength && !in)) {
        error = kErrorInvalidParameter;
        return true;
    }
    std::vector<std::uint8_t> bytes;
    switch (code) {
    case kIoctlStorageGetDeviceNumber:
        if (!d.hasDeviceNumber) {
            error = kErrorInvalidFunction;
            return true;
        }
        bytes.assign(12, 0);
        put(bytes, 0, 7, 4); // FILE_DEVICE_DISK
        put(bytes, 4, d.deviceNumber, 4);
        break;
    case kIoctlStorageQueryProperty: {
        // The query's input starts with a 4-byte property id followed by a query type, so fewer
        // than 8 bytes cannot hold both.
        if (inLength < 8) {
            error = kErrorInvalidParameter;
            return true;
        }
        std::uint32_t property = 0;
        std::memcpy(&property, in, 4);
        if (property == kStorageDeviceProperty) {
            bytes = deviceDescriptor(d);
        } else if (property == kStorageDeviceIdProperty && !d.deviceIdFails &&
                   !d.identifiers.empty()) {
            // Device ids are answered only when the file gives identifiers and the deviceIdFails
            // fault is off; otherwise the call reaches the invalid-function branch.
            bytes = deviceIds(d);
        } else if (property == kStorageAdapterProtocolSpecificProperty) {
            // An NVMe drive's protocol data: the disk's device answers.
            return false;
        } else if (property == kStorageAccessAlignmentProperty && d.physicalSectorSize) {
            // The 28-byte alignment answer puts the logical sector size at 16 (taken from the
            // geometry, else 512) and the physical sector size at 20. It is answered only when
            // physicalSectorSize is nonzero.
            bytes.assign(28, 0);
            put(bytes, 0, 28, 4);
            put(bytes, 4, 28, 4);
            put(bytes, 16, d.hasGeometry ? d.bytesPerSector : 512, 4);
            put(bytes, 20, d.physicalSectorSize, 4);
        } else {
            error = kErrorInvalidFunction;
            return true;
        }
        // A query answers as much of the descriptor as fits.
        returned = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), outLength));
        if (returned)
            std::memcpy(out, bytes.data(), returned);
        return true;
    }
    case kIoctlDiskGetDriveGeometry:
        if (!d.hasGeometry) {
            error = kErrorInvalidFunction;
            return true;
        }
        // The geometry reply starts empty; put grows it field by field to 24 bytes.
        put(bytes, 0, d.cylinders, 8);
        put(bytes, 8, 12, 4); // FixedMedia
        put(bytes, 12, d.tracksPerCylinder, 4);
        put(bytes, 16, d.sectorsPerTrack, 4);
        put(bytes, 20, d.bytesPerSector, 4);
        break;
    case kIoctlDiskGetLengthInfo:
        if (!d.hasLength) {
            error = kErrorInvalidFunction;
            return true;
        }
        put(bytes, 0, d.length, 8);
        break;
    case kIoctlDiskGetDriveLayoutEx:
        // The layoutTooSmall fault reports a short buffer whatever the caller's length, so a
        // caller that retries with a larger buffer keeps failing.
        if (d.layoutTooSmall) {
            error = kErrorInsufficientBuffer;
            return true;
        }
        bytes = layout(d);
        // A layout larger than the output buffer is refused with no bytes returned, unlike a
        // property query, which hands back a prefix.
        if (bytes.size() > outLength) {
            error = kErrorInsufficientBuffer;
            return true;
        }
        break;
    default:
        // Codes not handled here go on to the disk's device.
        return false;
    }
    // reply may copy part of an oversized answer into out, but returned is then reset to 0, so the
    // caller sees the error with no data.
    error = reply(bytes, out, outLength, returned);
    if (error)
        returned = 0;
    return true;
}

} // namespace devices
} // namespace sim
