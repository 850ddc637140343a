/*
 * Turns the SEP and backplane bytes of a bus-parameters record into enclosure attributes. It first
 * scans the per-SEP backplane type codes to learn whether a PIC, a UBM, or both kinds are present.
 * It then publishes the SEP count and the first SEP's type, the UBM version and capabilities when
 * the controller supports them, and the fields of each kind found. Values are read at fixed
 * offsets through AnswerView, and string fields are cut to their width and to the record's size.
 */
#include "projects/ZIVOZUDIZO/operations/sepbackplaneinfo.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/answerview.h"

namespace Operations {

namespace {

namespace SE = Interface::ZivozudIzo::StorageEnclosure;
namespace AC = Interface::ZivozudIzo::ArrayController;

// Record offsets.
constexpr std::size_t kSepCount = 324;
// One type code byte per SEP starts here, in SEP order.
constexpr std::size_t kBackplaneTypes = 325;
// Only the first 16 type codes are scanned, whatever the SEP count says.
constexpr std::size_t kScannedTypes = 16;
constexpr std::size_t kPicApplicationVersion = 1190;
constexpr std::size_t kPicBootloaderVersion = 1191;
constexpr std::size_t kPicInBootloader = 1193;
constexpr std::size_t kPicProductName = 1194;
constexpr std::size_t kUbmImageMajor = 1276;
constexpr std::size_t kUbmImageMinor = 1277;
constexpr std::size_t kUbmVendorId = 1278;
constexpr std::size_t kUbmDeviceCode = 1280;
constexpr std::size_t kUbmPartNumber = 1284;
constexpr std::size_t kUbmProductName = 1316;
constexpr std::size_t kUbmProgrammingCaps = 1348;

constexpr std::uint8_t kPicBackplane = 5;
constexpr std::uint8_t kUbmBackplane = 6;
constexpr std::uint8_t kUbmType1Backplane = 7;

void BackplanePublish(Core::Device& device, const std::string& name, const std::string& value) {
    Core::AttributePublisher::PublishNonEmpty(device, Core::Attribute(name, value), false);
}

// Character fields end at their width or at the first NUL; a field that
// lies partly past a short record is cut there.
std::string BackplaneField(const AnswerView& record, std::size_t at, std::size_t width) {
    if (!record.Holds(at, 1))
        return std::string();
    // This is never negative, because Holds has just confirmed that byte `at` lies within the
    // record.
    const std::size_t available = record.Size() - at;
    // For example, with a 1300-byte record, a 32-wide field at 1284 is cut to the 16 bytes that
    // remain.
    return Common::FixedFieldToString(record.Data() + at, width < available ? width : available);
}

std::string ReportedBackplaneType(std::uint8_t code) {
    static const char* const values[] = {
        SE::ATTR_VALUE_SEP_REPORTED_BACKPLANE_TYPE_NO_MANAGEMENT,
        SE::ATTR_VALUE_SEP_REPORTED_BACKPLANE_TYPE_SGPIO,
        SE::ATTR_VALUE_SEP_REPORTED_BACKPLANE_TYPE_SGPIO_OVER_SMP,
        SE::ATTR_VALUE_SEP_REPORTED_BACKPLANE_TYPE_SSP,
        SE::ATTR_VALUE_SEP_REPORTED_BACKPLANE_TYPE_I2C_QJX_VEXLAN,
        SE::ATTR_VALUE_SEP_REPORTED_BACKPLANE_TYPE_I2C_QJX_TULMA,
        SE::ATTR_VALUE_SEP_REPORTED_BACKPLANE_TYPE_I2C_UBM_BACKPLANE,
        SE::ATTR_VALUE_SEP_REPORTED_BACKPLANE_TYPE_I2C_QJX_UBM_TYPE1,
        SE::ATTR_VALUE_SEP_REPORTED_BACKPLANE_TYPE_NOT_CONNECTED,
        SE::ATTR_VALUE_SEP_REPORTED_BACKPLANE_TYPE_MIXED,
        SE::ATTR_VALUE_SEP_REPORTED_BACKPLANE_TYPE_VPP,
        SE::ATTR_VALUE_SEP_REPORTED_BACKPLANE_TYPE_DIRECT_ATTACH,
    };
    // The code indexes the table directly: 0 to 11 have names, and 12 or more gives UNKNOWN.
    if (code < sizeof(values) / sizeof(values[0]))
        return values[code];
    return SE::ATTR_VALUE_SEP_REPORTED_BACKPLANE_TYPE_UNKNOWN;
}

std::string UbmProgrammingCaps(std::uint8_t code) {
    // Code 2 is not listed, so it falls to UNKNOWN just like any code above 4.
    switch (code) {
    case 0:
        return SE::ATTR_VALUE_BACKPLANE_UBM_PROGRAMMING_CAPS_NOT_SUPPORTED;
    case 1:
        return SE::ATTR_VALUE_BACKPLANE_UBM_PROGRAMMING_CAPS_ONLINE_SUPPORTED;
    case 3:
        return SE::ATTR_VALUE_BACKPLANE_UBM_PROGRAMMING_CAPS_OFFLINE_SUPPORTED;
    case 4:
        return SE::ATTR_VALUE_BACKPLANE_UBM_PROGRAMMING_CAPS_VENDOR_SPECIFIC;
    default:
        return SE::ATTR_VALUE_BACKPLANE_UBM_PROGRAMMING_CAPS_UNKNOWN;
    }
}

} // namespace

void PublishSEPBackplaneInfo(Core::Device& device,
                             const Common::copy_ptr<_SENSE_BUS_PARAMETERS>& record,
                             Common::shared_ptr<Core::Device> controller) {
    const AnswerView bus(record);
    const std::uint8_t sepCount = bus.U8(kSepCount);
    bool picFound = false;
    bool ubmFound = false;

    // With a count of 0, only the final PIC present FALSE is published.
    if (sepCount != 0) {
        // The scan stops at the smaller of the SEP count and 16, or early once both kinds have
        // been seen. With a count of 20, the bytes at 325 to 340 are read.
        for (std::size_t i = 0; i < sepCount && i < kScannedTypes && !(picFound && ubmFound); ++i) {
            const std::uint8_t code = bus.U8(kBackplaneTypes + i);
            if (code == kPicBackplane)
                picFound = true;
            else if (code == kUbmBackplane || code == kUbmType1Backplane)
                ubmFound = true;
        }
        BackplanePublish(device, SE::ATTR_NAME_SEP_DEVICE_COUNT, Common::ToString(sepCount));
        // The reported type is always taken from the first SEP's code alone.
        BackplanePublish(device, SE::ATTR_NAME_SEP_REPORTED_BACKPLANE_TYPE,
                         ReportedBackplaneType(bus.U8(kBackplaneTypes)));

        // Both conditions are needed: a UBM code among the scanned SEPs, and a controller that is
        // present and reports the UBM caps field as supported.
        if (ubmFound && controller &&
            controller->IsAttributeTrue(AC::ATTR_NAME_UBM_CAPS_FIELD_SUPPORTED)) {
            const std::string caps = UbmProgrammingCaps(bus.U8(kUbmProgrammingCaps));
            // The UBM version published here is the 32-bit value at 1280, the same value that is
            // published below as the manager device code.
            BackplanePublish(device, SE::ATTR_NAME_BACKPLANE_UBM_VERSION,
                             Common::ToString(static_cast<unsigned int>(bus.U32(kUbmDeviceCode))));
            BackplanePublish(device, SE::ATTR_NAME_BACKPLANE_UBM_PROGRAMMING_CAPS, caps);
        }

        // PIC before UBM, so that with both the product name is the UBM one.
        if (picFound) {
            BackplanePublish(device, SE::ATTR_NAME_BACKPLANE_PIC_PRESENT,
                             SE::ATTR_VALUE_BACKPLANE_PIC_PRESENT_TRUE);
            BackplanePublish(device, SE::ATTR_NAME_BACKPLANE_PIC_APPLICATION_FW_VERSION,
                             Common::ToString(bus.U8(kPicApplicationVersion)));
            BackplanePublish(device, SE::ATTR_NAME_BACKPLANE_PIC_BOOTLOADER_FW_VERSION,
                             Common::ToString(bus.U8(kPicBootloaderVersion)));
            // Only a byte value of exactly 1 counts as in the bootloader; any other value
            // publishes FALSE.
            BackplanePublish(device, SE::ATTR_NAME_BACKPLANE_PIC_IN_BOOTLOADER,
                             bus.U8(kPicInBootloader) == 1
                                 ? SE::ATTR_VALUE_BACKPLANE_PIC_IN_BOOTLOADER_TRUE
                                 : SE::ATTR_VALUE_BACKPLANE_PIC_IN_BOOTLOADER_FALSE);
            BackplanePublish(device, SE::ATTR_NAME_BACKPLANE_PIC_PRODUCT_NAME,
                             BackplaneField(bus, kPicProductName, 16));
        }
        if (ubmFound) {
            // The minor number is zero-padded to two digits, so major 3 with minor 5 gives "3.05".
            char minor[8];
            std::snprintf(minor, sizeof(minor), "%02u",
                          static_cast<unsigned>(bus.U8(kUbmImageMinor)));
            // A UBM also sets PIC present to TRUE, and its type is published as UBM.
            BackplanePublish(device, SE::ATTR_NAME_BACKPLANE_PIC_PRESENT,
                             SE::ATTR_VALUE_BACKPLANE_PIC_PRESENT_TRUE);
            BackplanePublish(device, SE::ATTR_NAME_BACKPLANE_PIC_IMAGE_VERSION,
                             Common::ToString(bus.U8(kUbmImageMajor)) + "." + minor);
            BackplanePublish(device, SE::ATTR_NAME_BACKPLANE_PIC_PCI_VENDOR_ID,
                             Common::UShortToString(bus.U16(kUbmVendorId)));
            BackplanePublish(device, SE::ATTR_NAME_BACKPLANE_PIC_MANAGER_DEVICE_CODE,
                             Common::ToString(static_cast<unsigned int>(bus.U32(kUbmDeviceCode))));
            BackplanePublish(device, SE::ATTR_NAME_BACKPLANE_PIC_PART_NUMBER,
                             BackplaneField(bus, kUbmPartNumber, 32));
            BackplanePublish(device, SE::ATTR_NAME_BACKPLANE_PIC_PRODUCT_NAME,
                             BackplaneField(bus, kUbmProductName, 32));
            BackplanePublish(device, SE::ATTR_NAME_BACKPLANE_PIC_TYPE,
                             SE::ATTR_VALUE_BACKPLANE_PIC_TYPE_UBM);
        }
    }
    // This is reached both when the SEP count is 0 and when none of the scanned codes is PIC or
    // UBM.
    if (!picFound && !ubmFound) {
        BackplanePublish(device, SE::ATTR_NAME_BACKPLANE_PIC_PRESENT,
                         SE::ATTR_VALUE_BACKPLANE_PIC_PRESENT_FALSE);
    }
}

} // namespace Operations
