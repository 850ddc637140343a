/*
 * Flashes a backplane PIC image that sits in caller memory, given as a decimal address and size,
 * through the array controller above the enclosure. The filter and visit both look up that
 * controller and the enclosure's box index. visit then parses and bounds the arguments and picks
 * one of two paths. An image of up to 0xFFFF bytes goes whole in one command. A larger image, on a
 * backplane of UBM version 5 or later whose controller supports chunking, goes through
 * FlashSegmented, which empties the collect buffer, sends 16 KiB segments in order and flashes
 * only if every segment succeeded.
 */
#include "projects/RUVADEZO/operations/writeflashbackplanepic.h"

#include <cstring>
#include <limits>

#include "projects/COMMANDMOD/core/controllercommand.h"
#include "projects/COMMANDMOD/core/controllertraits.h"
#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/filter.h"
#include "projects/QUORMOD/core/filterreturn.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/RUVADEZO/operations/driveflashsupport.h"
#include "projects/ZIVOZUDIZO/operations/executecommand.h"
#include "projects/ZIVOZUDIZO/operations/genericfilters.h"
#include "projects/ZIVOZUDIZO/operations/publishargumentstatus.h"
#include "projects/ZIVOZUDIZO/operations/readofastatus.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"

namespace Operations {

namespace {

namespace QM = Interface::QUORMod;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace SE = Interface::ZivozudIzo::StorageEnclosure;
namespace BP = Interface::RuvadEzo::BackplanePIC;
namespace RC = Interface::RuvadEzo::ArrayController;

using FlashWholeImage = SetControllerCommand<FlashTulmaBackplaneTrait>;
using FlashCollectedImage = NoTransferControllerCommand<FlashTulmaBackplaneTraitNoTransfer>;

// Segment size and the most segments the command word can number, since the segment count and
// index each get a high and a low byte.
constexpr std::uint32_t kPicSegmentSize = 16384;
constexpr std::uint32_t kPicMaxSegments = 0xFFFF;
// The CDB's transfer length is 16 bits wide.
constexpr std::uint32_t kMaxWholeImage = 0xFFFF;
// A backplane reporting a UBM version below this is always flashed whole.
constexpr std::uint32_t kFirstSegmentedUbmVersion = 5;

const char* const kNoPicComment = "The operation is only supported for when the backplane has PIC "
                                  "present.";
const char* const kNoControllerComment =
    "The operation is only supported for an enclosure behind an array controller.";
const char* const kNoBoxComment = "The enclosure has no usable box index.";

// Command word shared by both flash commands: the box index in the top byte and 0x02 in the next,
// so box 3 gives 0x03020000.
std::uint32_t FlashWord(std::uint8_t box) {
    return static_cast<std::uint32_t>(box) << 24 | 0x02u << 16;
}

// The box index of the enclosure: digits only, 0 to 255. A missing or
// unusable index would address some other backplane.
bool BoxIndex(Core::Device& enclosure, std::uint8_t& box) {
    if (!enclosure.HasAttribute(SE::ATTR_NAME_BOX_INDEX)) {
        return false;
    }
    const std::string text = enclosure.GetAttribute(SE::ATTR_NAME_BOX_INDEX);
    // Four or more characters are refused even with leading zeros; "300" passes here and fails the
    // range test below, while "007" is taken as 7.
    if (text.empty() || text.size() > 3) {
        return false;
    }
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 0xFF) {
        return false;
    }
    box = static_cast<std::uint8_t>(value);
    return true;
}

// The array controller above the enclosure, or null.
Schema::ArrayController* Controller(const Common::shared_ptr<Core::Device>& enclosure) {
    const Common::shared_ptr<Core::Device> parent = FindParentArrayController(enclosure);
    // The type attribute is checked first; the dynamic_cast below can still give null for a device
    // of another class.
    if (!parent ||
        !parent->HasAttributeValue(QM::ATTR_NAME_TYPE, AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER)) {
        return nullptr;
    }
    return dynamic_cast<Schema::ArrayController*>(parent.get());
}

// Checks in this order: array controller above, activation status, PIC present, box index; the
// first failing check decides the reason and comment.
class WriteFlashBackplanePICFilter : public Core::Filter {
public:
    Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override {
        Core::FilterReturn result;
        Schema::ArrayController* controller = device ? Controller(device) : nullptr;
        std::uint8_t box = 0;
        if (controller == nullptr) {
            Refuse(result, kNoControllerComment);
            return result;
        }
        // A pending activation refuses too.
        result = FilterOFAStatus(1).Evaluate(controller->GetSharedThis());
        if (!result.IsAvailable()) {
            return result;
        }
        // Reached only with the available result of the activation filter, which Refuse then
        // overwrites.
        if (!device->HasAttributeValue(SE::ATTR_NAME_BACKPLANE_PIC_PRESENT,
                                       SE::ATTR_VALUE_BACKPLANE_PIC_PRESENT_TRUE)) {
            Refuse(result, kNoPicComment);
        } else if (!BoxIndex(*device, box)) {
            Refuse(result, kNoBoxComment);
        }
        return result;
    }

private:
    // Every refusal in this filter uses the same reason and differs only in the comment text.
    static void Refuse(Core::FilterReturn& result, const char* comment) {
        result.SetUnavailableReason(QM::ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_APPLICABLE);
        result.SetUnavailableReasonComment(comment);
    }
};

// Capability schema for one argument: a single numeric value set absolutely, with an open range
// and one instance whose value is empty.
Common::shared_ptr<Core::Capability> NumericClass(const char* name) {
    Common::shared_ptr<Core::Capability> node(new CapabilityClass(
        Core::AttributeValue(name), Core::AttributeValue(QM::ATTR_VALUE_INSTANCE_TYPE_NUMERIC),
        Core::AttributeValue(QM::ATTR_VALUE_CARDINALITY_SINGLE),
        Core::AttributeValue(QM::ATTR_VALUE_ACTION_ABSOLUTE),
        Core::AttributeValue(QM::ATTR_VALUE_INSTANCE_RANGE_OPEN)));
    node->AddCapability(Common::shared_ptr<Core::Capability>(
        new CapabilityInstance(Core::AttributeValue(""), false, false)));
    return node;
}

} // namespace

WriteFlashBackplanePIC::WriteFlashBackplanePIC() : Core::DeviceOperation(7) {}

WriteFlashBackplanePIC::~WriteFlashBackplanePIC() = default;

Core::OperationReturn WriteFlashBackplanePIC::visit(Schema::StorageEnclosure& device) {
    Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
    // Both missing arguments are published before returning, so the caller sees every missing name
    // at once.
    if (!HasArgument(BP::ATTR_NAME_BUFFER_ADDRESS)) {
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_MISSING, BP::ATTR_NAME_BUFFER_ADDRESS,
                              result);
    }
    if (!HasArgument(BP::ATTR_NAME_BUFFER_SIZE)) {
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_MISSING, BP::ATTR_NAME_BUFFER_SIZE,
                              result);
    }
    if (!result.IsSuccess()) {
        return result;
    }
    // Values that would wrap are refused before anything is sent: a wrapped
    // length or segment number flashes part of an image, a wrapped address
    // reads some other memory.
    std::uint64_t address = 0;
    // The address must fit a pointer on this platform and be non-zero; the size must fit 32 bits
    // and be non-zero.
    if (!DriveFlash::ParseDecimal(GetArgument(BP::ATTR_NAME_BUFFER_ADDRESS),
                                  std::numeric_limits<std::uintptr_t>::max(), address) ||
        address == 0) {
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID, BP::ATTR_NAME_BUFFER_ADDRESS,
                              result);
        return result;
    }
    std::uint64_t length = 0;
    if (!DriveFlash::ParseDecimal(GetArgument(BP::ATTR_NAME_BUFFER_SIZE), 0xFFFFFFFFu, length) ||
        length == 0) {
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID, BP::ATTR_NAME_BUFFER_SIZE,
                              result);
        return result;
    }
    const std::uint32_t size = static_cast<std::uint32_t>(length);
    Schema::ArrayController* controller = Controller(device.GetSharedThis());
    std::uint8_t box = 0;
    // Returns a bare FAILURE with no reason attribute, unlike the argument errors above.
    if (controller == nullptr || !BoxIndex(device, box)) {
        return Core::OperationReturn(QM::ATTR_VALUE_STATUS_FAILURE);
    }
    // The image is read in place; each path copies from it into buffers owned by its commands.
    const std::uint8_t* image =
        reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(address));

    // A missing UBM version attribute counts as older than version 5.
    const bool ubm = device.HasAttribute(SE::ATTR_NAME_BACKPLANE_UBM_VERSION) &&
                     static_cast<std::uint32_t>(Common::ParseDecimalInt(device.GetAttribute(
                         SE::ATTR_NAME_BACKPLANE_UBM_VERSION))) >= kFirstSegmentedUbmVersion;
    // An image of 16384 bytes or less is always sent whole, even where segments are supported.
    const bool segmented = controller->IsAttributeTrue(AC::ATTR_NAME_UBM_FW_CHUNKING_SUPPORTED) &&
                           ubm && size > kPicSegmentSize;
    if (segmented) {
        // Rounds up, so 16385 bytes make 2 segments; the cap allows up to 0xFFFF * 16384 =
        // 1073725440 bytes.
        if ((size + (kPicSegmentSize - 1)) / kPicSegmentSize > kPicMaxSegments) {
            PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID, BP::ATTR_NAME_BUFFER_SIZE,
                                  result);
            return result;
        }
        return FlashSegmented(result, *controller, box, image, size);
    }
    // The whole-image command cannot describe more than 0xFFFF bytes, so a larger image without
    // segment support is refused here.
    if (size > kMaxWholeImage) {
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID, BP::ATTR_NAME_BUFFER_SIZE,
                              result);
        return result;
    }
    // The image is copied into a buffer owned by the command before it is sent.
    FlashWholeImage::Buffer buffer = FlashWholeImage::Buffer::MakeRaw(size);
    std::memcpy(buffer.Bytes(), image, size);
    FlashWholeImage command(FlashWord(box), 0, size, buffer);
    ExecuteCommand(command, controller, result);
    return result;
}

// result arrives as a copy of visit's SUCCESS result and is returned carrying any command failure.
Core::OperationReturn WriteFlashBackplanePIC::FlashSegmented(Core::OperationReturn result,
                                                             Schema::ArrayController& controller,
                                                             std::uint8_t box,
                                                             const std::uint8_t* image,
                                                             std::uint32_t size) {
    // Falls back to a clone when the controller has no shared handle, so the activation checks
    // still get a device.
    Common::shared_ptr<Core::Device> shared = controller.GetSharedThis();
    if (!shared) {
        shared = controller.Clone();
    }
    // Checked again at send time, apart from the filter; a pending or running activation fails
    // with the OFA_RUNNING reason and nothing is sent.
    if (IsOFAInitiatePending(shared) || IsOFARunning(shared)) {
        result = Core::OperationReturn(QM::ATTR_VALUE_STATUS_FAILED);
        result.SetAttribute(Core::Attribute(
            QM::ATTR_NAME_OPERATION_FAILURE_REASON,
            Core::AttributeValue(RC::ATTR_VALUE_OPERATION_FAILURE_REASON_OFA_RUNNING)));
        return result;
    }
    const std::uint32_t n = (size + (kPicSegmentSize - 1)) / kPicSegmentSize;
    BMICDevice& bmic = controller;
    // The collect buffer is emptied before the first segment is collected.
    FreeCollectBufferComponent freeBuffer;
    freeBuffer.Execute(bmic);
    std::uint32_t remaining = size;
    const std::uint8_t* source = image;
    // Segments are numbered from 1; the loop stops after the first failing command, and the flash
    // below is then skipped. Example: 40000 bytes give n = 3, with segments of 16384, 16384 and
    // 7232 bytes.
    for (std::uint32_t i = 1; i <= n && remaining != 0 && result.IsSuccess(); ++i) {
        const std::uint32_t d = remaining < kPicSegmentSize ? remaining : kPicSegmentSize;
        CollectBufferComponent::Buffer segment = CollectBufferComponent::Buffer::MakeRaw(d);
        std::memcpy(segment.Bytes(), source, d);
        // Layout from the top: n high byte, i high byte, n low byte, i low byte. For n = 300
        // (0x012C) and i = 257 (0x0101) the word is 0x01012C01; for n = 3 and i = 2 it is
        // 0x00000302.
        const std::uint32_t word =
            (n >> 8 & 0xFF) << 24 | (i >> 8 & 0xFF) << 16 | (n & 0xFF) << 8 | (i & 0xFF);
        CollectBufferComponent command(word, segment);
        ExecuteCommand(command, &controller, result);
        source += d;
        remaining -= d;
    }
    if (result.IsSuccess()) {
        // This flash command carries no data and uses the same box word as the whole-image path.
        FlashCollectedImage flash(FlashWord(box));
        ExecuteCommand(flash, &controller, result);
    }
    return result;
}

Common::shared_ptr<Core::Capability>
WriteFlashBackplanePIC::GetCapabilities(Common::shared_ptr<Core::Device> /*device*/) {
    // Publishes the two numeric arguments that visit reads; the device is not consulted.
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    root->AddCapability(NumericClass(BP::ATTR_NAME_BUFFER_ADDRESS));
    root->AddCapability(NumericClass(BP::ATTR_NAME_BUFFER_SIZE));
    return root;
}

std::string WriteFlashBackplanePIC::GetOperationName() {
    return BP::OPERATION_WRITE_FLASH_BACKPLANE_PIC;
}

int WriteFlashBackplanePIC::GetCategory() {
    return CATEGORY_WRITE;
}

Common::shared_ptr<Core::Filter> WriteFlashBackplanePIC::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new WriteFlashBackplanePICFilter());
}

} // namespace Operations
