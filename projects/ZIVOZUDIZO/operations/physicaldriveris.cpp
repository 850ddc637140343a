#include "projects/ZIVOZUDIZO/operations/physicaldriveris.h"

#include <cstring>

#include "projects/COMMANDMOD/core/scsicmds.h"
#include "projects/ZIVOZUDIZO/operations/answerview.h"
#include "projects/ZIVOZUDIZO/operations/physicaldriveidentify.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"
#include "projects/ZIVOZUDIZO/schema/schemahelpers.h"

namespace Operations {

namespace {

namespace ID = PhysicalDriveIdentify;

constexpr char kSignatureText[] = "QJRN_RIS";
constexpr std::uint32_t kLowestRangeValue = 9;
constexpr std::uint32_t kHighestRangeValue = 259;
// Blocks per read when the area's length allows it.
constexpr std::uint64_t kChunkBlocks = 8;

std::uint32_t BigEndian(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t n) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        v = v << 8 | bytes[at + i];
    }
    return v;
}

} // namespace

PhysicalDriveRIS::PhysicalDriveRIS(Schema::PhysicalDrive& d)
    : driveNode(d.GetSharedThis()), drive(d),
      identify(Common::copy_ptr<unsigned char>::MakeRaw(ID::kSize)) {
    if (driveNode) {
        controllerNode = FindParentController(driveNode);
    }
    std::memset(identify.Bytes(), 0, ID::kSize);
    ReadIdentify();
    ReadRIS();
}

PhysicalDriveRIS::~PhysicalDriveRIS() = default;

bool PhysicalDriveRIS::ReadIdentify() {
    Common::copy_ptr<unsigned char> answer;
    const Core::OperationReturn result = Schema::IdentifyPhysicalDrive(
        controllerNode, static_cast<BMICDevice&>(drive),
        static_cast<std::uint16_t>(drive.GetDeviceNumber()), answer, drive.GetLunNumber());
    // The record keeps its full size whatever the answer held.
    std::memset(identify.Bytes(), 0, ID::kSize);
    const std::uint64_t size = answer.Size() < ID::kSize ? answer.Size() : ID::kSize;
    if (size > 0 && answer.Bytes() != nullptr) {
        std::memcpy(identify.Bytes(), answer.Bytes(), static_cast<std::size_t>(size));
    }
    return result.IsSuccess();
}

bool PhysicalDriveRIS::ReadRIS() {
    const AnswerView id(identify);
    if (id.U8(ID::kExternalArraySupport) != 0) {
        return false;
    }
    const std::uint64_t count = id.U32(ID::kRisLength);
    const std::uint64_t blockSize = id.U16(ID::kBlockSize);
    const std::uint64_t first = count > 0 ? id.U64(ID::kRisFirstBlock) : 0;
    // The drive names the size of this read: an area without blocks, with
    // blocks of no size, ending past the last 64-bit block number or larger
    // than any reserved area is neither allocated nor read.
    if (count == 0 || blockSize == 0 || count - 1 > ~std::uint64_t(0) - first ||
        count > kMaxBytes / blockSize) {
        return false;
    }
    data.assign(static_cast<std::size_t>(count * blockSize), 0);
    hasData = true;
    const std::uint64_t chunk = count % kChunkBlocks == 0 ? kChunkBlocks : 1;
    const std::uint32_t chunkBytes = static_cast<std::uint32_t>(chunk * blockSize);
    bool ok = true;
    std::uint64_t block = first;
    for (std::uint64_t i = 0; i < count / chunk && ok; ++i, block += chunk) {
        std::uint8_t* into = data.data() + i * chunkBytes;
        const std::uint32_t size = static_cast<std::uint32_t>(blockSize);
        // READ(10) carries 32-bit block numbers: a chunk that reaches past
        // them goes out as READ(16), also when the area began below.
        if (block + (chunk - 1) > 0xFFFFFFFFu) {
            SCSIRead16 read(block, into, chunkBytes, size);
            read.SetNoCacheStore(true);
            read.SetBypassCache(true);
            ok = read.Execute(static_cast<SCSIDevice&>(drive));
        } else {
            SCSIRead10 read(static_cast<std::uint32_t>(block), into, chunkBytes, size);
            read.SetNoCacheStore(true);
            read.SetBypassCache(true);
            ok = read.Execute(static_cast<SCSIDevice&>(drive));
        }
    }
    driveIndex = data[kIndex];
    // A record read only in part is no record: its later bytes are zeros
    // that were never on the drive.
    complete = ok;
    return ok;
}

bool PhysicalDriveRIS::IsValid() const {
    if (!hasData || !complete || data.size() < kLength + 4) {
        return false;
    }
    if (std::memcmp(data.data() + kSignature, kSignatureText, 8) != 0) {
        return false;
    }
    const std::uint32_t range = BigEndian(data, kRangeField, 2);
    if (range < kLowestRangeValue || range > kHighestRangeValue) {
        return false;
    }
    // The record's length, serial number and drive entry must all lie in
    // the bytes read.
    const std::uint32_t length = BigEndian(data, kLength, 4);
    if (length < kSignature || length > data.size()) {
        return false;
    }
    if (kSerialNumber + kSerialNumberWidth > data.size() ||
        kDriveBox + kDriveEntrySize * driveIndex + 2 > data.size()) {
        return false;
    }
    const std::uint32_t crc = Schema::Crc32(0, data.data() + kSignature, length - kSignature);
    return crc == BigEndian(data, kCrc, 4);
}

std::string PhysicalDriveRIS::GetCreatingControllerSerialNumber() const {
    return AnswerView(data.data(), data.size()).Text(kSerialNumber, kSerialNumberWidth);
}

std::uint8_t PhysicalDriveRIS::GetDriveBox() const {
    return AnswerView(data.data(), data.size()).U8(kDriveBox + kDriveEntrySize * driveIndex);
}

std::uint8_t PhysicalDriveRIS::GetDriveBay() const {
    return AnswerView(data.data(), data.size()).U8(kDriveBox + kDriveEntrySize * driveIndex + 1);
}

} // namespace Operations
