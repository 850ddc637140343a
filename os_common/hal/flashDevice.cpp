/*
 * Implements the three flashable node kinds. Controllers decide whether the drives behind them may
 * be flashed through them, and enclosure processors take deferred flashes only. Drives classify
 * their interface and media from the interface attribute, choose WRITE BUFFER modes from cached
 * capability attributes, and confirm a new firmware revision by reading it back. candidateModes
 * turns the fast and supported mode masks into an ordered list of WRITE BUFFER modes,
 * collectWriteBufferModes filters that list by flash mode, SPC revision and activation attributes,
 * and supportsRuvadEzoe and getWriteBufferModes both rely on the result. Firmware confirmation
 * reads up to five times with a replaceable pause between attempts.
 */
#include "os_common/hal/flashDevice.h"

#include "os_common/generic/stringUtils.h"
#include "os_common/generic/version.h"
#include "projects/COMMON/clock.h"

#include <algorithm>
#include <cstring>

namespace hal {

namespace {

// Five reads with pauses only between them wait at most four seconds in all.
constexpr std::int32_t confirmAttempts = 5;
constexpr std::uint32_t confirmPauseMs = 1000;

constexpr std::uint64_t identifySize = 512;
// IDENTIFY DEVICE words 23 to 26: the firmware revision, two characters a
// word with the first in the high byte.
constexpr std::size_t identifyRevisionOffset = 46;
constexpr std::size_t identifyRevisionSize = 8;

constexpr std::uint64_t flashDeviceInquirySize = 95;
// Standard INQUIRY data: the product revision level.
constexpr std::size_t inquiryRevisionOffset = 32;
constexpr std::size_t inquiryRevisionSize = 4;

// WRITE BUFFER modes of the SCSI primary commands.
constexpr std::uint8_t downloadAndSave = 0x05;
constexpr std::uint8_t downloadWithOffsetsAndSave = 0x07;
constexpr std::uint8_t downloadSelectActivationDeferred = 0x0D;
constexpr std::uint8_t downloadWithOffsetsDeferred = 0x0E;
// Mode 0Dh's mode-specific field: activate at power on and at hard reset.
constexpr std::uint8_t activateAtPowerOnAndHardReset = 6;

// The process's own sleep, which tests replace so that the pauses between
// read-backs take no time.
void realSleep(std::uint32_t milliseconds) {
    Common::Sleep(milliseconds);
}

// The text up to its first zero byte, as a zero-terminated text reads.
std::string upToZero(const std::string& text) {
    // When there is no zero byte, find returns npos and the whole text is kept. "AB\0C" gives
    // "AB".
    return text.substr(0, text.find('\0'));
}

// Two zero-terminated texts agree over at most count characters.
bool agreeOver(const std::string& a, const std::string& b, std::size_t count) {
    // substr clamps to each text's length, so "1234" and "12345" agree over 4, but "12" and "123"
    // disagree over 4.
    return a.substr(0, count) == b.substr(0, count);
}

// Bytes past what the storage API says it returned are not the device's:
// they stay zero, so a short answer reads as a missing field.
void clearUnanswered(std::uint8_t* buffer, std::uint64_t size, std::uint64_t returned) {
    // A returned length at or above size leaves the buffer as it is.
    if (returned < size) {
        std::memset(buffer + returned, 0, static_cast<std::size_t>(size - returned));
    }
}

} // namespace

// ---- controllers --------------------------------------------------------

FlashDevice::Ctrl::Ctrl(const std::string& id, StorageApiInterface* hwInterface)
    : FlashDeviceBase(id, hwInterface) {}

FlashDevice::Ctrl::~Ctrl() = default;

bool FlashDevice::Ctrl::supportsRuvadEzoe(std::int32_t mode) const {
    // Controllers accept only deferred flashing, and only with an interface.
    return getHwInterface() != nullptr && mode == Deferred;
}

bool FlashDevice::Ctrl::allowsDriveFlash(std::int32_t mode) const {
    const StorageApiInterface* api = getHwInterface();
    // Refuses without an interface, for any mode other than Immediate or Deferred, and for nodes
    // not typed as Controller.
    if (api == nullptr || (mode != Immediate && mode != Deferred) || !isOfType(Controller)) {
        return false;
    }
    const std::string controllerMode = getAttribute(api->CtrlAttrControllerMode);
    // Drives are never flashed through a controller that is in HBA mode, is pending HBA mode, or
    // whose mode is unknown.
    if (controllerMode == api->CtrlAttrControllerModeValueHba ||
        getAttribute(api->CtrlAttrPendingControllerMode) ==
            api->CtrlAttrPendingControllerModeValueHba ||
        controllerMode == api->CtrlAttrControllerModeValueUnknown) {
        return false;
    }
    // A controller that flashes drives directly does so only when deferred.
    if (mode == Immediate && getAttribute(api->CtrlAttrFlashDirect) == "1") {
        return false;
    }
    // A ZMR mode of true also refuses the drive flash.
    return getAttribute(api->CtrlAttrZmrMode) != api->CtrlAttrZmrModeValueTrue;
}

// ---- enclosure processors -----------------------------------------------

FlashDevice::SEP::SEP(const std::string& id, StorageApiInterface* hwInterface)
    : FlashDeviceBase(id, hwInterface) {}

FlashDevice::SEP::~SEP() = default;

bool FlashDevice::SEP::supportsRuvadEzoe(std::int32_t mode) const {
    // Enclosure processors accept deferred flashing only.
    return getHwInterface() != nullptr && mode == Deferred;
}

// ---- drives -------------------------------------------------------------

FlashDevice::Disk::Disk(const std::string& id, StorageApiInterface* hwInterface)
    : FlashDeviceBase(id, hwInterface), sleepFunction(&realSleep) {}

FlashDevice::Disk::~Disk() = default;

void FlashDevice::Disk::setSleep(SleepFunction sleep) {
    // An empty function restores the real sleep, so sleepFunction is never empty when confirmation
    // calls it.
    sleepFunction = sleep ? std::move(sleep) : SleepFunction(&realSleep);
}

bool FlashDevice::Disk::confirmFirmwareVersion(const std::string& expectedVersion) {
    const std::string expected = upToZero(expectedVersion);
    // An empty text would agree with any revision the drive reports.
    if (expected.empty()) {
        return false;
    }
    for (std::int32_t attempt = 0; attempt < confirmAttempts; ++attempt) {
        // The first read happens at once, and only the retries pause.
        if (attempt > 0) {
            sleepFunction(confirmPauseMs);
        }
        std::string revision;
        if (readBackMatches(expected, revision)) {
            // getHwInterface is non-null here, because readBackMatches throws otherwise. The
            // trimmed revision is handed to the interface only on success.
            getHwInterface()->keepReadBackFirmware(getId(), trim(revision));
            return true;
        }
    }
    return false;
}

bool FlashDevice::Disk::readBackMatches(const std::string& expected, std::string& revision) const {
    StorageApiInterface* api = getHwInterface();
    if (api == nullptr) {
        throw UseOfNullInterfaceException(__FILE__, __LINE__);
    }
    // SATA drives read the revision from IDENTIFY DEVICE, and every other drive reads it from
    // INQUIRY.
    if (matches(Sata)) {
        std::uint8_t buffer[identifySize] = {};
        std::uint64_t length = identifySize;
        if (!api->ATA_IdentifyDevice(getId(), buffer, length)) {
            return false;
        }
        // Unanswered bytes are zeroed, so a short reply ends the revision early rather than
        // showing old bytes.
        clearUnanswered(buffer, identifySize, length);
        revision.clear();
        // Each word's two characters are taken high byte first and blanks are skipped, so a
        // revision field "AB12CD34" in words gives "AB12CD34".
        for (std::size_t i = 0; i < identifyRevisionSize; i += 2) {
            for (const std::uint8_t byte :
                 {buffer[identifyRevisionOffset + i + 1], buffer[identifyRevisionOffset + i]}) {
                if (byte != ' ') {
                    revision += static_cast<char>(byte);
                }
            }
        }
        revision = upToZero(revision);
        // Eight characters carry a prefix; the revision proper is the end.
        revision = revision.size() == 8 ? revision.substr(4) : revision.substr(0, 4);
        const std::string wanted = lastFour(expected);
        // Compared with lastFour(expected) over that text's length.
        return agreeOver(wanted, revision, wanted.size());
    }
    std::uint8_t buffer[flashDeviceInquirySize] = {};
    std::uint64_t length = flashDeviceInquirySize;
    if (!api->SCSI_Inquiry(getId(), buffer, length)) {
        return false;
    }
    clearUnanswered(buffer, flashDeviceInquirySize, length);
    revision = upToZero(std::string(reinterpret_cast<const char*>(buffer + inquiryRevisionOffset),
                                    inquiryRevisionSize));
    // NVMe compares lastFour(expected), and other drives compare the full expected text, each over
    // 4 characters: expected "1234X" agrees with revision "1234".
    const std::string wanted = matches(Nvme) ? lastFour(expected) : expected;
    return agreeOver(wanted, revision, inquiryRevisionSize);
}

bool FlashDevice::Disk::supportsRuvadEzoe(std::int32_t mode) const {
    // True when the collected mode list for that flash mode has at least one entry.
    return getHwInterface() != nullptr && (mode == Immediate || mode == Deferred) &&
           countWriteBufferModes(mode) > 0;
}

std::int32_t FlashDevice::Disk::getInterfaceClass() const {
    const StorageApiInterface* api = getHwInterface();
    if (api == nullptr) {
        throw UseOfNullInterfaceException(__FILE__, __LINE__);
    }
    const std::string value = getAttribute(api->PhysicalDriveAttrInterface);
    // The plain and solid-state variants of SATA and SAS map to the same class. Both NVMe values
    // map to Nvme.
    if (value == api->PhysicalDriveAttrInterfaceValueSATA ||
        value == api->PhysicalDriveAttrInterfaceValueSSSATA) {
        return Sata;
    }
    if (value == api->PhysicalDriveAttrInterfaceValueSAS ||
        value == api->PhysicalDriveAttrInterfaceValueSSSAS) {
        return Sas;
    }
    if (value == api->PhysicalDriveAttrInterfaceValueNVME ||
        value == api->PhysicalDriveAttrValueNvmeSsd) {
        return Nvme;
    }
    return OtherInterface;
}

std::int32_t FlashDevice::Disk::getMediaClass() const {
    const StorageApiInterface* api = getHwInterface();
    if (api == nullptr) {
        throw UseOfNullInterfaceException(__FILE__, __LINE__);
    }
    const std::string value = getAttribute(api->PhysicalDriveAttrInterface);
    // The SS variants and both NVMe values are solid state, while plain SAS and SATA are rotating.
    if (value == api->PhysicalDriveAttrInterfaceValueSSSAS ||
        value == api->PhysicalDriveAttrInterfaceValueSSSATA ||
        value == api->PhysicalDriveAttrInterfaceValueNVME ||
        value == api->PhysicalDriveAttrValueNvmeSsd) {
        return SolidState;
    }
    if (value == api->PhysicalDriveAttrInterfaceValueSAS ||
        value == api->PhysicalDriveAttrInterfaceValueSATA) {
        return Rotating;
    }
    return OtherMedia;
}

bool FlashDevice::Disk::matches(std::int32_t mask) const {
    const std::int32_t interfaceBits = OtherInterface | Sas | Sata | Nvme;
    const std::int32_t mediaBits = OtherMedia | SolidState | Rotating;
    // Each half of the mask, interface and media, is checked only when it is present and must then
    // equal the drive's class. A mask of Sata alone ignores the media.
    if ((mask & interfaceBits) != 0 && (mask & interfaceBits) != getInterfaceClass()) {
        return false;
    }
    return (mask & mediaBits) == 0 || (mask & mediaBits) == getMediaClass();
}

bool FlashDevice::Disk::isSataBehindBasicHba() const {
    if (!matches(Sata)) {
        return false;
    }
    const DeviceBase* controller = getControllerNode();
    // A SATA drive counts only when its controller node is typed GenericHba or CsmiHba.
    return controller != nullptr &&
           (controller->isOfType(GenericHba) || controller->isOfType(CsmiHba));
}

bool FlashDevice::Disk::canFlashThroughController(std::int32_t mode) const {
    const StorageApiInterface* api = getHwInterface();
    // 4K drive nodes are never flashed through a controller.
    if (api == nullptr || isOfType(PhysicalDrive4K)) {
        return false;
    }
    // The controller node must be a Ctrl that allows the mode; any other node type refuses.
    const auto* controller = dynamic_cast<const Ctrl*>(getControllerNode());
    if (controller == nullptr || !controller->allowsDriveFlash(mode)) {
        return false;
    }
    const std::string type = getAttribute(api->PhysicalDriveAttrType);
    if (type == api->PhysicalDriveAttrTypeValue4kn || type == api->PhysicalDriveAttrTypeValueHba ||
        type == api->PhysicalDriveAttrTypeValuePendingHba) {
        return false;
    }
    const bool unassigned = type == api->PhysicalDriveAttrTypeValueUnassigned;
    // Only Port associates are checked. Any port in or pending HBA mode refuses, and an unassigned
    // drive is also refused by a port in or pending mixed mode.
    for (const DeviceBase* associate : getAssociates()) {
        if (!associate->isOfType(Port)) {
            continue;
        }
        const std::string portMode = associate->getAttribute(api->PortAttrMode);
        const std::string pendingMode = associate->getAttribute(api->PortAttrPendingMode);
        if (portMode == api->PortAttrModeValueHba ||
            pendingMode == api->PortAttrPendingModeValueHba) {
            return false;
        }
        if (unassigned && (portMode == api->PortAttrModeValueMixed ||
                           pendingMode == api->PortAttrPendingModeValueMixed)) {
            return false;
        }
    }
    return true;
}

std::vector<std::uint8_t> FlashDevice::Disk::candidateModes(std::int32_t mode) const {
    const StorageApiInterface* api = getHwInterface();
    if (api == nullptr) {
        throw UseOfNullInterfaceException(__FILE__, __LINE__);
    }
    std::vector<std::uint8_t> candidates;
    bool useSupported = true;
    // Deferred always combines the fast and supported masks, while Immediate may narrow to the
    // fast modes alone.
    if (mode == Immediate) {
        bool decided = false;
        if (isOfType(PhysicalDrive)) {
            const auto* controller = dynamic_cast<const Ctrl*>(getControllerNode());
            // A PhysicalDrive without a Ctrl node gets no candidates for Immediate.
            if (controller == nullptr) {
                return candidates;
            }
            if (canFlashThroughController(Immediate)) {
                // Both ends must take the image at once, or nothing is tried.
                if (getAttribute(api->PhysicalDriveAttrImmediate) != "1" ||
                    controller->getAttribute(api->CtrlAttrImmediate) != "1") {
                    return candidates;
                }
                decided = true;
            }
        }
        if (!decided) {
            // Off the controller route, the supported modes join only when TFWDL is "1".
            useSupported = getAttribute(api->PhysicalDriveAttrTFWDL) == "1";
        }
    }
    std::int32_t mask = getAttributeAsInt(api->PhysicalDriveAttrFastWrBufModes);
    if (useSupported) {
        mask |= getAttributeAsInt(api->PhysicalDriveAttrSuppWrBufModes);
    }
    // Only the low 8 bits are used.
    mask &= 0xFF;

    // Duplicates are skipped and the first position is kept.
    const auto add = [&candidates](bool wanted, std::uint8_t candidate) {
        if (wanted &&
            std::find(candidates.begin(), candidates.end(), candidate) == candidates.end()) {
            candidates.push_back(candidate);
        }
    };
    // Mask 1Bh sets the offsets, deferred and save bits but not 04h, so a SAS drive gets 07h, 0Eh
    // and 05h in that order.
    const bool offsets = (mask & 0x08) != 0;
    const bool deferred = (mask & 0x03) == 0x03;
    const bool save = (mask & 0x10) != 0;
    const bool selectActivation = (mask & 0x05) == 0x05;
    // The order differs by interface: NVMe never gets 07h or 0Dh, and SATA and other interfaces
    // try 0Dh before 05h.
    switch (getInterfaceClass()) {
    case Sas:
        add(offsets, downloadWithOffsetsAndSave);
        add(deferred, downloadWithOffsetsDeferred);
        add(save, downloadAndSave);
        add(selectActivation, downloadSelectActivationDeferred);
        break;
    case Nvme:
        add(deferred, downloadWithOffsetsDeferred);
        add(save, downloadAndSave);
        break;
    default:
        add(offsets, downloadWithOffsetsAndSave);
        add(deferred, downloadWithOffsetsDeferred);
        add(selectActivation, downloadSelectActivationDeferred);
        add(save, downloadAndSave);
        break;
    }
    return candidates;
}

bool FlashDevice::Disk::collectWriteBufferModes(std::int32_t mode, WriteBufferModes& modes) const {
    modes.clear();
    const std::vector<std::uint8_t> candidates = candidateModes(mode);
    if (candidates.empty()) {
        // Empty candidates also cover a missing interface, because candidateModes throws first
        // when there is none.
        return false;
    }
    const StorageApiInterface* api = getHwInterface();
    const std::string spcRevision = getAttribute(api->PhysicalDriveAttrSPCRev);
    const std::string activation = getAttribute(api->PhysicalDriveAttrActivateUcode);
    const bool deferredThroughController = canFlashThroughController(Deferred);

    if (mode == Immediate || deferredThroughController) {
        // viaController holds only for deferred flashing on the controller route.
        const bool viaController = mode == Deferred && deferredThroughController;
        const std::int32_t interfaceClass = getInterfaceClass();
        for (const std::uint8_t candidate : candidates) {
            // Save modes are listed once per passing test. A SATA drive gets one entry, a SAS
            // drive with SPC "5" gets two, and a SAS drive with SPC "6" and activation "2" gets
            // one.
            if (candidate == downloadAndSave || candidate == downloadWithOffsetsAndSave) {
                // A drive that passes both tests gets the mode twice in a row:
                // the flash task tries it again after a failure.
                if (interfaceClass == Sata || spcRevision == "5" ||
                    (spcRevision == "6" && (activation == "1" || activation == "0")) ||
                    viaController) {
                    modes.push_back({0, candidate, 0});
                }
                if (interfaceClass == Sas || (spcRevision == "7" && activation == "1") ||
                    viaController) {
                    modes.push_back({0, candidate, 0});
                }
            } else {
                modes.push_back({0, candidate, 0});
            }
        }
    } else {
        // For deferred flashing without the controller, 05h and 07h need SPC "6" with activation
        // "2". 0Dh needs both POA and HRA, and then carries the power-on and hard-reset value.
        // Every other candidate is kept only on non-SATA drives.
        for (const std::uint8_t candidate : candidates) {
            if (candidate == downloadAndSave || candidate == downloadWithOffsetsAndSave) {
                if (spcRevision == "6" && activation == "2") {
                    modes.push_back({1, candidate, 0});
                }
            } else if (candidate == downloadSelectActivationDeferred) {
                if (getAttribute(api->PhysicalDriveAttrPOA_SUP) == "1" &&
                    getAttribute(api->PhysicalDriveAttrHRA_SUP) == "1") {
                    modes.push_back({1, candidate, activateAtPowerOnAndHardReset});
                }
            } else if (!matches(Sata)) {
                modes.push_back({1, candidate, 0});
            }
        }
    }
    return !modes.empty();
}

std::int32_t FlashDevice::Disk::countWriteBufferModes(std::int32_t mode) const {
    WriteBufferModes modes;
    // The boolean result is ignored; the size alone answers the question.
    collectWriteBufferModes(mode, modes);
    return static_cast<std::int32_t>(modes.size());
}

bool FlashDevice::Disk::getWriteBufferModes(WriteBufferModes& modes) const {
    // The node's current flash mode chooses between the immediate and the deferred lists.
    return collectWriteBufferModes(getFlashMode(), modes);
}

} // namespace hal
