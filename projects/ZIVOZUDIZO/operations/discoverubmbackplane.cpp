/*
 * Publishes a UBM backplane device, under the visited SEP, for each record in the answer to the
 * backplane-info sense command sent through the SEP's BMIC part. The visit runs only for a SEP
 * flagged as having a UBM backplane and sends the command with the SEP's device number. It reads a
 * record count from the answer and decodes each fixed-size record into attributes through the
 * small code-to-text helpers. The filter keeps FilterOFAStatus's verdict and marks a SEP without
 * the flag as not applicable.
 */
#include "projects/ZIVOZUDIZO/operations/discoverubmbackplane.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "projects/COMMANDMOD/core/controllercommand.h"
#include "projects/COMMANDMOD/core/controllertraits.h"
#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/answerview.h"
#include "projects/ZIVOZUDIZO/operations/executecommand.h"
#include "projects/ZIVOZUDIZO/operations/genericfilters.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"
#include "projects/ZIVOZUDIZO/operations/publishnonempty.h"
#include "projects/ZIVOZUDIZO/schema/ubmbackplane.h"

namespace Operations {

namespace {

namespace UbmNames = Interface::ZivozudIzo::UBMBackplane;
namespace UbmSep = Interface::ZivozudIzo::SEP;
namespace UbmCaps = Interface::ZivozudIzo::StorageEnclosure;

using SenseBackplaneInfo = SenseControllerCommand<BackplaneInfoTrait>;

// Answer layout: a count byte at offset 1, then 117-byte records from offset 4. For example,
// record 2 starts at 4 + 2*117 = 238.
constexpr std::size_t kUbmCountAt = 1;
constexpr std::size_t kUbmFirstRecordAt = 4;
constexpr std::size_t kUbmRecordSize = 117;
// Cap on the records read, whatever count the answer reports; a count of 40 reads only 32.
constexpr std::size_t kUbmMostRecords = 32;

// Comment attached by the filter next to the not-applicable reason.
const char kNoUbmBackplanesComment[] = "No UBM backplanes found or supported";

// Unsigned decimal text, used for the byte, 16-bit and 32-bit fields and for both parts of a
// backplane's identity.
std::string UbmDecimal(std::uint32_t value) {
    return Common::ToString(value);
}

// Codes 0 to 3 map to named programming capabilities; any other byte maps to UNKNOWN.
std::string UbmProgrammingCaps(std::uint8_t code) {
    switch (code) {
    case 0:
        return UbmCaps::ATTR_VALUE_BACKPLANE_UBM_PROGRAMMING_CAPS_NOT_SUPPORTED;
    case 1:
        return UbmCaps::ATTR_VALUE_BACKPLANE_UBM_PROGRAMMING_CAPS_ONLINE_SUPPORTED;
    case 2:
        return UbmCaps::ATTR_VALUE_BACKPLANE_UBM_PROGRAMMING_CAPS_OFFLINE_SUPPORTED;
    case 3:
        return UbmCaps::ATTR_VALUE_BACKPLANE_UBM_PROGRAMMING_CAPS_VENDOR_SPECIFIC;
    default:
        return UbmCaps::ATTR_VALUE_BACKPLANE_UBM_PROGRAMMING_CAPS_UNKNOWN;
    }
}

// Codes 0 to 4 map to named flash states; any other byte maps to UNKNOWN.
std::string UbmFlashStatus(std::uint8_t code) {
    switch (code) {
    case 0:
        return UbmNames::ATTR_VALUE_FLASH_STATUS_OK;
    case 1:
        return UbmNames::ATTR_VALUE_FLASH_STATUS_SUCCESS;
    case 2:
        return UbmNames::ATTR_VALUE_FLASH_STATUS_NEEDED;
    case 3:
        return UbmNames::ATTR_VALUE_FLASH_STATUS_FAILED;
    case 4:
        return UbmNames::ATTR_VALUE_FLASH_STATUS_IN_PROGRESS;
    default:
        return UbmNames::ATTR_VALUE_FLASH_STATUS_UNKNOWN;
    }
}

// The record's attributes, in the record's order. The three texts are kept
// whole, fill characters included.
void PublishBackplaneRecord(Core::Device& backplane, const AnswerView& record) {
    // Offsets within the record: single bytes at 0 to 5, a 16-bit value at 6, a 32-bit value at 8,
    // texts of 40, 32 and 32 characters at 12, 52 and 84, and the flash byte at 116, which is the
    // last of the 117.
    PublishTextValue(backplane, UbmNames::ATTR_NAME_UBM_INSTANCE, UbmDecimal(record.U8(0)));
    PublishTextValue(backplane, UbmNames::ATTR_NAME_VERSION_MAJOR, UbmDecimal(record.U8(1)));
    PublishTextValue(backplane, UbmNames::ATTR_NAME_VERSION_MINOR, UbmDecimal(record.U8(2)));
    PublishTextValue(backplane, UbmCaps::ATTR_NAME_BACKPLANE_UBM_PROGRAMMING_CAPS,
                     UbmProgrammingCaps(record.U8(3)));
    PublishTextValue(backplane, UbmNames::ATTR_NAME_BOX_NUMBER, UbmDecimal(record.U8(4)));
    PublishTextValue(backplane, UbmNames::ATTR_NAME_BAY_COUNT, UbmDecimal(record.U8(5)));
    PublishTextValue(backplane, UbmNames::ATTR_NAME_PCI_VENDOR_ID, UbmDecimal(record.U16(6)));
    PublishTextValue(backplane, UbmNames::ATTR_NAME_DEVICE_CODE, UbmDecimal(record.U32(8)));
    PublishTextValue(backplane, UbmNames::ATTR_NAME_PRODUCT_ID, record.Chars(12, 40));
    PublishTextValue(backplane, UbmNames::ATTR_NAME_PRODUCT_PART_NUMBER, record.Chars(52, 32));
    PublishTextValue(backplane, UbmNames::ATTR_NAME_BOARD_PART_NUMBER, record.Chars(84, 32));
    PublishTextValue(backplane, UbmNames::ATTR_NAME_FLASH_STATUS, UbmFlashStatus(record.U8(116)));
}

} // namespace

DiscoverUBMBackplane::DiscoverUBMBackplane() : Core::DeviceOperation(7) {}

DiscoverUBMBackplane::~DiscoverUBMBackplane() = default;

// The backplanes the processor's controller reports behind it, below it.
Core::OperationReturn DiscoverUBMBackplane::visit(Schema::SEP& device) {
    Core::OperationReturn result(Interface::QUORMod::ATTR_VALUE_STATUS_SUCCESS);
    // Without the flag the visit sends nothing and succeeds; the filter also reports such SEPs as
    // not applicable.
    if (!device.IsAttributeTrue(UbmSep::ATTR_NAME_SEP_HAS_UBM_BACKPLANE))
        return result;
    // Parsed as 16-bit; the same number addresses the command and begins each backplane's identity
    // text.
    const std::uint16_t number = static_cast<std::uint16_t>(
        Common::StringToInt16(device.GetAttribute(UbmSep::ATTR_NAME_DEVICE_NUMBER)));
    SenseBackplaneInfo command(number, 0);
    // On a failed send the result carries the failure and no backplane is published.
    if (!ExecuteCommand(command, static_cast<BMICDevice&>(device), result))
        return result;
    const AnswerView answer(command.dataBuffer);
    std::size_t count = answer.U8(kUbmCountAt);
    if (count > kUbmMostRecords)
        count = kUbmMostRecords;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = kUbmFirstRecordAt + i * kUbmRecordSize;
        // Stops at the first record that would not fit in the answer, so a short buffer yields
        // only its whole records.
        if (!answer.Holds(at, kUbmRecordSize))
            break;
        // Device number, a colon, then the record index; for example, the second record of SEP
        // number 3 is "3:1".
        const std::string identity =
            UbmDecimal(number) + ":" + UbmDecimal(static_cast<std::uint16_t>(i));
        const Common::shared_ptr<Core::Device> backplane(new Schema::UBMBackplane(
            static_cast<ConcreteSCSIDevice&>(device).GetAddress(), identity));
        // The backplane is published under the SEP before its attributes are filled in from the
        // record.
        Core::DevicePublisher::PublishDevice(device, backplane);
        PublishBackplaneRecord(*backplane, answer.Sub(at, kUbmRecordSize));
    }
    return result;
}

std::string DiscoverUBMBackplane::GetOperationName() {
    return Interface::ZivozudIzo::UBMBackplane::OPERATION_DISCOVER_UBM_BACKPLANE;
}

int DiscoverUBMBackplane::GetCategory() {
    return CATEGORY_DISCOVER;
}

Common::shared_ptr<Core::Filter> DiscoverUBMBackplane::pFilterImpl() {
    // Only a processor that reports a backplane behind it has any to find.
    class DiscoverUBMBackplaneFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override {
            // FilterOFAStatus's verdict is kept; a missing flag only adds the reason and comment
            // on top of it.
            Core::FilterReturn result = FilterOFAStatus().Evaluate(device);
            if (!device->IsAttributeTrue(UbmSep::ATTR_NAME_SEP_HAS_UBM_BACKPLANE)) {
                result.SetUnavailableReason(
                    Interface::QUORMod::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
                result.SetUnavailableReasonComment(kNoUbmBackplanesComment);
            }
            return result;
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverUBMBackplaneFilter());
}

} // namespace Operations
