/*
 * Works out drive and controller attributes that the storage library does not publish by sending
 * raw commands through the storage API (controller and drive identify, ATA identify and log reads,
 * SCSI inquiry, VPD and mode sense) and writing the decoded values into one device's cache map.
 * fetch classifies the device from its type attribute and hands the requested attribute to one
 * fetcher. Each fetcher stores every attribute its command yields, so the related attributes
 * become cache hits afterwards. Log directories are turned into four 64-bit masks stored as
 * decimal text, and logListed parses them back before a log is read. The download capability fetch
 * runs before the mode page fetch, which only runs while both download flags are still empty or
 * "0".
 */
#include "os_common/hal/externalAttributes.h"

#include <cstring>
#include <utility>

#include "os_common/hal/logStream.h"

namespace hal {

namespace {

// Buffer sizes for each command's answer. deferredStatusMinimum is the shortest status answer
// accepted, because the firmware field read from it spans bytes 88 to 91.
const std::size_t controllerIdentifySize = 1024;
const std::size_t driveIdentifySize = 3072;
const std::size_t deferredStatusSize = 156;
const std::size_t deferredStatusMinimum = 92;
// A deferred status answer whose first little-endian 32-bit word equals this value is rejected.
const std::uint32_t packetMagic = 0x436C4272;
const std::size_t inquirySize = 95;
const std::size_t logPageSize = 512;
const std::size_t downloadPageSize = 60;
const std::size_t modePageSize = 24;
const std::size_t extendedInquirySize = 64;
// downloadPage serves as the VPD page on SAS and as the log address on SATA, and it must also
// appear in byte 1 of the record for the record to be accepted. identifyDataLog is read at page
// capabilitiesPage for the ATA write buffer modes.
const std::uint32_t downloadPage = 0xD0;
const std::uint32_t identifyDataLog = 0x30;
const std::uint32_t capabilitiesPage = 3;

// Low byte first: bytes 34h,12h give 1234h. There is no bounds check, so offset+1 must lie inside
// the caller's buffer.
std::uint16_t le16(const std::uint8_t* data, std::size_t offset) {
    return static_cast<std::uint16_t>(data[offset] | (data[offset + 1] << 8));
}

// Built from two le16 reads, just as le64 is built from two le32 reads, so every multi-byte read
// stays little-endian.
std::uint32_t le32(const std::uint8_t* data, std::size_t offset) {
    return static_cast<std::uint32_t>(le16(data, offset)) |
           (static_cast<std::uint32_t>(le16(data, offset + 2)) << 16);
}

std::uint64_t le64(const std::uint8_t* data, std::size_t offset) {
    return static_cast<std::uint64_t>(le32(data, offset)) |
           (static_cast<std::uint64_t>(le32(data, offset + 4)) << 32);
}

// High byte first: bytes 00h,3Ch give 60. It is used for the download record's page length.
std::uint16_t be16(const std::uint8_t* data, std::size_t offset) {
    return static_cast<std::uint16_t>((data[offset] << 8) | data[offset + 1]);
}

// Boolean attributes are stored as the text "1" or "0", and flashDevice.cpp compares them against
// exactly these strings.
std::string flag(bool set) {
    return set ? "1" : "0";
}

// A log mask value as stored: decimal text of an unsigned 64-bit number; 0
// for anything else.
std::uint64_t parseMask(const std::string& text) {
    if (text.empty()) {
        return 0;
    }
    std::uint64_t value = 0;
    // Any character that is not a digit, including a sign or a blank, yields 0, so an unparsable
    // mask reads as a mask with no log listed.
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return 0;
        }
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Stops before value*10+digit would pass UINT64_MAX. "18446744073709551615" is accepted,
        // while "18446744073709551616" returns 0 instead of wrapping around.
        if (value > (UINT64_MAX - digit) / 10) {
            return 0;
        }
        value = value * 10 + digit;
    }
    return value;
}

// The four masks of a log directory: bit i of mask k is set when the entry of
// log address 40h*k+i (the 16-bit word, or only its low byte) is not 0.
void directoryMasks(const std::uint8_t* directory, bool lowByteOnly, std::uint64_t masks[4]) {
    // The directory must hold 512 bytes, which is 256 two-byte entries. For example, log address
    // 41h sits at offset 82h and sets bit 1 of masks[1].
    for (std::size_t k = 0; k < 4; ++k) {
        masks[k] = 0;
        for (std::size_t i = 0; i < 64; ++i) {
            const std::size_t offset = 2 * (0x40 * k + i);
            const bool listed = lowByteOnly ? directory[offset] != 0 : le16(directory, offset) != 0;
            if (listed) {
                masks[k] |= std::uint64_t(1) << i;
            }
        }
    }
}

// Zeroing both bytes of an entry removes that log address from the masks in either the word mode
// or the low-byte mode.
void clearEntry(std::uint8_t* directory, std::size_t logAddress) {
    directory[2 * logAddress] = 0;
    directory[2 * logAddress + 1] = 0;
}

} // namespace

// api and cache are kept by reference, so both must outlive the fetcher. deviceId is held as a
// string member.
ExternalAttributeFetcher::ExternalAttributeFetcher(StorageApiInterface& api,
                                                   const std::string& deviceId, DeviceCache& cache,
                                                   LibraryRead libraryRead)
    : api(api), deviceId(deviceId), cache(cache), libraryRead(std::move(libraryRead)) {}

std::string ExternalAttributeFetcher::fieldText(const std::uint8_t* field, std::size_t size) {
    // memchr is bounded by size, so a field with no NUL is read in full and never past its end:
    // "AB\0C" with size 4 gives "AB".
    const void* nul = std::memchr(field, 0, size);
    const std::size_t length =
        nul == nullptr ? size
                       : static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - field);
    return std::string(reinterpret_cast<const char*>(field), length);
}

void ExternalAttributeFetcher::fetch(const std::string& attribute) {
    // The device class is re-read through api.getAttribute on every fetch; nothing about it is
    // remembered between calls.
    const DeviceClass deviceClass = classify();
    // A controller yields only the three flash-support attributes, all from one identify command.
    // Any other attribute requested for a controller stores nothing.
    if (deviceClass == DeviceClass::Controller) {
        if (attribute == api.CtrlAttrImmediate || attribute == api.CtrlAttr4KiBZorid ||
            attribute == api.CtrlAttrFlashDirect) {
            fetchControllerFlashSupport(attribute);
        }
        return;
    }
    if (deviceClass == DeviceClass::None) {
        return;
    }
    // There is no return here: an array drive may fetch one of its two extra attributes and still
    // falls through to the checks shared with other drives.
    if (deviceClass == DeviceClass::ArrayDrive) {
        if (attribute == api.PhysicalDriveAttrImmediate) {
            fetchDriveImmediate(attribute);
        } else if (attribute == api.PhysicalDriveAttrDeferredFirmware) {
            fetchDeferredFirmware(attribute);
        }
    }
    if (attribute == api.PhysicalDriveAttrSPCRev || attribute == api.PhysicalDriveAttrFirmware ||
        attribute == api.PhysicalDriveAttrVendor) {
        fetchIdentity(attribute, deviceClass);
    } else if (attribute == api.PhysicalDriveAttrSuppWrBufModes) {
        fetchSupportedWriteBufferModes(attribute);
    } else if (attribute == api.PhysicalDriveAttrDevBufSize ||
               attribute == api.PhysicalDriveAttrNDU || attribute == api.PhysicalDriveAttrFFWDL ||
               attribute == api.PhysicalDriveAttrTFWDL ||
               attribute == api.PhysicalDriveAttrFastWrBufModes) {
        // The mode page is consulted only when the download capability left both download flags
        // empty or "0". On SAS it can then overwrite both flags with the page's own bits.
        fetchDownloadCapability(attribute);
        const std::string tfwdl = cached(api.PhysicalDriveAttrTFWDL);
        const std::string ffwdl = cached(api.PhysicalDriveAttrFFWDL);
        if ((tfwdl.empty() || tfwdl == "0") && (ffwdl.empty() || ffwdl == "0")) {
            fetchModePage(attribute);
        }
    } else if (attribute == api.PhysicalDriveAttrActivateUcode ||
               attribute == api.PhysicalDriveAttrPOA_SUP ||
               attribute == api.PhysicalDriveAttrHRA_SUP) {
        fetchMicrocodeActivation(attribute);
    } else if (attribute == api.PhysicalDriveAttrSuppSMARTLogQWMask00 ||
               attribute == api.PhysicalDriveAttrSuppSMARTLogQWMask40 ||
               attribute == api.PhysicalDriveAttrSuppSMARTLogQWMask80 ||
               attribute == api.PhysicalDriveAttrSuppSMARTLogQWMaskC0) {
        fetchSmartDirectory(attribute);
    } else if (attribute == api.PhysicalDriveAttrSuppGPLLogQWMask00 ||
               attribute == api.PhysicalDriveAttrSuppGPLLogQWMask40 ||
               attribute == api.PhysicalDriveAttrSuppGPLLogQWMask80 ||
               attribute == api.PhysicalDriveAttrSuppGPLLogQWMaskC0) {
        fetchGplDirectory(attribute);
    }
}

// An empty or unrecognised type gives None, which makes fetch store nothing.
ExternalAttributeFetcher::DeviceClass ExternalAttributeFetcher::classify() {
    const std::string type = api.getAttribute(deviceId, api.AttrType);
    if (type.empty()) {
        return DeviceClass::None;
    }
    if (type == api.CtrlAttrNameType) {
        return DeviceClass::Controller;
    }
    if (type == api.PhysicalDriveAttrNameType) {
        return DeviceClass::ArrayDrive;
    }
    if (type == api.NonRavelinDriveAttrNameType) {
        return DeviceClass::OtherDrive;
    }
    return DeviceClass::None;
}

// Each of isSas, isSata and isNvme re-reads this attribute through the API; the result is not
// kept.
std::string ExternalAttributeFetcher::interfaceText() {
    return api.getAttribute(deviceId, api.PhysicalDriveAttrInterface);
}

bool ExternalAttributeFetcher::isSas() {
    const std::string text = interfaceText();
    // Both SAS interface values count as SAS, and an empty interface text is never SAS.
    return !text.empty() && (text == api.PhysicalDriveAttrInterfaceValueSAS ||
                             text == api.PhysicalDriveAttrInterfaceValueSSSAS);
}

bool ExternalAttributeFetcher::isSata() {
    const std::string text = interfaceText();
    return !text.empty() && (text == api.PhysicalDriveAttrInterfaceValueSATA ||
                             text == api.PhysicalDriveAttrInterfaceValueSSSATA);
}

bool ExternalAttributeFetcher::isNvme() {
    const std::string text = interfaceText();
    return !text.empty() && text == api.PhysicalDriveAttrInterfaceValueNVME;
}

// k is the address divided by 40h, modulo 4, and the bit is the address modulo 40h. Log D0h gives
// k=3 and bit 16 of the C0 mask. The symbol table lookup uses at(), which throws std::out_of_range
// when a name is missing. The mask is read through api.getAttribute, as nested reads are.
bool ExternalAttributeFetcher::logListed(bool gpl, std::uint32_t logAddress) {
    static const char* const gplMasks[4] = {
        "PhysicalDriveAttrSuppGPLLogQWMask00", "PhysicalDriveAttrSuppGPLLogQWMask40",
        "PhysicalDriveAttrSuppGPLLogQWMask80", "PhysicalDriveAttrSuppGPLLogQWMaskC0"};
    static const char* const smartMasks[4] = {
        "PhysicalDriveAttrSuppSMARTLogQWMask00", "PhysicalDriveAttrSuppSMARTLogQWMask40",
        "PhysicalDriveAttrSuppSMARTLogQWMask80", "PhysicalDriveAttrSuppSMARTLogQWMaskC0"};
    const std::size_t k = (logAddress / 0x40) & 3;
    const std::string& mask = api.getSymbolTable().at(gpl ? gplMasks[k] : smartMasks[k]);
    const std::uint64_t bits = parseMask(api.getAttribute(deviceId, mask));
    return ((bits >> (logAddress % 0x40)) & 1) != 0;
}

std::string ExternalAttributeFetcher::cached(const std::string& attribute) const {
    // This looks only in the cache map and never sends a command. Empty text means either that
    // nothing was stored or that an empty value was stored.
    const auto found = cache.find(attribute);
    return found == cache.end() ? std::string() : found->second;
}

void ExternalAttributeFetcher::store(const std::string& attribute, const std::string& value) {
    // Overwrites any earlier value, so a later fetcher can replace what an earlier one stored.
    cache[attribute] = value;
}

void ExternalAttributeFetcher::traceFetch(const std::string& attribute) {
    // Tracing happens only while a log stream is set.
    if (logStream != nullptr) {
        logStream->printf("\nFetching external attribute %s\n", attribute.c_str());
    }
}

void ExternalAttributeFetcher::fetchControllerFlashSupport(const std::string& attribute) {
    traceFetch(attribute);
    std::uint8_t identify[controllerIdentifySize] = {};
    // When identify fails, none of the three attributes is stored.
    if (!api.BMIC_IdentifyController(deviceId, identify)) {
        return;
    }
    const std::uint32_t features = le32(identify, 268);
    const std::uint32_t flashFeatures = le32(identify, 286);
    // The 4 KiB flag comes from bit 8 of the flash feature word at byte 286, whatever the general
    // feature bits say.
    store(api.CtrlAttr4KiBZorid, flag((flashFeatures & (1u << 8)) != 0));
    // Without bit 25 of the word at byte 268, both immediate and flash-direct are reported "0".
    // With it set, flash-direct still needs bit 9 of the word at byte 286.
    if ((features & (1u << 25)) == 0) {
        store(api.CtrlAttrImmediate, "0");
        store(api.CtrlAttrFlashDirect, "0");
    } else {
        store(api.CtrlAttrImmediate, "1");
        store(api.CtrlAttrFlashDirect, flag((flashFeatures & (1u << 9)) != 0));
    }
}

void ExternalAttributeFetcher::fetchDriveImmediate(const std::string& attribute) {
    traceFetch(attribute);
    std::uint8_t identify[driveIdentifySize] = {};
    if (!api.BMIC_IdentifyPhysicalDrive(deviceId, identify)) {
        return;
    }
    // Comes from bit 15 of the 16-bit word at byte 1222.
    store(api.PhysicalDriveAttrImmediate, flag((le16(identify, 1222) & 0x8000) != 0));
}

void ExternalAttributeFetcher::fetchDeferredFirmware(const std::string& attribute) {
    traceFetch(attribute);
    std::uint8_t status[deferredStatusSize] = {};
    std::uint64_t length = deferredStatusSize;
    std::string value;
    // The firmware text is taken only from an answer of at least 92 bytes, not starting with
    // packetMagic, and with either of the low two bits of byte 8 set.
    if (api.BMIC_SenseDeferredUpdateStatus(deviceId, status, &length) &&
        length >= deferredStatusMinimum && le32(status, 0) != packetMagic &&
        (status[8] & 0x03) != 0) {
        value = fieldText(status + 88, 4);
    }
    // The value is stored even when empty, so a failed or rejected read caches empty text rather
    // than leaving a miss.
    store(api.PhysicalDriveAttrDeferredFirmware, value);
}

void ExternalAttributeFetcher::fetchIdentity(const std::string& attribute,
                                             DeviceClass deviceClass) {
    traceFetch(attribute);
    // Only SATA drives outside the array read the ATA identify revision. Array drives take their
    // firmware from inquiry or from the library below.
    if (deviceClass == DeviceClass::OtherDrive && isSata()) {
        std::uint8_t identify[logPageSize] = {};
        std::uint64_t length = logPageSize;
        if (api.ATA_IdentifyDevice(deviceId, identify, length)) {
            // Words 23 to 26, each word's two characters high byte first.
            std::uint8_t revision[8];
            for (std::size_t word = 0; word < 4; ++word) {
                // Each word's bytes sit low byte first while its first character is in the high
                // byte, so word bytes 42h,41h become "AB".
                revision[2 * word] = identify[2 * (23 + word) + 1];
                revision[2 * word + 1] = identify[2 * (23 + word)];
            }
            std::string firmware;
            // fieldText stops at the first NUL, and the loop then drops every blank, so "AB 12 "
            // becomes "AB12".
            for (const char c : fieldText(revision, sizeof revision)) {
                if (c != ' ') {
                    firmware += c;
                }
            }
            store(api.PhysicalDriveAttrFirmware, firmware);
        }
    }

    std::uint8_t inquiry[inquirySize] = {};
    std::uint64_t length = inquirySize;
    // A short answer leaves the SPC revision, vendor and inquiry firmware all unstored.
    if (api.SCSI_Inquiry(deviceId, inquiry, length) && length >= inquirySize) {
        // Stored as the decimal text of byte 2, for example "6", which flashDevice.cpp compares
        // with "5", "6" and "7".
        store(api.PhysicalDriveAttrSPCRev, std::to_string(inquiry[2]));
        // A revision already taken from ATA identify wins over the inquiry field.
        if (cached(api.PhysicalDriveAttrFirmware).empty()) {
            store(api.PhysicalDriveAttrFirmware, fieldText(inquiry + 32, 4));
        }
        // The vendor field ends at its first NUL byte; a field without one
        // keeps its trailing blanks.
        const std::string vendor = fieldText(inquiry + 8, 8);
        // These vendor texts are all stored as the single value PhysicalDriveAttrVendorValueQJ;
        // any other vendor text is stored as read.
        if (vendor == "QJ" || vendor == "QJW" || vendor == "QJX" || vendor == "ATA" ||
            vendor == "NVMe" || vendor == "NVME") {
            store(api.PhysicalDriveAttrVendor, api.PhysicalDriveAttrVendorValueQJ);
        } else {
            store(api.PhysicalDriveAttrVendor, vendor);
        }
    }

    // A firmware text of four characters or fewer is replaced by the library's own value. An
    // inquiry revision "1234" is replaced, while an identify revision "AB12CD34" is kept.
    if (cached(api.PhysicalDriveAttrFirmware).size() > 4) {
        return;
    }
    store(api.PhysicalDriveAttrFirmware, libraryRead(deviceId, api.PhysicalDriveAttrFirmware));
}

void ExternalAttributeFetcher::fetchGplDirectory(const std::string& attribute) {
    traceFetch(attribute);
    std::uint8_t directory[logPageSize] = {};
    std::uint64_t length = logPageSize;
    // Only a directory whose first word is 1 is used. Its own entry at address 0, holding that 1,
    // stays set as bit 0 of the 00 mask.
    if (api.ATA_ReadLogExt(deviceId, 0x00, 0, directory, length) && le16(directory, 0) == 1) {
        // These logs are read through other commands, never as GPL pages.
        for (const std::size_t logAddress : {0x01, 0x02, 0x06, 0x09}) {
            clearEntry(directory, logAddress);
        }
    } else {
        // On a failed or unrecognised read, all four masks are stored as "0", so later logListed
        // checks find no GPL log instead of reading again.
        std::memset(directory, 0, sizeof directory);
    }
    std::uint64_t masks[4];
    directoryMasks(directory, false, masks);
    store(api.PhysicalDriveAttrSuppGPLLogQWMask00, std::to_string(masks[0]));
    store(api.PhysicalDriveAttrSuppGPLLogQWMask40, std::to_string(masks[1]));
    store(api.PhysicalDriveAttrSuppGPLLogQWMask80, std::to_string(masks[2]));
    store(api.PhysicalDriveAttrSuppGPLLogQWMaskC0, std::to_string(masks[3]));
}

void ExternalAttributeFetcher::fetchSmartDirectory(const std::string& attribute) {
    traceFetch(attribute);
    std::uint8_t directory[logPageSize] = {};
    std::uint64_t length = logPageSize;
    const bool read = api.ATA_SMARTReadLog(deviceId, 0x00, 0, directory, length);
    const std::uint16_t version = le16(directory, 0);
    // read is checked first, so the version read from the still-zeroed buffer after a failed read
    // does not count.
    if (read && (version == 0 || version == 1)) {
        // The directory itself counts as listed; the logs below are read
        // through other commands, never as SMART log pages.
        directory[0] = 0xFF;
        for (const std::size_t logAddress :
             {0x03, 0x07, 0x08, 0x0A, 0x10, 0x11, 0x12, 0x13, 0x19, 0x21, 0x22, 0x24, 0x25}) {
            clearEntry(directory, logAddress);
        }
    } else {
        std::memset(directory, 0, sizeof directory);
    }
    std::uint64_t masks[4];
    directoryMasks(directory, true, masks);
    store(api.PhysicalDriveAttrSuppSMARTLogQWMask00, std::to_string(masks[0]));
    store(api.PhysicalDriveAttrSuppSMARTLogQWMask40, std::to_string(masks[1]));
    store(api.PhysicalDriveAttrSuppSMARTLogQWMask80, std::to_string(masks[2]));
    store(api.PhysicalDriveAttrSuppSMARTLogQWMaskC0, std::to_string(masks[3]));
}

void ExternalAttributeFetcher::fetchDownloadCapability(const std::string& attribute) {
    traceFetch(attribute);
    std::uint8_t record[downloadPageSize] = {};
    bool read = false;
    // SAS reads the VPD page straight into the record. SATA reads a log and copies its start into
    // the record, and any other interface stores nothing.
    if (isSas()) {
        read = api.SCSI_InquiryVPD(deviceId, static_cast<std::int32_t>(downloadPage), record,
                                   downloadPageSize);
    } else if (isSata()) {
        std::uint8_t log[logPageSize] = {};
        std::uint64_t length = logPageSize;
        // The GPL log is read only when the GPL directory lists it, and the SMART log is tried
        // only when that fails.
        if (logListed(true, downloadPage)) {
            read = api.ATA_ReadLogExt(deviceId, static_cast<std::int32_t>(downloadPage), 0, log,
                                      length);
        } else if (logStream != nullptr) {
            logStream->printf("\nRequest for unsupported GPL log %02X/%02X dropped\n", downloadPage,
                              0u);
        }
        if (!read) {
            // The buffer and length are reset so that a partial GPL answer cannot leak into the
            // SMART read.
            std::memset(log, 0, sizeof log);
            length = logPageSize;
            if (!logListed(false, downloadPage)) {
                if (logStream != nullptr) {
                    logStream->printf("\nRequest for unsupported SMART log %02X/%02X dropped\n",
                                      downloadPage, 0u);
                }
                // When neither directory lists the log, nothing is stored.
                return;
            }
            read = api.ATA_SMARTReadLog(deviceId, static_cast<std::int32_t>(downloadPage), 0, log,
                                        length);
            if (!read) {
                return;
            }
        }
        // Copies at most 60 bytes. A shorter answer leaves the rest of the record at zero.
        const std::size_t copied =
            length < downloadPageSize ? static_cast<std::size_t>(length) : downloadPageSize;
        std::memcpy(record, log, copied);
    } else {
        return;
    }
    // A record whose byte 1 does not echo the page number is rejected, and nothing is stored.
    if (!read || record[1] != downloadPage) {
        return;
    }
    const std::size_t pageLength = be16(record, 2);
    // Bytes past the page's declared end are cleared. Page length 20 clears bytes 24 to 59, so
    // fields past the page read as 0.
    if (pageLength + 4 < downloadPageSize) {
        std::memset(record + pageLength + 4, 0, downloadPageSize - (pageLength + 4));
    }
    store(api.PhysicalDriveAttrDevBufSize,
          std::to_string(static_cast<std::uint32_t>(be16(record, 10)) * 1024u));
    const bool nonDisruptive = (record[41] & 0x40) != 0;
    // When non-disruptive download is set, all five low bits of byte 53 are forced on, so the fast
    // modes are stored as "31".
    if (nonDisruptive) {
        record[53] |= 0x1F;
    }
    store(api.PhysicalDriveAttrNDU, flag(nonDisruptive));
    store(api.PhysicalDriveAttrFastWrBufModes, std::to_string(record[53] & 0x1F));
    store(api.PhysicalDriveAttrTFWDL, flag((record[53] & 0x80) != 0));
    store(api.PhysicalDriveAttrFFWDL, flag((record[53] & 0x40) != 0));
}

void ExternalAttributeFetcher::fetchModePage(const std::string& attribute) {
    // Only SAS sends the mode sense. Other interfaces return before tracing and keep whatever the
    // download capability stored.
    if (!isSas()) {
        return;
    }
    traceFetch(attribute);
    std::uint8_t page[modePageSize] = {};
    if (api.SCSI_ModeSense10(deviceId, 0x09, 0, page, modePageSize)) {
        store(api.PhysicalDriveAttrFFWDL, flag((page[22] & 0x40) != 0));
        store(api.PhysicalDriveAttrTFWDL, flag((page[22] & 0x80) != 0));
    }
}

void ExternalAttributeFetcher::fetchMicrocodeActivation(const std::string& attribute) {
    const bool nvme = isNvme();
    // Only NVMe and SAS drives are handled; any other interface stores nothing.
    if (!nvme && !isSas()) {
        return;
    }
    traceFetch(attribute);
    std::uint8_t page[extendedInquirySize] = {};
    if (api.SCSI_InquiryVPD(deviceId, 0x86, page, extendedInquirySize)) {
        // Bits 7:6 of byte 4 are stored as 0 to 3; byte C0h gives "3".
        store(api.PhysicalDriveAttrActivateUcode, std::to_string((page[4] >> 6) & 0x03));
        store(api.PhysicalDriveAttrPOA_SUP, flag((page[12] & 0x80) != 0));
        store(api.PhysicalDriveAttrHRA_SUP, flag((page[12] & 0x40) != 0));
    } else if (nvme) {
        // When the VPD read fails on NVMe, activation is still stored as "2". The POA and HRA
        // flags stay unstored.
        store(api.PhysicalDriveAttrActivateUcode, "2");
    }
}

void ExternalAttributeFetcher::fetchSupportedWriteBufferModes(const std::string& attribute) {
    traceFetch(attribute);
    std::uint8_t modes = 0;
    // The fallbacks keep the stored mask non-zero. In candidateModes, 8 (08h) means download with
    // offsets, 16 (10h) means save, and 19 (13h) means save plus the 03h deferred pair.
    if (isSas()) {
        if (!api.SCSI_ReportSupportedOpCodes(deviceId, modes) || modes == 0) {
            modes = 8;
        }
    } else if (isSata()) {
        if (!ataWriteBufferModes(modes) || modes == 0) {
            modes = 16;
        }
    } else {
        modes = 19;
    }
    store(api.PhysicalDriveAttrSuppWrBufModes, std::to_string(modes));
}

bool ExternalAttributeFetcher::ataWriteBufferModes(std::uint8_t& modes) {
    // Starts from 0 because only one of the two paths below adds bits.
    modes = 0;
    std::uint8_t page[logPageSize] = {};
    std::uint64_t length = logPageSize;
    bool read = false;
    // The identify data log page is read through GPL when the GPL directory lists it, otherwise
    // through SMART when the SMART directory lists it.
    if (logListed(true, identifyDataLog)) {
        read = api.ATA_ReadLogExt(deviceId, static_cast<std::int32_t>(identifyDataLog),
                                  static_cast<std::int32_t>(capabilitiesPage), page, length);
    } else if (logStream != nullptr) {
        logStream->printf("\nRequest for unsupported GPL log %02X/%02X dropped\n", identifyDataLog,
                          capabilitiesPage);
    }
    if (!read) {
        std::memset(page, 0, sizeof page);
        length = logPageSize;
        if (logListed(false, identifyDataLog)) {
            read = api.ATA_SMARTReadLog(deviceId, static_cast<std::int32_t>(identifyDataLog),
                                        static_cast<std::int32_t>(capabilitiesPage), page, length);
        } else if (logStream != nullptr) {
            logStream->printf("\nRequest for unsupported SMART log %02X/%02X dropped\n",
                              identifyDataLog, capabilitiesPage);
        }
    }
    if (read) {
        // Download microcode capabilities, valid when its top bit is set.
        const std::uint64_t capabilities = le64(page, 16);
        // With the valid bit set, the result is final even when it is 0, and identify is not
        // consulted. Bit 34 adds 03h, bit 33 adds 10h and bit 32 adds 08h.
        if ((capabilities >> 63) != 0) {
            if ((capabilities >> 34) & 1) {
                modes += 0x03;
            }
            if ((capabilities >> 33) & 1) {
                modes += 0x10;
            }
            if ((capabilities >> 32) & 1) {
                modes += 0x08;
            }
            return modes != 0;
        }
    }
    // Reached only when neither log read succeeded or the capabilities were not marked valid.
    std::uint8_t identify[logPageSize] = {};
    length = logPageSize;
    // A failed identify returns false with modes at 0, so the caller falls back to 16.
    if (!api.ATA_IdentifyDevice(deviceId, identify, length)) {
        return false;
    }
    // Bit 0 of word 86 (byte 172) adds the save bit.
    if (le16(identify, 2 * 86) & 0x0001) {
        modes += 0x10;
    }
    // Words 119-120 hold anything only when word 86 bit 15 says so and their
    // own bits 15:14 are 01b: a drive that answers FFFFh for words it does
    // not implement must not be flashed in a mode it does not have.
    const std::uint16_t enabled = le16(identify, 2 * 120);
    if ((le16(identify, 2 * 86) & 0x8000) != 0 && (enabled & 0xC000) == 0x4000 &&
        (enabled & 0x0010) != 0) {
        modes += 0x08;
    }
    return modes != 0;
}

} // namespace hal
