// What a device answers while it is flashed: the flash operations of an
// array controller and of what sits below it, each reading the controller
// through its pass-through requests at the device I/O seam (see
// answerStream.h: a failed answer comes back as CHECK CONDITION). Reached:
// the online activation's answers (validate with its failure reasons,
// initiate, soft reset, abort), the image download and its security
// answers, the backplane memory's write with its read-back and its read into
// a file, a drive's deferred-update status and its deferred download, and
// an enclosure processor's flash with its identify record, WWID and the
// search for it after its reset.
// The input: one byte choosing the flash (low nibble) and the controller's
// port (high nibble, for the seeds recorded from the simulated machines),
// then the answers in the order the requests are sent.

#include "fuzz/fuzzTarget.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/answerStream.h"
#include "os_common/hal/storageApiQuor.h"
#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/COMMON/sharedptr.h"
#include "projects/QUORMOD/core/device.h"
#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/RUVADEZO/operations/physicaldrivewritedeferredupdate.h"
#include "projects/RUVADEZO/operations/readnvram.h"
#include "projects/RUVADEZO/operations/sensedeferredupdate.h"
#include "projects/RUVADEZO/operations/writebackgroundactivity.h"
#include "projects/RUVADEZO/operations/writeflasharraycontrollerfirmware.h"
#include "projects/RUVADEZO/operations/writeflashbackplanepic.h"
#include "projects/RUVADEZO/operations/writeflashdrivevexlan.h"
#include "projects/RUVADEZO/operations/writeflashfbwc.h"
#include "projects/RUVADEZO/operations/writeflashnvram.h"
#include "projects/RUVADEZO/operations/writeflashphysicaldrive.h"
#include "projects/RUVADEZO/operations/writeflashsepfirmware.h"
#include "projects/RUVADEZO/operations/writeflashsesfirmware.h"
#include "projects/RUVADEZO/operations/writeflashtapedrive.h"
#include "projects/RUVADEZO/operations/writeresetsep.h"
#include "projects/RUVADEZO/operations/writesoftresetarraycontroller.h"
#include "projects/RUVADEZO/operations/writetoggleactiveromimage.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/ZIVOZUDIZO/operations/enclosureproductids.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/hostbusadapter.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/nonravelinphysicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/sep.h"
#include "projects/ZIVOZUDIZO/schema/storageenclosure.h"
#include "projects/ZIVOZUDIZO/schema/tapedrive.h"

namespace fuzz_flash_answers {

using DevicePtr = Common::shared_ptr<Core::Device>;
using OperationPtr = Common::shared_ptr<Core::DeviceOperation>;
using Args = std::vector<std::pair<std::string, std::string>>;

// Builds a device address string out of its address lines: the base id, protocol and parent
// protocol address are fixed, while the node path, target address and device kind come from the
// caller. JoinAddress turns the filled lines into the returned text.
std::string addressOf(const std::string& path, const char* target, const char* kind,
                      const char* number) {
    Interface::SysMod::DeviceAddressLines lines;
    lines[Interface::SysMod::kLineBaseId] = "fuzz";
    lines[Interface::SysMod::kLineNodePath] = path;
    lines[Interface::SysMod::kLineProtocol] = "0";
    lines[Interface::SysMod::kLineProtocolAddress] = target;
    lines[Interface::SysMod::kLineDeviceKind] = kind;
    lines[Interface::SysMod::kLineParentProtocolAddress] = "CISS:0000000000000000";
    // A null number leaves the device-number line unset. The controller is built this way, while
    // the drive, tape and enclosure processors pass their numbers.
    if (number != nullptr)
        lines[Interface::SysMod::kLineDeviceNumber] = number;
    return Interface::SysMod::JoinAddress(lines);
}

void setText(Core::Device& device, const char* name, const std::string& value) {
    Core::AttributeSubscriber::SetStringAttribute(device, name, value);
}

// Adds every pair as an ACTION_VALUE argument, in the order given, and then performs the operation
// on the device. A repeated name, such as the two unique ids in flashSepsOfController, is added
// once for each occurrence. Every caller discards the returned status.
Core::OperationReturn perform(const DevicePtr& device, OperationPtr op, const Args& args) {
    for (const auto& a : args)
        op->AddArgument(Core::DeviceOperation::ACTION_VALUE, a.first,
                        Core::AttributeValue(a.second));
    return device->PerformOperation(op);
}

// The buffer is handed over as the decimal value of the vector's data pointer. The vector must
// therefore stay alive until perform returns, which each caller ensures by keeping the image in a
// local of the same scope.
std::string addressText(const std::vector<std::uint8_t>& image) {
    return std::to_string(reinterpret_cast<std::uintptr_t>(image.data()));
}

// The tree the flashes run on: a controller with its online activation on,
// a data drive (number 4) and an enclosure processor (number 8) below it,
// as discovery describes them.
struct Tree {
    // The root member is initialised by its default member initializer before this body runs, so
    // the AddDevice calls below already have a root to attach to. The port comes from bits 4 to 6
    // of the first input byte, so it is 0 to 7.
    explicit Tree(unsigned port) {
        // Port 2, for example, gives the node path \\.\Scsi2: that every address in the tree
        // shares.
        const std::string path = "\\\\.\\Scsi" + std::to_string(port) + ":";
        // The controller's target is the all-zero CISS address, which is also the parent protocol
        // address that addressOf writes for every device.
        controller = DevicePtr(new Schema::ArrayController(
            addressOf(path, "CISS:0000000000000000", "ARRAY_CONTROLLER", nullptr), 32, 128, "K"));
        setText(*controller, "ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_ARRAY_CONTROLLER");
        setText(*controller, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK");
        setText(*controller, "ATTR_NAME_CONTROLLER_OFA_SUPPORTED",
                "ATTR_VALUE_CONTROLLER_OFA_SUPPORTED_TRUE");
        setText(*controller, "ATTR_NAME_CONTROLLER_OFA_ENABLED",
                "ATTR_VALUE_CONTROLLER_OFA_ENABLED_TRUE");
        setText(*controller, "ATTR_NAME_CONTROLLER_OFA_SOFT_RESET_SUPPORTED",
                "ATTR_VALUE_CONTROLLER_OFA_SOFT_RESET_SUPPORTED_TRUE");
        setText(*controller, "ATTR_NAME_HARDWARE_SECURITY_COMMAND_SUPPORTED",
                "ATTR_VALUE_HARDWARE_SECURITY_COMMAND_SUPPORTED_TRUE");
        setText(*controller, "ATTR_NAME_DDFF_VERSION", "ATTR_VALUE_DDFF_VERSION_SAS_AND_SATA");
        // A family that has a cache module and drive carriers to flash and
        // an enclosure processor it can reset.
        setText(*controller, "ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY",
                "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUENDAL");
        setText(*controller, "ATTR_NAME_QUENDAL_CACHE_SUPPORTED",
                "ATTR_VALUE_QUENDAL_CACHE_SUPPORTED_TRUE");
        setText(*controller, "ATTR_NAME_QUENDAL_CACHE_INSTALLED",
                "ATTR_VALUE_QUENDAL_CACHE_INSTALLED_TRUE");
        setText(*controller, "ATTR_NAME_UBM_FW_CHUNKING_SUPPORTED",
                "ATTR_VALUE_UBM_FW_CHUNKING_SUPPORTED_TRUE");
        // A firmware version of "9.99"; survey's bit 4 lowers it to "0.01".
        setText(*controller, "ATTR_NAME_FIRMWARE_VERSION", "9.99");
        root->AddDevice(controller);

        // The data drive is device number 4 both in its address and in its DEVICE_NUMBER
        // attribute.
        drive = DevicePtr(new Schema::PhysicalDrive(
            addressOf(path, "CISS:0000000000000401", "PHYSICAL_DRIVE", "4"), 4, 0, 0));
        setText(*drive, "ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_PHYSICAL_DRIVE");
        setText(*drive, "ATTR_NAME_PROTOCOL", "ATTR_VALUE_PROTOCOL_SAS");
        setText(*drive, "ATTR_NAME_INTERFACE", "ATTR_VALUE_INTERFACE_SAS");
        setText(*drive, "ATTR_NAME_DEVICE_NUMBER", "4");
        setText(*drive, "ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_DATA");
        // survey's bit 5 replaces this four-character revision with the six-character "FZ0001".
        setText(*drive, "ATTR_NAME_DRIVE_MODEL", "FZDISK  FZ-HDD 1200 SAS");
        setText(*drive, "ATTR_NAME_FIRMWARE_REVISION", "FZ01");
        setText(*drive, "ATTR_NAME_SERIAL_NUMBER", "FZS0004");
        setText(*drive, "ATTR_NAME_CARRIER_AUTHENTICATION_STATUS",
                "ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_OK");
        controller->AddDevice(drive);

        // The tape drive is number 5; cases 2 and 3 of flashOther flash it.
        tape = DevicePtr(
            new Schema::TapeDrive(addressOf(path, "CISS:0000000000000501", "TAPE_DRIVE", "5"), 5));
        setText(*tape, "ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_TAPE_DRIVE");
        controller->AddDevice(tape);

        // The enclosure has no device address, only a box index, and carries the backplane memory
        // that cases 5 and 6 of flashOther write.
        enclosure = DevicePtr(new Schema::StorageEnclosure(1, "FZBOX0001", "FZBOX-1"));
        setText(*enclosure, "ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_STORAGE_ENCLOSURE");
        setText(*enclosure, "ATTR_NAME_BOX_INDEX", "1");
        setText(*enclosure, "ATTR_NAME_BACKPLANE_PIC_PRESENT",
                "ATTR_VALUE_BACKPLANE_PIC_PRESENT_TRUE");
        setText(*enclosure, "ATTR_NAME_BACKPLANE_UBM_VERSION", "3");
        controller->AddDevice(enclosure);

        // The enclosure processor is number 8, and its unique id "SEP-8" is the one named by
        // flashOther's case 4 and by flash's default case.
        sep = DevicePtr(
            new Schema::SEP(addressOf(path, "CISS:0000000000000801", "SEP", "8"), false, ""));
        setText(*sep, "ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_SEP");
        setText(*sep, "ATTR_NAME_PRODUCT_ID", "VELD-MOD-4SFF");
        setText(*sep, "ATTR_NAME_FIRMWARE_REVISION", "1.00");
        setText(*sep, "ATTR_NAME_UNIQUE_ID", "SEP-8");
        controller->AddDevice(sep);
    }
    // root is declared before the other members, so it is created first; the constructor body
    // fills the remaining four.
    DevicePtr root = Schema::ModRoot::Create();
    DevicePtr controller, drive, tape, enclosure, sep;
};

// Each call yields a new operation object, so no state is shared between two calls.
template <class Operation> OperationPtr make() {
    return DeviceOperationCreator<Operation>().Create();
}

// An image of the given size whose bytes count up from the seed.
std::vector<std::uint8_t> imageOf(std::size_t size, std::uint8_t seed) {
    // The bytes wrap modulo 256. With seed 3, byte 254 is 3 + 254 = 257, which is stored as 1.
    std::vector<std::uint8_t> image(size);
    for (std::size_t i = 0; i < size; ++i)
        image[i] = static_cast<std::uint8_t>(seed + i);
    return image;
}

// Returns the two arguments that point an operation at the caller's image and give its length.
Args imageArgs(const std::vector<std::uint8_t>& image) {
    return {{"ATTR_NAME_BUFFER_ADDRESS", addressText(image)},
            {"ATTR_NAME_BUFFER_SIZE", std::to_string(image.size())}};
}

// The second set: the other devices' flashes.
void flashOther(unsigned choice, Tree& tree) {
    // choice is the low nibble of the first byte, so 0 to 15. Cases 0 to 8 each flash one device,
    // and 9 to 15 all fall to the default reset.
    switch (choice) {
    case 0: {
        // Three pieces of WRITE BUFFER mode 7.
        const auto image = imageOf(20000, 1);
        Args args = imageArgs(image);
        args.emplace_back("ATTR_NAME_SCSI_WRITE_BUFFER_MODE", "7");
        // 20000 bytes in transfers of 8192 come to 8192 + 8192 + 3616, which gives the three
        // pieces.
        args.emplace_back("ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE", "8192");
        (void)perform(tree.drive, make<Operations::WriteFlashPhysicalDrive>(), args);
        break;
    }
    case 1: {
        // 3072 bytes is exactly three times the 1024-byte transfer size given below.
        const auto image = imageOf(3072, 2);
        Args args = imageArgs(image);
        args.emplace_back("ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_SUBCOMMAND", "3");
        args.emplace_back("ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_TRANSFER_SIZE", "1024");
        (void)perform(tree.drive, make<Operations::WriteFlashPhysicalDrive>(), args);
        break;
    }
    case 2:
    case 3: {
        // In segments, then with the mode 14 segments and their activation.
        const auto image = imageOf(12000, 3);
        Args args = imageArgs(image);
        // Cases 2 and 3 differ only in the write buffer mode, "7" or "239". 12000 bytes in
        // 4096-byte transfers is 4096 + 4096 + 3808.
        args.emplace_back("ATTR_NAME_SCSI_WRITE_BUFFER_MODE", choice == 2 ? "7" : "239");
        args.emplace_back("ATTR_NAME_SCSI_WRITE_BUFFER_ID", "0");
        args.emplace_back("ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE", "4096");
        (void)perform(tree.tape, make<Operations::WriteFlashTapeDrive>(), args);
        break;
    }
    case 4: {
        // 9000 bytes in 4096-byte transfers is 4096 + 4096 + 808. The unique id names the tree's
        // enclosure processor.
        const auto image = imageOf(9000, 4);
        Args args = imageArgs(image);
        args.emplace_back("ATTR_NAME_UNIQUE_ID", "SEP-8");
        args.emplace_back("ATTR_NAME_SCSI_WRITE_BUFFER_MODE", "7");
        args.emplace_back("ATTR_NAME_SCSI_WRITE_BUFFER_ID", "0");
        args.emplace_back("ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE", "4096");
        (void)perform(tree.sep, make<Operations::WriteFlashSESFirmware>(), args);
        break;
    }
    case 5:
    case 6: {
        // One command, and 16 KiB segments.
        const auto image = imageOf(choice == 5 ? 2000 : 40000, 5);
        (void)perform(tree.enclosure, make<Operations::WriteFlashBackplanePIC>(), imageArgs(image));
        break;
    }
    case 7: {
        const auto image = imageOf(5000, 7);
        (void)perform(tree.drive, make<Operations::WriteFlashDriveVexlan>(), imageArgs(image));
        break;
    }
    case 8: {
        const auto image = imageOf(70000, 8);
        (void)perform(tree.controller, make<Operations::WriteFlashFBWC>(), imageArgs(image));
        break;
    }
    // Choices 9 to 15 reset the tree's enclosure processor without any arguments.
    default:
        (void)perform(tree.sep, make<Operations::WriteResetSEP>(), {});
        break;
    }
}

// The third set, each with a byte of variant bits after the choice byte.

// Enclosure processors of one product: the mode of their download (7, E with
// two piece sizes, EF), the reset and switch groups, the order by box and a
// product nobody flashes.
const char* const kSepProducts[] = {Operations::EnclosureProductIds::kVeldModule4,
                                    Operations::EnclosureProductIds::kVeldModule6,
                                    Operations::EnclosureProductIds::kVeldTower8,
                                    Operations::EnclosureProductIds::kBrunaJbod24,
                                    Operations::EnclosureProductIds::kTorlaSwitch24,
                                    Operations::EnclosureProductIds::kFennBackplane24,
                                    Operations::EnclosureProductIds::kFennBackplane4,
                                    "FZ-NOBODY-FLASH "};

// Adds an enclosure processor below the parent and returns it. The target is "CISS:00000000000009"
// followed by the number padded to two digits, so 11 gives CISS:0000000000000911. Only 11, 12 and
// 13 are passed, so the padding branch and any three-digit number are never reached.
DevicePtr addSep(Core::Device& parent, const std::string& path, unsigned number,
                 const char* product, const char* revision, bool boxes) {
    const std::string n = std::to_string(number);
    DevicePtr sep(new Schema::SEP(
        addressOf(path, ("CISS:00000000000009" + std::string(number < 10 ? "0" : "") + n).c_str(),
                  "SEP", n.c_str()),
        false, ""));
    setText(*sep, "ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_SEP");
    setText(*sep, "ATTR_NAME_PRODUCT_ID", product);
    setText(*sep, "ATTR_NAME_FIRMWARE_REVISION", revision);
    setText(*sep, "ATTR_NAME_UNIQUE_ID", "SEP-X" + n);
    setText(*sep, "ATTR_NAME_DEVICE_NUMBER", n);
    // The box is 3 - number % 3 and the active path box is number % 4. This gives 11 box 1 and
    // path 3, 12 box 3 and path 0, and 13 box 2 and path 1.
    if (boxes) {
        setText(*sep, "ATTR_NAME_BOX", std::to_string(3 - number % 3));
        setText(*sep, "ATTR_NAME_ACTIVE_PATH_BOX", std::to_string(number % 4));
    }
    parent.AddDevice(sep);
    return sep;
}

// The controller visit of the enclosure processor flash, over two (or
// three) processors of one product below an array controller or a host bus
// adapter. Bits: 0 by product (else by unique ids), 1 in parallel (one at a
// time: the answers are one stream), 2 no reset, 3 a rescan delay, 4..6 the
// product, 7 under a host bus adapter.
void flashSepsOfController(unsigned variant, Tree& tree) {
    // The shift binds tighter than the mask, so this is bits 4 to 6. Any value 0 to 7 is a valid
    // index into the eight products.
    const char* product = kSepProducts[variant >> 4 & 7u];
    const bool hba = (variant & 0x80u) != 0;
    DevicePtr owner = tree.controller;
    // The adapter is attached to the root beside the array controller, not below it.
    if (hba) {
        owner = DevicePtr(new Schema::HostBusAdapter("FZHBA0"));
        setText(*owner, "ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_HBA");
        setText(*owner, "ATTR_NAME_ADAPTER_TYPE", "ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA");
        tree.root->AddDevice(owner);
    }
    // Processor 11 has box attributes only when bit 1 is set, while 12 always has them. Bit 3 also
    // gives 12 the old revision "0.01".
    addSep(*owner, "\\\\.\\Scsi3:", 11, product, "9.99", (variant & 2u) != 0);
    addSep(*owner, "\\\\.\\Scsi3:", 12, product, (variant & 8u) ? "0.01" : "9.99", true);
    // Bit 0 adds a third processor, and the same bit selects by product below. The two unique ids
    // named in the other branch cover only 11 and 12.
    if (variant & 1u)
        addSep(*owner, "\\\\.\\Scsi3:", 13, product, "9.99", (variant & 2u) != 0);
    const auto image = imageOf(6000, 11);
    Args args = imageArgs(image);
    if (variant & 1u) {
        args.emplace_back("ATTR_NAME_PRODUCT_ID", product);
    } else {
        args.emplace_back("ATTR_NAME_UNIQUE_ID", "SEP-X11");
        args.emplace_back("ATTR_NAME_UNIQUE_ID", "SEP-X12");
    }
    if (variant & 2u) {
        args.emplace_back("ATTR_NAME_FLASH_TYPE", "ATTR_VALUE_FLASH_TYPE_PARALLEL");
        args.emplace_back("ATTR_NAME_MAX_SEPS_PARALLEL_FLASHABLE", "1");
    }
    args.emplace_back("ATTR_NAME_RESET_SEP",
                      variant & 4u ? "ATTR_VALUE_RESET_SEP_FALSE" : "ATTR_VALUE_RESET_SEP_TRUE");
    // Bit 3 sets the rescan delay to 0 and turns hotplug events off, on top of the lowered
    // revision of processor 12.
    if (variant & 8u) {
        args.emplace_back("ATTR_NAME_RESCAN_DELAY", "0");
        args.emplace_back("ATTR_NAME_DISABLE_HOTPLUG_EVENTS",
                          "ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_FALSE");
    }
    // The capabilities are asked of the owner before the flash is performed, and their result is
    // ignored.
    OperationPtr op = make<Operations::WriteFlashSEPFirmware>();
    (void)op->GetCapabilities(owner);
    (void)perform(owner, op, args);
}

// The enclosure processor's own flash by the mode of its product, from the
// buffer or from a file, below an array controller or an adapter. Bits: 0..2
// the product, 3 from a file, 4 no reset, 5 under a host bus adapter, 6 a
// firmware below the product's minimum, 7 the processor's reset alone.
void flashOneSep(unsigned variant, Tree& tree) {
    const char* product = kSepProducts[variant & 7u];
    DevicePtr owner = tree.controller;
    // Bit 5 puts the processor below a fresh host bus adapter that hangs from the root.
    if (variant & 0x20u) {
        owner = DevicePtr(new Schema::HostBusAdapter("FZHBA0"));
        setText(*owner, "ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_HBA");
        setText(*owner, "ATTR_NAME_ADAPTER_TYPE", "ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA");
        tree.root->AddDevice(owner);
    }
    DevicePtr sep =
        addSep(*owner, "\\\\.\\Scsi3:", 11, product, variant & 0x40u ? "0.01" : "9.99", true);
    // With bit 7 only the reset's filter and the reset itself run, and the function returns before
    // any image is built.
    if (variant & 0x80u) {
        OperationPtr reset = make<Operations::WriteResetSEP>();
        (void)Core::EvaluateOperationFilter(*reset, sep);
        (void)perform(sep, reset, {});
        return;
    }
    const auto image = imageOf(5000, 12);
    // Args starts empty: the file branch passes only the file name, with no buffer address or
    // size, and the other branch takes both from imageArgs.
    Args args;
    if (variant & 8u)
        args.emplace_back("ATTR_NAME_FIRMWARE_FILE_NAME",
                          cpfuzz::scratchFile("sep.bin", image.data(), image.size()));
    else
        args = imageArgs(image);
    args.emplace_back("ATTR_NAME_RESET_SEP",
                      variant & 0x10u ? "ATTR_VALUE_RESET_SEP_FALSE" : "ATTR_VALUE_RESET_SEP_TRUE");
    OperationPtr op = make<Operations::WriteFlashSEPFirmware>();
    (void)op->GetCapabilities(sep);
    (void)perform(sep, op, args);
}

// An NVMe drive's download and commit below a host bus adapter. Bits: 0..2
// the commit action (6, 7: none given), 3 the adapter's Windows road, 4 a
// slot, 5 activation without reset refused by the drive, 6 an image that is
// not whole double words, 7 the capabilities only.
void flashNvmeDrive(unsigned variant, Tree& tree) {
    // There are six actions, so variant & 7 values 6 and 7 have no entry. The guard before the
    // lookup skips the commit-action argument for them.
    static const char* const actions[] = {
        "ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_REPLACE_NO_ACTIVATE",
        "ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_REPLACE_ACTIVATE_ON_RESET",
        "ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_ACTIVATE_ON_RESET",
        "ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_ACTIVATE_WITHOUT_RESET",
        "ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_ACTIVATE",
        "ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_REPLACE_ACTIVATE"};
    DevicePtr hba(new Schema::HostBusAdapter("FZHBA0"));
    setText(*hba, "ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_HBA");
    setText(*hba, "ATTR_NAME_ADAPTER_TYPE", "ATTR_VALUE_ADAPTER_TYPE_NVME");
    // Bit 3 chooses the adapter's data extraction method.
    setText(*hba, "ATTR_NAME_NVME_DATA_EXTRACTION_METHOD",
            variant & 8u ? "ATTR_VALUE_NVME_DATA_EXTRACTION_METHOD_WIND10SDK"
                         : "ATTR_VALUE_NVME_DATA_EXTRACTION_METHOD_NATIVE");
    tree.root->AddDevice(hba);
    DevicePtr drive(new Schema::NonRavelinPhysicalDrive("\\\\.\\PhysicalDrive3", "\\\\.\\Nvme3"));
    setText(*drive, "ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_NON_RAVELIN_PHYSICAL_DRIVE");
    setText(*drive, "ATTR_NAME_PROTOCOL", "ATTR_VALUE_PROTOCOL_NVME");
    setText(*drive, "ATTR_NAME_DEVICE_NODE_NAME", "\\\\.\\PhysicalDrive3");
    // Bit 4 gives four firmware slots instead of one, and it also passes slot "2" as an argument
    // below. Slot 1 is always marked read-only.
    setText(*drive, "ATTR_NAME_NVME_FW_SLOT_COUNT", variant & 0x10u ? "4" : "1");
    setText(*drive, "ATTR_NAME_NVME_FW_SLOT_1_READ_ONLY",
            "ATTR_VALUE_NVME_FW_SLOT_1_READ_ONLY_TRUE");
    setText(*drive, "ATTR_NAME_NVME_FW_ACTIVATION_WITHOUT_RESET_SUPPORT",
            variant & 0x20u ? "ATTR_VALUE_NVME_FW_ACTIVATION_WITHOUT_RESET_SUPPORT_FALSE"
                            : "ATTR_VALUE_NVME_FW_ACTIVATION_WITHOUT_RESET_SUPPORT_TRUE");
    hba->AddDevice(drive);
    // The flash operation is created and its capabilities are queried even when bit 7 leaves it
    // unperformed.
    OperationPtr op = make<Operations::WriteFlashPhysicalDrive>();
    (void)op->GetCapabilities(drive);
    // With bit 7 only background activity is written, enabled by bit 0 or disabled otherwise, and
    // no image is sent.
    if (variant & 0x80u) {
        OperationPtr background = make<Operations::WriteBackgroundActivity>();
        (void)Core::EvaluateOperationFilter(*background, drive);
        (void)perform(drive, background,
                      {{"ATTR_NAME_BACKGROUND_ACTIVITY_STATE",
                        variant & 1u ? "ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_ENABLE"
                                     : "ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_DISABLE"}});
        return;
    }
    // 4098 bytes leaves 4098 % 4 = 2 bytes past the last whole double word, whereas 9000 bytes
    // divides evenly by 4.
    const auto image = imageOf(variant & 0x40u ? 4098 : 9000, 13);
    Args args = imageArgs(image);
    if ((variant & 7u) < 6)
        args.emplace_back("ATTR_NAME_NVME_FIRMWARE_COMMIT_ACTION", actions[variant & 7u]);
    if (variant & 0x10u)
        args.emplace_back("ATTR_NAME_NVME_FIRMWARE_SLOT", "2");
    (void)perform(drive, op, args);
}

// The flash operations' filters and capabilities over every device of the
// tree, on a controller of the family the variant names, then each
// operation with arguments it must refuse before it sends anything. Bits:
// 0..2 the family, 3 a controller not OK with an activation pending, 4 an old
// controller firmware, 5 a SATA drive in HBA mode with a long revision, 6
// the refusals, 7 the controller-wide writes (background activity, the
// active ROM image, the soft reset).
void survey(unsigned variant, Tree& tree) {
    // Eight families, indexed by the three low bits, so every value has an entry.
    static const char* const families[] = {"ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUENDAL",
                                           "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRELLAN",
                                           "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_MELDRA",
                                           "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_OEM1",
                                           "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_FENMARO",
                                           "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRIXELLA",
                                           "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_TORVIK",
                                           "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_RVM_SKERLAN"};
    Core::Device& c = *tree.controller;
    setText(c, "ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", families[variant & 7u]);
    // Bit 3 marks the controller failed with no recovery ROM and no cache installed, and it also
    // removes the enclosure's backplane memory.
    if (variant & 8u) {
        setText(c, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILED");
        setText(c, "ATTR_NAME_RECOVERY_ROM_SUPPORTED", "ATTR_VALUE_RECOVERY_ROM_SUPPORTED_FALSE");
        setText(c, "ATTR_NAME_QUENDAL_CACHE_INSTALLED", "ATTR_VALUE_QUENDAL_CACHE_INSTALLED_FALSE");
        setText(*tree.enclosure, "ATTR_NAME_BACKPLANE_PIC_PRESENT",
                "ATTR_VALUE_BACKPLANE_PIC_PRESENT_FALSE");
    }
    if (variant & 0x10u) {
        setText(c, "ATTR_NAME_FIRMWARE_VERSION", "0.01");
        setText(c, "ATTR_NAME_DDFF_VERSION", "ATTR_VALUE_DDFF_VERSION_SAS_ONLY");
        setText(c, "ATTR_NAME_CONTROLLER_NAME", "ATTR_VALUE_CONTROLLER_NAME_VORTAPIN");
    }
    // Bit 5 changes the drive and the controller mode, and it also turns the enclosure processor
    // into the Bruna JBOD product.
    if (variant & 0x20u) {
        setText(*tree.drive, "ATTR_NAME_PROTOCOL", "ATTR_VALUE_PROTOCOL_SATA");
        setText(*tree.drive, "ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_HBA_MODE");
        setText(*tree.drive, "ATTR_NAME_FIRMWARE_REVISION", "FZ0001");
        setText(c, "ATTR_NAME_CONTROLLER_MODE", "ATTR_VALUE_CONTROLLER_MODE_HBA");
        setText(*tree.sep, "ATTR_NAME_PRODUCT_ID", Operations::EnclosureProductIds::kBrunaJbod24);
    }
    // Sixteen operations, the same objects for every device and both loops below.
    std::vector<OperationPtr> ops = {make<Operations::WriteFlashArrayControllerFirmware>(),
                                     make<Operations::WriteFlashNVRAM>(),
                                     make<Operations::ReadNVRAM>(),
                                     make<Operations::WriteFlashFBWC>(),
                                     make<Operations::WriteFlashSEPFirmware>(),
                                     make<Operations::WriteToggleActiveRomImage>(),
                                     make<Operations::WriteSoftResetArrayController>(),
                                     make<Operations::WriteBackgroundActivity>(),
                                     make<Operations::WriteFlashSESFirmware>(),
                                     make<Operations::WriteResetSEP>(),
                                     make<Operations::WriteFlashDriveVexlan>(),
                                     make<Operations::WriteFlashPhysicalDrive>(),
                                     make<Operations::SenseDeferredUpdate>(),
                                     make<Operations::PhysicalDriveWriteDeferredUpdate>(),
                                     make<Operations::WriteFlashTapeDrive>(),
                                     make<Operations::WriteFlashBackplanePIC>()};
    const DevicePtr devices[] = {tree.controller, tree.drive, tree.tape, tree.enclosure, tree.sep};
    // Each of the 16 operations has its filter evaluated and its capabilities read on each of the
    // 5 devices, for 80 pairs in all, whatever the bits.
    for (const OperationPtr& op : ops) {
        for (const DevicePtr& device : devices) {
            (void)Core::EvaluateOperationFilter(*op, device);
            (void)op->GetCapabilities(device);
        }
    }
    if (variant & 0x40u) {
        // Missing, then malformed arguments.
        static const Args bad = {{"ATTR_NAME_BUFFER_ADDRESS", "0"},
                                 {"ATTR_NAME_BUFFER_SIZE", "x1"},
                                 {"ATTR_NAME_BMIC_I2C_ID", "77"},
                                 {"ATTR_NAME_SCSI_WRITE_BUFFER_MODE", "9"},
                                 {"ATTR_NAME_BACKGROUND_ACTIVITY_STATE", "SIDEWAYS"},
                                 {"ATTR_NAME_PRODUCT_ID", "UNKNOWN"},
                                 {"ATTR_NAME_UNIQUE_ID", "SEP-8"},
                                 {"ATTR_NAME_CMD", "ATTR_VALUE_CMD_UNKNOWN"}};
        // Every operation is performed on every device twice: first with no arguments, then with
        // the malformed set.
        for (const OperationPtr& op : ops) {
            for (const DevicePtr& device : devices) {
                (void)perform(device, op, {});
                (void)perform(device, op, bad);
            }
        }
    }
    if (variant & 0x80u) {
        (void)perform(
            tree.controller, make<Operations::WriteBackgroundActivity>(),
            {{"ATTR_NAME_BACKGROUND_ACTIVITY_STATE",
              variant & 1u ? "ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_ENABLE"
                           : "ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_DISABLE"},
             {"ATTR_NAME_DISABLE_HOTPLUG_EVENTS", "ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_FALSE"}});
        (void)perform(tree.sep, make<Operations::WriteBackgroundActivity>(),
                      {{"ATTR_NAME_BACKGROUND_ACTIVITY_STATE",
                        "ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_DISABLE"}});
        (void)perform(tree.controller, make<Operations::WriteToggleActiveRomImage>(), {});
        (void)perform(tree.controller, make<Operations::WriteSoftResetArrayController>(), {});
    }
}

// Only called with choice 10 to 15. Choices 13, 14 and 15 all run the survey.
void flashMore(unsigned choice, unsigned variant, Tree& tree) {
    switch (choice) {
    case 10:
        flashSepsOfController(variant, tree);
        break;
    case 11:
        flashOneSep(variant, tree);
        break;
    case 12:
        flashNvmeDrive(variant, tree);
        break;
    default:
        survey(variant, tree);
        break;
    }
}

void flash(unsigned choice, Tree& tree) {
    using Operations::WriteFlashArrayControllerFirmware;
    // Choices 16 and above come from a first byte with the top bit set, and they are mapped back
    // to 0 to 15 for flashOther.
    if (choice >= 16) {
        flashOther(choice - 16, tree);
        return;
    }
    switch (choice) {
    case 0:
    case 1:
    case 2:
    case 3: {
        // Indexed by choice, which is 0 to 3 in this case.
        static const char* const commands[] = {
            "ATTR_VALUE_CMD_OFA_VALIDATE", "ATTR_VALUE_CMD_OFA_INITIATE",
            "ATTR_VALUE_CMD_OFA_SOFT_RESET", "ATTR_VALUE_CMD_OFA_ABORT"};
        Args args = {{"ATTR_NAME_CMD", commands[choice]}};
        // Only the initiate command is given a delay, of 300.
        if (choice == 1)
            args.emplace_back("ATTR_NAME_OFA_INITIATE_DELAY", "300");
        (void)perform(tree.controller, make<WriteFlashArrayControllerFirmware>(), args);
        break;
    }
    case 4: {
        // Two segments and a piece of a third.
        const std::vector<std::uint8_t> image(16385, 0x5A);
        (void)perform(tree.controller, make<WriteFlashArrayControllerFirmware>(),
                      {{"ATTR_NAME_BUFFER_ADDRESS", addressText(image)},
                       {"ATTR_NAME_BUFFER_SIZE", std::to_string(image.size())}});
        break;
    }
    case 5: {
        // The bytes count down from 255 to 0, so each of the 256 bytes differs from the others.
        // The size argument matches the vector's length.
        std::vector<std::uint8_t> image(256);
        for (std::size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<std::uint8_t>(255 - i);
        (void)perform(tree.controller, make<Operations::WriteFlashNVRAM>(),
                      {{"ATTR_NAME_BUFFER_ADDRESS", addressText(image)},
                       {"ATTR_NAME_BUFFER_SIZE", "256"},
                       {"ATTR_NAME_BMIC_I2C_ID", "4"}});
        break;
    }
    case 6: {
        // The output file is a scratch file made with no bytes, and the read is directed into it.
        const std::string file = cpfuzz::scratchFile("nvram.bin", nullptr, 0);
        (void)perform(tree.controller, make<Operations::ReadNVRAM>(),
                      {{"ATTR_NAME_OUTPUT_FILE_NAME", file}, {"ATTR_NAME_BMIC_I2C_ID", "4"}});
        break;
    }
    case 7: {
        // The buffer holds 156 bytes of 0xEE, and the size argument names those same 156 bytes.
        std::vector<std::uint8_t> record(156, 0xEE);
        (void)perform(
            tree.drive, make<Operations::SenseDeferredUpdate>(),
            {{"ATTR_NAME_BUFFER_ADDRESS", addressText(record)}, {"ATTR_NAME_BUFFER_SIZE", "156"}});
        break;
    }
    case 8: {
        const std::vector<std::uint8_t> image(40000, 0x3D);
        (void)perform(tree.drive, make<Operations::PhysicalDriveWriteDeferredUpdate>(),
                      {{"ATTR_NAME_BUFFER_ADDRESS", addressText(image)},
                       {"ATTR_NAME_BUFFER_SIZE", std::to_string(image.size())}});
        break;
    }
    // Only choices 9 and 10 reach here, since low is below 11 and the top-bit choices returned
    // above. Choice 9 resets the processor after the flash, and 10 does not.
    default: {
        // With the reset that activates the image, and without it.
        const std::vector<std::uint8_t> image(10000, 0x5A);
        (void)perform(tree.sep, make<Operations::WriteFlashSEPFirmware>(),
                      {{"ATTR_NAME_BUFFER_ADDRESS", addressText(image)},
                       {"ATTR_NAME_BUFFER_SIZE", std::to_string(image.size())},
                       {"ATTR_NAME_UNIQUE_ID", "SEP-8"},
                       {"ATTR_NAME_FLASH_TYPE", "ATTR_VALUE_FLASH_TYPE_SERIAL"},
                       {"ATTR_NAME_RESET_SEP",
                        choice == 9 ? "ATTR_VALUE_RESET_SEP_TRUE" : "ATTR_VALUE_RESET_SEP_FALSE"}});
        break;
    }
    }
}

} // namespace fuzz_flash_answers

CP_FUZZ_TARGET(flash_answers) {
    namespace F = fuzz_flash_answers;
    // An empty input has no choice byte, so it does nothing.
    if (size < 1)
        return 0;
    // The operations and the status names the product registers.
    static const bool started = (hal::StorageApiQuor::configureLibrary(), true);
    (void)started;
    // The command cache is reset before the run and again after the inner block, so an input
    // neither starts from nor leaves behind cached commands.
    CommandCache::ResetForTesting();
    {
        // The third set (top bit, low nibble 10 and above) takes a byte of
        // variant bits before the answers.
        const bool more = (data[0] & 0x80u) != 0 && (data[0] & 15u) >= 10 && size >= 2;
        // The variant byte, when there is one, is kept out of the answers.
        const std::size_t skip = more ? 2 : 1;
        // These objects live in the inner block, so the tree, the driver and the stream are
        // destroyed in reverse order before the second cache reset.
        cpfuzz::NoWaits noWaits;
        cpfuzz::DebugLogShare debugLog(size);
        cpfuzz::AnswerStream stream(data + skip, size - skip);
        cpfuzz::StreamDeviceIo driver(stream, true);
        // Only bits 4 to 6 make the port, since bit 7 is masked off.
        F::Tree tree(data[0] >> 4 & 7u);
        // Without the top bit, nibbles 11 to 15 fold onto 0 to 4. Nibble 13, for example, gives 2,
        // the activation's soft reset.
        const unsigned low = (data[0] & 15u) % 11u;
        if (more)
            F::flashMore(data[0] & 15u, data[1], tree);
        else
            F::flash(data[0] & 0x80u ? 16u + (data[0] & 15u) : low, tree);
    }
    CommandCache::ResetForTesting();
    return 0;
}
