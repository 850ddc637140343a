/*
 * Finds the disks below a storage adapter and describes them. Each child in the device tree, or
 * each disk under a matching IDE channel, becomes an address built from its disk interface path,
 * device number, unique identifier, bus type, model and serial number. The same addresses later
 * open the disk to read its partition layout and geometry. Mount points come from a process-wide
 * cache that maps disk number and extent start to a volume's path names. DiscoverAdapterDisks
 * empties that cache, and GetMountPointInformation fills it by walking every volume the first time
 * a disk number is missing.
 */
#include "projects/SYSMOD/core/osdisks.h"

#include "platform/DeviceTree.h"
#include "platform/Module.h"
#include "platform/Volumes.h"
#include "platform/WideText.h"
#include "projects/COMMON/debuglog.h"
#include "projects/COMMON/stringutils.h"
#include "projects/SYSMOD/core/commandcachefronts.h"
#include "projects/SYSMOD/core/devicenode.h"
#include "projects/SYSMOD/core/scsicommandhandler.h"
#include "projects/SYSMOD/core/storageadapterdiscovery.h"
#include "projects/SYSMOD/core/windowsnvme.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace Interface {
namespace SysMod {

namespace {

using Discovery::OneLine;

constexpr std::uint32_t kErrorInsufficientBuffer = 122;
constexpr std::uint32_t kErrorMoreData = 234;
constexpr std::uint32_t kQueryBufferSize = 8192;
// Layout buffers grow in steps: 624, then 1200, 1776 and so on, while the driver reports the
// buffer too small and the size stays within kMaxLayoutSize.
constexpr std::uint32_t kFirstLayoutSize = 624;
constexpr std::uint32_t kLayoutGrowth = 576;
// A layout of a thousand partitions is far beyond any disk: a driver that
// keeps asking for more gets no layout.
constexpr std::uint32_t kMaxLayoutSize = kDriveLayoutHeaderSize + 1024 * kPartitionInformationSize;
constexpr std::uint32_t kVolumeNameSize = 1024;
constexpr std::uint32_t kFirstPathNamesSize = 1024;
// Path name and extent buffers get at most four tries and never grow past 1 MiB.
constexpr std::uint32_t kMaxPathNamesSize = 1u << 20;
constexpr int kMaxPathNameTries = 4;
constexpr std::uint32_t kFirstExtentsSize = 32;
constexpr std::uint32_t kMaxExtentsSize = 1u << 20;
constexpr int kMaxExtentTries = 4;
// Each storage identifier keeps its fields in its first 16 bytes: type at 4, size at 8, next
// offset at 10 and association at 12. Its own bytes follow. The device-id answer keeps its
// identifier count at byte 8 of a 12-byte head.
constexpr std::uint32_t kStorageIdentifierHeader = 16;
constexpr std::uint32_t kDeviceIdDescriptorHeader = 12;
constexpr std::uint32_t kInquiryTimeout = 10;

// {AF9B60A0-1431-4F62-BC68-3311714A69AD} in memory order: the logical disk
// manager's data partition.
constexpr std::uint8_t kDynamicGptType[16] = {0xA0, 0x60, 0x9B, 0xAF, 0x31, 0x14, 0x62, 0x4F,
                                              0xBC, 0x68, 0x33, 0x11, 0x71, 0x4A, 0x69, 0xAD};

std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

std::uint64_t le64(const std::uint8_t* p) {
    return std::uint64_t(le32(p)) | (std::uint64_t(le32(p + 4)) << 32);
}

// Reads the bytes most significant first: {0x01, 0x02} read as 2 bytes gives 0x0102.
std::uint64_t be(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

// Two upper-case digits per byte, in byte order: {0x0A, 0xF0} gives 0AF0.
std::string hexText(const std::uint8_t* p, std::size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 0xF]);
    }
    return out;
}

std::string trim(const std::string& text) {
    const char* blanks = " \t\r\n\f\v";
    const std::size_t b = text.find_first_not_of(blanks);
    if (b == std::string::npos)
        return std::string();
    return text.substr(b, text.find_last_not_of(blanks) - b + 1);
}

// The text at an offset of a reply, up to its NUL or the end of the bytes
// returned; empty for an offset outside them.
std::string textAt(const std::uint8_t* reply, std::uint32_t returned, std::uint32_t offset) {
    // An offset of 0 means the field is absent from the reply.
    if (offset == 0 || offset >= returned)
        return std::string();
    const std::uint8_t* p = reply + offset;
    const void* nul = std::memchr(p, 0, returned - offset);
    const std::size_t n = nul ? static_cast<const std::uint8_t*>(nul) - p : returned - offset;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// Sends a 12-byte property query with the property id in its first byte and every other byte zero.
// The returned count is clamped to outLength so callers can index the reply by it.
bool queryProperty(DeviceNode& node, std::uint32_t propertyId, std::uint8_t* out,
                   std::uint32_t outLength, std::uint32_t& returned) {
    std::uint8_t query[12] = {};
    query[0] = static_cast<std::uint8_t>(propertyId);
    std::uint32_t error = 0;
    returned = 0;
    const bool ok = platform::deviceIoControl(node.GetHandle(), kIoctlStorageQueryProperty, query,
                                              sizeof query, out, outLength, returned, error);
    returned = std::min(returned, outLength);
    return ok;
}

// Asks for the id's length first and refuses 65536 or more. It reads into one extra zeroed slot so
// the text always ends, and the text stops at the first zero. Any tree error gives an empty
// string, which MakeDiskAddress rejects.
std::string childDeviceId(platform::DeviceTree& tree, platform::DevInst node) {
    std::uint32_t length = 0;
    if (tree.getDeviceIdSize(length, node) != platform::kCrSuccess || length >= 0x10000)
        return std::string();
    std::vector<char16_t> id(length + 1u, 0);
    if (tree.getDeviceId(node, id.data(), length + 1u) != platform::kCrSuccess)
        return std::string();
    std::size_t n = 0;
    while (n < length && id[n] != 0)
        ++n;
    return platform::wideToUtf8(std::u16string(id.data(), n));
}

// The identifier from IOCTL_STORAGE_QUERY_PROPERTY's device-id answer: the
// NAA identifier (an association-1 one ends the search), else the first SCSI
// name string or EUI-64. Identifiers that do not lie whole inside the reply,
// and anything after a next-offset of 0 or one past the reply, are not read.
std::string identifierFromDeviceIds(const std::uint8_t* reply, std::uint32_t returned) {
    if (returned < kDeviceIdDescriptorHeader)
        return std::string();
    const std::uint32_t count = le32(reply + 8);
    struct Found {
        std::uint32_t type, association;
        const std::uint8_t* bytes;
        std::uint16_t size;
    };
    std::vector<Found> ids;
    std::uint32_t pos = kDeviceIdDescriptorHeader;
    for (std::uint32_t i = 0; i < count; ++i) {
        // pos never passes returned, because each step keeps pos + next below it, so these
        // subtractions cannot wrap.
        if (returned - pos < kStorageIdentifierHeader)
            break;
        const std::uint8_t* id = reply + pos;
        const std::uint16_t size = le16(id + 8);
        if (returned - pos - kStorageIdentifierHeader < size)
            break;
        ids.push_back(Found{le32(id + 4), le32(id + 12), id + kStorageIdentifierHeader, size});
        const std::uint16_t next = le16(id + 10);
        // The next offset counts from the current identifier. With 100 bytes returned and an
        // identifier at 12 with next offset 36, the next one is read at 48; a next offset of 88 or
        // more ends the walk.
        if (next == 0 || next >= returned - pos)
            break;
        pos += next;
    }
    std::string result;
    for (const Found& f : ids) {
        // Type 3 identifiers of 8 or 16 bytes overwrite each other, so the last one wins unless
        // one with association 1 stops the search. For [A assoc 0, B assoc 1, C assoc 0] the
        // result is B; for [A assoc 0, C assoc 0] it is C.
        if (f.type == 3 && (f.size == 8 || f.size == 16)) {
            result = hexText(f.bytes, f.size);
            if (f.association == 1)
                break;
        }
    }
    if (!result.empty())
        return result;
    // Without a type 3 result, the first identifier of type 8 or type 2, in reply order, decides.
    // A type 8 text stops at its first zero byte and is made one line.
    for (const Found& f : ids) {
        if (f.type == 8) {
            const void* nul = std::memchr(f.bytes, 0, f.size);
            const std::size_t n = nul ? static_cast<const std::uint8_t*>(nul) - f.bytes : f.size;
            return OneLine(std::string(reinterpret_cast<const char*>(f.bytes), n));
        }
        if (f.type == 2)
            return hexText(f.bytes, f.size);
    }
    return std::string();
}

// The logical unit's NAA designator from VPD page 0x83.
std::string identifierFromVpd83(DeviceNode& node) {
    // A standard INQUIRY with the vital product data bit set, page 0x83 and an allocation length
    // of 0x0400, matching the 1024-byte page buffer.
    const std::uint8_t cdb[6] = {0x12, 0x01, 0x83, 0x04, 0x00, 0x00};
    std::vector<std::uint8_t> page(1024, 0);
    std::uint32_t dataLength = static_cast<std::uint32_t>(page.size());
    std::uint8_t sense[32] = {};
    std::uint32_t senseLength = sizeof sense;
    std::uint32_t lowLevel = 0;
    std::uint8_t scsiStatus = 0;
    if (!RouteSCSICommand(node, PROTOCOL_SCSI, std::string(), std::string(), std::string(), 0, cdb,
                          sizeof cdb, page.data(), dataLength, kInquiryTimeout, sense, senseLength,
                          lowLevel, scsiStatus, nullptr))
        return std::string();
    dataLength = std::min<std::uint32_t>(dataLength, static_cast<std::uint32_t>(page.size()));
    const std::uint32_t pageLength = static_cast<std::uint32_t>(be(&page[2], 2));
    // The page length at bytes 2 and 3 must fit within what arrived after the 4-byte page head;
    // nothing past it is read.
    if (dataLength < 4 || pageLength > dataLength - 4)
        return std::string();
    const std::uint32_t end = 4 + pageLength;
    std::uint32_t pos = 4;
    // Each designator has a 4-byte head with its length in byte 3. Byte 1 equal to 3 as a whole
    // means designator type 3 with association 0, and the first such designator is returned. For a
    // page length of 24, end is 28, and a first designator of length 8 at 4 moves the search to
    // 16.
    while (end - pos >= 4) {
        const std::uint32_t length = page[pos + 3];
        if (end - pos - 4 < length)
            break;
        if (page[pos + 1] == 3)
            return hexText(&page[pos + 4], length);
        pos += 4 + length;
    }
    return std::string();
}

const char* busTypeText(std::uint32_t busType) {
    switch (busType) {
    case 3:
    case 11:
        return "ATA";
    case 1:
    case 10:
        return "SCSI";
    case 8:
        return "RAID";
    case 17:
        return "NVME";
    default:
        return "OTHER";
    }
}

// The path names of a volume, joined by ","; empty when they cannot be read.
std::string volumePathNames(const std::string& volumeName) {
    // Starts at 1024 bytes and retries with the size the call asks for, at most four times. Any
    // other error, a needed size not above the current one, or one above 1 MiB gives an empty
    // string.
    std::uint32_t size = kFirstPathNamesSize;
    for (int attempt = 0; attempt < kMaxPathNameTries; ++attempt) {
        std::vector<char> names(size, 0);
        std::uint32_t needed = 0;
        std::uint32_t error = 0;
        if (platform::volumes().getVolumePathNamesForVolumeNameA(volumeName, names.data(), size,
                                                                 needed, error)) {
            std::string joined;
            std::size_t pos = 0;
            while (pos < names.size() && names[pos] != 0) {
                const std::size_t end =
                    std::find(names.begin() + pos, names.end(), '\0') - names.begin();
                if (!joined.empty())
                    joined += ",";
                joined.append(names.data() + pos, end - pos);
                pos = end + 1;
            }
            return joined;
        }
        if (error != kErrorMoreData || needed <= size || needed > kMaxPathNamesSize)
            return std::string();
        size = needed;
    }
    return std::string();
}

void cacheVolumeExtents(const std::string& volumeName, const std::string& pathNames) {
    // The volume name ends in a backslash; without it, the path names the volume device rather
    // than its root directory.
    std::string path = volumeName;
    if (!path.empty() && path.back() == '\\')
        path.pop_back();
    DeviceNode volume(path, true);
    if (!volume.IsOpen())
        return;
    std::uint32_t size = kFirstExtentsSize;
    for (int attempt = 0; attempt < kMaxExtentTries; ++attempt) {
        std::vector<std::uint8_t> reply(size, 0);
        std::uint32_t returned = 0;
        std::uint32_t error = 0;
        if (DeviceIoControlRetry(volume.GetHandle(), kIoctlVolumeGetVolumeDiskExtents, nullptr, 0,
                                 reply.data(), size, returned, error, kDeviceIoAttempts)) {
            returned = std::min(returned, size);
            if (returned < kDiskExtentsHeaderSize)
                return;
            // The extent count at the start of the reply is capped by the extents that fully
            // arrived. Each extent's disk number (first four bytes) and signed start offset (bytes
            // 8 to 15) key the cache. Every extent of the volume gets the same path names,
            // replacing earlier ones for the same key.
            const std::uint32_t count = std::min<std::uint32_t>(
                le32(reply.data()), (returned - kDiskExtentsHeaderSize) / kDiskExtentSize);
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::uint8_t* e = reply.data() + kDiskExtentsHeaderSize + i * kDiskExtentSize;
                GetMountPointCache()[le32(e)][static_cast<std::int64_t>(le64(e + 8))] = pathNames;
            }
            return;
        }
        Common::DebugLog::Printf(0x8, "GetMountPointInformation failed for volume %s, error = %d\n",
                                 volumeName.c_str(), static_cast<int>(error));
        // On a too-small buffer, the reply's first four bytes give the extent count, and the retry
        // asks for 28 bytes per extent plus 4, so 3 extents need 88 bytes. A request not above the
        // current size, or above 1 MiB, ends the attempts.
        if (error != kErrorMoreData || std::min(returned, size) < 4)
            return;
        const std::uint64_t wanted = 28ull * le32(reply.data()) + 4;
        if (wanted <= size || wanted > kMaxExtentsSize)
            return;
        size = static_cast<std::uint32_t>(wanted);
    }
}

void walkVolumes() {
    platform::Volumes& volumes = platform::volumes();
    std::vector<char> name(kVolumeNameSize, 0);
    std::uint32_t error = 0;
    const platform::VolumeSearch search =
        volumes.findFirstVolumeA(name.data(), kVolumeNameSize, error);
    if (search == platform::kInvalidVolumeSearch)
        return;
    do {
        // The last byte is forced to zero so each name read is a terminated string even when the
        // call filled the buffer.
        name.back() = 0;
        const std::string volumeName(name.data());
        cacheVolumeExtents(volumeName, volumePathNames(volumeName));
    } while (volumes.findNextVolumeA(search, name.data(), kVolumeNameSize, error));
    volumes.findVolumeClose(search);
}

} // namespace

MountPointCache& GetMountPointCache() {
    // One cache shared by every caller: DiscoverAdapterDisks resets it and walkVolumes fills it.
    static platform::LibraryStatic<MountPointCache> cache;
    return *cache;
}

Common::list<std::string> GetStorageVolumeList(const DeviceAddress& adapter) {
    Common::list<std::string> disks;
    const CommandCacheFronts* fronts = GetCommandCacheFronts();
    // An installed cache front answers instead of the device tree; without one, the disks are
    // discovered here.
    if (fronts != nullptr && fronts->getStorageVolumeList != nullptr)
        fronts->getStorageVolumeList(adapter, disks);
    else
        DiscoverAdapterDisks(adapter, disks);
    return disks;
}

bool IsSameIdeChannel(const std::string& channelLocation, const std::string& channelDeviceId) {
    // The channel is the location text after its first 8 characters, and it must equal the device
    // id's text after its last '&'. A location of 8 characters or fewer gives an empty channel,
    // and an id without '&' is compared whole.
    const std::string channel = channelLocation.size() > 8 ? channelLocation.substr(8) : "";
    const std::size_t amp = channelDeviceId.rfind('&');
    const std::string last =
        amp == std::string::npos ? channelDeviceId : channelDeviceId.substr(amp + 1);
    return channel == last;
}

std::uint32_t DiscoverAdapterDisks(const DeviceAddress& adapter, Common::list<std::string>& disks) {
    // Both the disk list and the mount point cache start empty, so mount points from an earlier
    // discovery are not reused.
    disks = Common::list<std::string>();
    GetMountPointCache() = MountPointCache();
    DeviceAddressLines lines;
    SplitAddress(adapter, lines);
    platform::DeviceTree& tree = platform::deviceTree();
    platform::DevInst node = 0;
    // The adapter's node is found by its base id, cut to 512 characters; if it is not found, the
    // result is 0 disks.
    if (tree.locateDevNode(node, platform::textToWide(lines[kLineBaseId].substr(0, 512))) !=
        platform::kCrSuccess)
        return 0;
    std::uint32_t count = 0;
    auto add = [&](platform::DevInst child) {
        DeviceAddress address;
        if (MakeDiskAddress(childDeviceId(tree, child), address)) {
            disks.PushBack(address);
            ++count;
        }
    };
    platform::DevInst child = 0;
    // Only the adapter's direct children are walked. A child that is not an IDE channel is taken
    // as a disk. A channel counts only when it matches the address's channel location, and then
    // its own children are the disks. A child whose address cannot be made is skipped and not
    // counted.
    for (std::uint32_t r = tree.getChild(child, node); r == platform::kCrSuccess;
         r = tree.getSibling(child, child)) {
        const std::string id = childDeviceId(tree, child);
        if (id.find("IDECHANNEL") == std::string::npos) {
            add(child);
        } else if (IsSameIdeChannel(lines[kLineChannelLocation], id)) {
            platform::DevInst disk = 0;
            for (std::uint32_t d = tree.getChild(disk, child); d == platform::kCrSuccess;
                 d = tree.getSibling(disk, disk))
                add(disk);
        }
    }
    return count;
}

bool FindDiskInterfacePath(const std::string& instanceId, std::string& path) {
    platform::DeviceTree& tree = platform::deviceTree();
    std::uint32_t length = 0;
    if (tree.getDeviceInterfaceListSize(platform::DeviceInterfaceClass::Disk, length) !=
            platform::kCrSuccess ||
        length == 0 || length > (1u << 24))
        return false;
    std::vector<char16_t> list(length, 0);
    if (tree.getDeviceInterfaceList(platform::DeviceInterfaceClass::Disk, list.data(), length) !=
        platform::kCrSuccess)
        return false;
    list.back() = 0;
    const std::string wanted = Common::ToUpper(instanceId);
    for (std::size_t pos = 0; pos < list.size() && list[pos] != 0;) {
        std::size_t end = pos;
        while (end < list.size() && list[end] != 0)
            ++end;
        const std::u16string candidate(list.data() + pos, end - pos);
        pos = end + 1;
        std::uint32_t type = 0;
        std::uint32_t size = 0;
        // The size query is expected to fail as buffer-too-small and to report the size in bytes.
        // The value buffer gets size/2 characters plus a zero slot.
        if (tree.getDeviceInterfaceProperty(candidate, platform::DevProperty::InstanceId, type,
                                            nullptr, size) != platform::kCrBufferSmall ||
            size == 0 || size > 0x10000)
            continue;
        std::vector<char16_t> value(size / 2 + 1, 0);
        if (tree.getDeviceInterfaceProperty(candidate, platform::DevProperty::InstanceId, type,
                                            value.data(), size) != platform::kCrSuccess)
            continue;
        std::size_t n = 0;
        while (n < value.size() && value[n] != 0)
            ++n;
        // Instance ids are compared without regard to case, and the first interface whose instance
        // matches gives the path.
        if (Common::ToUpper(platform::wideToUtf8(std::u16string(value.data(), n))) == wanted) {
            path = platform::wideToUtf8(candidate);
            return true;
        }
    }
    return false;
}

bool MakeDiskAddress(const std::string& instanceId, DeviceAddress& address) {
    DeviceAddressLines lines;
    // An address is made only for a device with a disk interface. Its lines are filled in so that
    // DeviceNode can open the disk.
    if (instanceId.empty() || !FindDiskInterfacePath(instanceId, lines[kLineNodePath]))
        return false;
    lines[kLineBaseId] = OneLine(instanceId);
    lines[kLineNodePath] = OneLine(lines[kLineNodePath]);
    lines[kLineOsDiskFlag] = "UNKNOWN";
    lines[kLineProtocol] = "5";
    DeviceNode node(lines, true);
    if (!node.IsOpen())
        return false;

    std::uint8_t number[12] = {};
    std::uint32_t returned = 0;
    std::uint32_t error = 0;
    // The device number is bytes 4 to 7 of the reply, so at least 8 bytes must come back; the
    // number also names the PhysicalDrive path.
    if (!platform::deviceIoControl(node.GetHandle(), kIoctlStorageGetDeviceNumber, nullptr, 0,
                                   number, sizeof number, returned, error) ||
        returned < 8)
        return false;
    const std::string deviceNumber = std::to_string(le32(number + 4));
    lines[kLineDeviceNumber] = deviceNumber;
    lines[kLineOsDiskPath] = "\\\\.\\PhysicalDrive" + deviceNumber;

    std::vector<std::uint8_t> reply(kQueryBufferSize, 0);
    // The VPD page 0x83 route is used only when the device-id query fails. A query that succeeds
    // but holds no usable identifier leaves the identifier empty.
    if (queryProperty(node, kStorageDeviceIdProperty, reply.data(), kQueryBufferSize, returned))
        lines[kLineUniqueIdentifier] = identifierFromDeviceIds(reply.data(), returned);
    else
        lines[kLineUniqueIdentifier] = identifierFromVpd83(node);

    std::fill(reply.begin(), reply.end(), 0);
    // The device descriptor must hold at least 32 bytes: vendor offset at 12, product offset at
    // 16, serial offset at 24 and bus type at 28. A failure here makes no address at all.
    if (!queryProperty(node, kStorageDeviceProperty, reply.data(), kQueryBufferSize, returned) ||
        returned < 32)
        return false;
    lines[kLineOsBusType] = busTypeText(returned >= 32 ? le32(&reply[28]) : 0);
    const std::uint32_t productOffset = le32(&reply[16]);
    const std::uint32_t serialOffset = le32(&reply[24]);
    if (productOffset >= 1 && productOffset < returned && serialOffset >= 1 &&
        serialOffset < returned) {
        // Model and serial are set only when both the product and serial offsets lie in the reply.
        // The vendor is padded to 8 characters before the product, so vendor ABC and product XYZ 1
        // give ABC, five blanks, then XYZ 1. An absent vendor leaves only blanks, which the outer
        // trim removes.
        std::string vendor = trim(textAt(reply.data(), returned, le32(&reply[12])));
        if (vendor.size() < 8)
            vendor.append(8 - vendor.size(), ' ');
        lines[kLineModel] =
            OneLine(trim(vendor + trim(textAt(reply.data(), returned, productOffset))));
        lines[kLineSerialNumber] = OneLine(trim(textAt(reply.data(), returned, serialOffset)));
    }
    address = JoinAddress(lines);
    return true;
}

PartitionList GetPartitionList(const DeviceAddress& disk) {
    PartitionList partitions;
    ReadPartitionLayout(disk, partitions);
    return partitions;
}

std::uint32_t ReadPartitionLayout(const DeviceAddress& disk, PartitionList& partitions) {
    DeviceAddressLines lines;
    SplitAddress(disk, lines);
    std::uint32_t count = 0;
    {
        // The node lives only in this block, so its handle is closed before
        // GetMountPointInformation, which may open every volume.
        DeviceNode node(lines, true);
        if (node.IsOpen()) {
            std::uint32_t size = kFirstLayoutSize;
            std::vector<std::uint8_t> layout;
            std::uint32_t returned = 0;
            bool ok = false;
            while (size <= kMaxLayoutSize) {
                layout.assign(size, 0);
                std::uint32_t error = 0;
                ok = platform::deviceIoControl(node.GetHandle(), kIoctlDiskGetDriveLayoutEx,
                                               nullptr, 0, layout.data(), size, returned, error);
                // Only a too-small buffer grows the layout. Success or any other error ends the
                // loop, and growing past kMaxLayoutSize ends it with ok false.
                if (ok || error != kErrorInsufficientBuffer)
                    break;
                size += kLayoutGrowth;
            }
            returned = std::min<std::uint32_t>(returned, static_cast<std::uint32_t>(layout.size()));
            // Style 0 is read as MBR and style 1 as GPT; style 2 yields no partitions. The number
            // of entries is capped by the bytes that arrived.
            if (ok && returned >= kDriveLayoutHeaderSize && le32(layout.data()) != 2) {
                const std::uint32_t style = le32(layout.data());
                const std::uint32_t entries = std::min<std::uint32_t>(
                    le32(layout.data() + 4),
                    (returned - kDriveLayoutHeaderSize) / kPartitionInformationSize);
                for (std::uint32_t i = 0; i < entries; ++i) {
                    const std::uint8_t* e =
                        layout.data() + kDriveLayoutHeaderSize + i * kPartitionInformationSize;
                    PartitionInfo p;
                    p.style = style == 0 ? "MBR" : style == 1 ? "GPT" : "UNKNOWN";
                    // Each entry holds its offset at 8, length at 16 and number at 24. GPT entries
                    // add the type at 32, the id at 48 and a name of up to 36 UTF-16 units at 72,
                    // which ends early at a zero unit.
                    p.offset = static_cast<std::int64_t>(le64(e + 8));
                    p.length = static_cast<std::int64_t>(le64(e + 16));
                    p.number = le32(e + 24);
                    if (style == 1) {
                        p.partitionType = hexText(e + 32, 16);
                        p.partitionId = hexText(e + 48, 16);
                        std::u16string name;
                        for (int c = 0; c < 36 && le16(e + 72 + 2 * c) != 0; ++c)
                            name.push_back(le16(e + 72 + 2 * c));
                        p.name = platform::wideToUtf8(name);
                        // A GPT entry is dynamic when its type matches kDynamicGptType; an MBR
                        // entry is dynamic when its type byte at 32 is 0x42.
                        p.dynamic = std::memcmp(e + 32, kDynamicGptType, 16) == 0;
                    } else if (style == 0) {
                        p.dynamic = e[32] == 0x42;
                    }
                    // Entries of zero length are dropped and not counted.
                    if (p.length > 0) {
                        partitions.PushBack(p);
                        ++count;
                    }
                }
            }
        }
    }
    // This runs even when the disk could not be opened. The disk number is parsed from the address
    // line, and mount points are matched by that number.
    GetMountPointInformation(
        static_cast<std::uint32_t>(Common::ParseDecimalInt(lines[kLineDeviceNumber])), partitions);
    return count;
}

void GetMountPointInformation(std::uint32_t diskNumber, PartitionList& partitions) {
    MountPointCache& cache = GetMountPointCache();
    // A disk number missing from the cache triggers a walk over every volume, which fills entries
    // for all disks seen. A disk with no volume extents stays missing, so each call for it walks
    // again.
    if (cache.Find(diskNumber) == cache.End())
        walkVolumes();
    const auto disk = cache.Find(diskNumber);
    if (disk == cache.End())
        return;
    for (PartitionInfo& p : partitions) {
        // Dynamic partitions collect every extent that starts inside them, joined by commas. A
        // partition at 1048576 with length 1073741824 takes an extent at 2097152 but not one at
        // 1074790400. Other partitions take the first extent whose start equals their offset
        // exactly.
        if (p.dynamic) {
            std::string joined;
            for (const auto& extent : disk->second) {
                // Unsigned: a layout's offset far below 0 must not overflow
                // the distance.
                if (p.length > 0 && extent.first >= p.offset &&
                    static_cast<std::uint64_t>(extent.first) -
                            static_cast<std::uint64_t>(p.offset) <
                        static_cast<std::uint64_t>(p.length))
                    joined += extent.second + ",";
            }
            if (!joined.empty())
                joined.pop_back();
            p.mountPoints = joined;
        } else {
            for (const auto& extent : disk->second) {
                if (extent.first == p.offset) {
                    p.mountPoints = extent.second;
                    break;
                }
            }
        }
    }
}

bool GetDiskGeometry(const DeviceAddress& disk, DiskGeometry& geometry) {
    // Always returns true; valid tells which fields were filled, and a disk that cannot be opened
    // leaves it 0.
    geometry.valid = 0;
    DeviceAddressLines lines;
    SplitAddress(disk, lines);
    DeviceNode node(lines, false);
    if (!node.IsOpen())
        return true;
    std::uint32_t returned = 0;
    std::uint32_t error = 0;
    std::uint8_t g[24] = {};
    // The 24-byte geometry answer holds cylinders at 0, tracks per cylinder at 12, sectors per
    // track at 16 and bytes per sector at 20.
    if (platform::deviceIoControl(node.GetHandle(), kIoctlDiskGetDriveGeometry, nullptr, 0, g,
                                  sizeof g, returned, error) &&
        returned >= sizeof g) {
        geometry.cylinders = le64(g);
        geometry.tracksPerCylinder = le32(g + 12);
        geometry.sectorsPerTrack = le32(g + 16);
        geometry.bytesPerSector = le32(g + 20);
        geometry.valid |= kGeometryBytesPerSector | kGeometryCylinders |
                          kGeometryTracksPerCylinder | kGeometrySectorsPerTrack;
    }
    std::uint8_t length[8] = {};
    if (platform::deviceIoControl(node.GetHandle(), kIoctlDiskGetLengthInfo, nullptr, 0, length,
                                  sizeof length, returned, error) &&
        returned >= sizeof length) {
        // The length in bytes is divided by the sector size, taken as 512 when the geometry gave
        // none: 500107862016 bytes over 512 is 976773168 blocks. A later capacity answer may
        // replace this count.
        if (geometry.bytesPerSector == 0)
            geometry.bytesPerSector = 512;
        geometry.blockCount = le64(length) / geometry.bytesPerSector;
        geometry.valid |= kGeometryBlockCount;
    }
    // The physical sector size starts as the logical one and can only be raised by the alignment
    // answer.
    if (geometry.valid & kGeometryBytesPerSector) {
        geometry.physicalSectorSize = geometry.bytesPerSector;
        geometry.valid |= kGeometryPhysicalSectorSize;
    }
    std::uint8_t alignment[28] = {};
    if (queryProperty(node, kStorageAccessAlignmentProperty, alignment, sizeof alignment,
                      returned) &&
        returned >= 24) {
        const std::uint32_t physical = le32(alignment + 20); // BytesPerPhysicalSector
        // The alignment answer's physical size replaces it only when larger and a power of two:
        // 4096 over 512 is taken, 3072 is not.
        if (geometry.physicalSectorSize != 0 && geometry.physicalSectorSize < physical &&
            (physical & (physical - 1)) == 0)
            geometry.physicalSectorSize = physical;
    }

    // A READ CAPACITY (16) command: opcode 0x9E with service action 0x10 and an allocation length
    // of 32 in byte 13. The sense data is placed right after the pass-through structure.
    SCSI_PASS_THROUGH_DIRECT_WITH_SENSE request = {};
    std::uint8_t data[32] = {};
    request.Sptd.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
    request.Sptd.CdbLength = 16;
    request.Sptd.SenseInfoLength = kSptdSenseSize;
    request.Sptd.DataIn = kScsiIoctlDataIn;
    request.Sptd.DataTransferLength = sizeof data;
    request.Sptd.TimeOutValue = 1;
    request.Sptd.DataBuffer = reinterpret_cast<std::uintptr_t>(data);
    request.Sptd.SenseInfoOffset = sizeof(SCSI_PASS_THROUGH_DIRECT);
    request.Sptd.Cdb[0] = 0x9E;
    request.Sptd.Cdb[1] = 0x10;
    request.Sptd.Cdb[13] = sizeof data;
    // A good status says nothing about how much came back: only the bytes
    // the driver reports as transferred are read, and a field counts only
    // when all of its bytes arrived. Without the last LBA (bytes 0 to 7) the
    // answer tells nothing, so the unit's address is not taken from it either.
    constexpr std::uint32_t kLastLbaBytes = 8;
    constexpr std::uint32_t kExponentBytes = 14; // block length and byte 13
    if (DeviceIoControlRetry(node.GetHandle(), kIoctlScsiPassThroughDirect, &request,
                             sizeof request, &request, sizeof request, returned, error,
                             kDeviceIoAttempts) &&
        returned >= sizeof(SCSI_PASS_THROUGH_DIRECT) && request.Sptd.ScsiStatus == 0) {
        // DataTransferLength comes back as the count the driver moved, capped at the 32-byte
        // buffer.
        const std::uint32_t received =
            std::min<std::uint32_t>(request.Sptd.DataTransferLength, sizeof data);
        if (received >= kLastLbaBytes) {
            // The answer's last block address plus 1 is the block count, replacing the count from
            // the length query. Path, target and LUN are read from the request as the driver
            // returned it.
            geometry.blockCount = be(data, 8) + 1;
            geometry.pathId = request.Sptd.PathId;
            geometry.targetId = request.Sptd.TargetId;
            geometry.lun = request.Sptd.Lun;
            geometry.valid |=
                kGeometryBlockCount | kGeometryPathId | kGeometryTargetId | kGeometryLun;
        }
        // Bytes 8 to 11 hold the logical block length, and the low 4 bits of byte 13 hold its
        // exponent to the physical sector: 512 with exponent 3 gives 4096. This overrides the
        // alignment value, and exponent 0 leaves it as it was.
        const std::uint8_t exponent =
            received >= kExponentBytes ? static_cast<std::uint8_t>(data[13] & 0x0F) : 0;
        if (exponent != 0) {
            geometry.physicalSectorSize = be(data + 8, 4) << exponent;
            geometry.valid |= kGeometryPhysicalSectorSize;
        }
    }
    return true;
}

} // namespace SysMod
} // namespace Interface
