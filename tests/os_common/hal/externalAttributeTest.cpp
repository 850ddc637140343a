/*
 * Tests StorageApiExtension over TestStorageApi, which answers some attribute reads by sending
 * device commands. It turns the reply bytes into attribute texts and caches them per device. Each
 * test builds a device "D" from a type and interface, stores canned replies by command key, reads
 * attributes by their symbol-table short names, and then checks the values, the keys of the
 * commands sent and the trace text. The extension is a singleton: the fixture creates it in SetUp,
 * deletes it in TearDown, and sends hal::logStream to a capturing sink meanwhile. Deleting and
 * recreating it clears the cache and the command log, and the table-driven test relies on that
 * between cases.
 */
#include "os_common/hal/externalAttributes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "../../fixtures/testDevices.h"
#include "os_common/exception_handling/printInterface.h"
#include "os_common/hal/logStream.h"
#include "os_common/hal/storageApiExtension.h"

namespace {

using Extension = hal::StorageApiExtension<devicetest::TestStorageApi>;
using Bytes = std::vector<std::uint8_t>;

// Collects everything written to it so tests can compare the whole trace at once.
class TraceSink : public PrintInterface {
public:
    using PrintInterface::write;
    std::int32_t write(const char* text) override {
        text_ += text;
        // Returns the length up to the first NUL, since that is how much std::string takes from
        // the pointer.
        return static_cast<std::int32_t>(std::string(text).size());
    }
    std::string text_;
};

// A zeroed answer of that size with some bytes set.
Bytes answer(std::size_t size, std::vector<std::pair<std::size_t, std::uint8_t>> set = {},
             std::size_t textAt = 0, const std::string& text = std::string()) {
    // Offsets given in set or by textAt that fall past size throw from at() rather than writing
    // out of bounds.
    Bytes bytes(size, 0);
    for (const auto& entry : set) {
        bytes.at(entry.first) = entry.second;
    }
    for (std::size_t index = 0; index < text.size(); ++index) {
        bytes.at(textAt + index) = static_cast<std::uint8_t>(text[index]);
    }
    return bytes;
}

// Standard INQUIRY data: version 6, the vendor field and revision "R1".
Bytes inquiry(const std::string& vendor, std::size_t size = 95) {
    // Version 6 goes in byte 2 and the vendor text starts at byte 8.
    Bytes bytes = answer(size, {{2, 6}}, 8, vendor);
    // The buffer is grown to at least 36 bytes so that bytes 32 and 33 can be written. It is then
    // cut back, so an answer shorter than 34 bytes loses the revision.
    bytes.resize(std::max<std::size_t>(size, 36));
    bytes[32] = 'R';
    bytes[33] = '1';
    bytes.resize(size);
    return bytes;
}

// A log directory: version 1, and a page count for each address listed.
Bytes directory(std::vector<std::size_t> listed, std::uint8_t version = 1) {
    // 512 bytes with the version in byte 0. Each listed address gets a count of 1 in the low byte
    // of its two-byte entry at 2 × address, so 0x30 sets byte 96.
    Bytes bytes(512, 0);
    bytes[0] = version;
    for (const std::size_t address : listed) {
        bytes.at(2 * address) = 1;
    }
    return bytes;
}

// Command keys have the form command/log/page. These two fetch the log directories.
const std::string gplDirectory = "ATA_ReadLogExt/00/00";
const std::string smartDirectory = "ATA_SMARTReadLog/00/00";

class ExternalAttribute : public ::testing::Test {
protected:
    void SetUp() override {
        // Creates a fresh singleton. The pointer stays valid only until deleteInstance.
        api = Extension::getInstance();
        hal::logStream = &trace;
    }
    void TearDown() override {
        hal::logStream = nullptr;
        Extension::deleteInstance();
    }
    // Maps a short name to the identifier text the extension uses. at() throws if the name is
    // missing, which fails the test.
    std::string text(const std::string& shortName) const {
        return api->getSymbolTable().at(shortName);
    }
    void device(const char* typeShortName, const char* interfaceShortName) {
        api->setType("D", typeShortName);
        // An empty interface name leaves the interface attribute unset, as the controller and HBA
        // cases need.
        if (*interfaceShortName != '\0') {
            api->set("D", "PhysicalDriveAttrInterface", text(interfaceShortName));
        }
    }
    std::string read(const std::string& shortName) {
        return api->getAttribute("D", text(shortName));
    }

    Extension* api = nullptr;
    TraceSink trace;
};

// Each case gives a device class, canned replies and the reads to make in order, then compares
// every value and the exact list of commands sent.
TEST_F(ExternalAttribute, FetchesByDeviceClass) {
    struct Case {
        const char* name;
        const char* type;
        const char* interface;
        std::vector<std::pair<std::string, Bytes>> answers;
        // Short names read in this order, with the values expected.
        std::vector<std::pair<const char*, std::string>> reads;
        // Keys of the commands sent, in order.
        std::vector<std::string> commands;
    };
    const char* ctrl = "CtrlAttrNameType";
    const char* arrayDrive = "PhysicalDriveAttrNameType";
    const char* otherDrive = "NonRavelinDriveAttrNameType";
    const char* sas = "PhysicalDriveAttrInterfaceValueSAS";
    const char* sata = "PhysicalDriveAttrInterfaceValueSSSATA";
    const char* nvme = "PhysicalDriveAttrInterfaceValueNVME";
    // The QJ identifier is rebound to this text in every case, so the expected vendor values can
    // be written as plain strings.
    const std::string qj = "QJ-VALUE"; // stands for the QJ identifier's text
    // A 156-byte deferred-update reply with flag 0x01 in byte 8 and revision "AB12" at bytes 88 to
    // 91.
    const Bytes deferred = answer(156, {{8, 0x01}}, 88, "AB12");
    // Only the first four bytes differ from the valid record. They make the parser treat the reply
    // as a packet and yield no revision.
    Bytes magic = deferred;
    magic[0] = 0x72, magic[1] = 0x42, magic[2] = 0x6C, magic[3] = 0x43;
    // Vendor page D0h of 56 bytes: buffer 2 KiB, byte 41 bit 6, byte 53 bit 7.
    const Bytes vendorPage = answer(60, {{1, 0xD0}, {3, 56}, {11, 2}, {41, 0x40}, {53, 0x80}});
    // Some cases read several attributes yet expect a single command, because one reply fills them
    // all. A case with no reply still logs its command and reads "".
    const std::vector<Case> cases = {
        {"identify: immediate bit clear hides direct flashing",
         ctrl,
         "",
         {{"BMIC_IdentifyController", answer(1024, {{287, 0x03}})}},
         {{"CtrlAttrImmediate", "0"}, {"CtrlAttrFlashDirect", "0"}, {"CtrlAttr4KiBZorid", "1"}},
         {"BMIC_IdentifyController"}},
        {"identify: immediate bit set",
         ctrl,
         "",
         {{"BMIC_IdentifyController", answer(1024, {{271, 0x02}, {287, 0x02}})}},
         {{"CtrlAttrFlashDirect", "1"}, {"CtrlAttrImmediate", "1"}, {"CtrlAttr4KiBZorid", "0"}},
         {"BMIC_IdentifyController"}},
        {"identify fails", ctrl, "", {}, {{"CtrlAttrImmediate", ""}}, {"BMIC_IdentifyController"}},
        {"a controller has no drive attributes",
         ctrl,
         "",
         {},
         {{"PhysicalDriveAttrSPCRev", ""}},
         {}},
        {"drive immediate",
         arrayDrive,
         sas,
         {{"BMIC_IdentifyPhysicalDrive", answer(3072, {{1223, 0x80}})}},
         {{"PhysicalDriveAttrImmediate", "1"}},
         {"BMIC_IdentifyPhysicalDrive"}},
        {"drive immediate only behind an array controller",
         otherDrive,
         sas,
         {},
         {{"PhysicalDriveAttrImmediate", ""}},
         {}},
        {"deferred firmware",
         arrayDrive,
         sas,
         {{"BMIC_SenseDeferredUpdateStatus", deferred}},
         {{"PhysicalDriveAttrDeferredFirmware", "AB12"}},
         {"BMIC_SenseDeferredUpdateStatus"}},
        {"deferred record short",
         arrayDrive,
         sas,
         {{"BMIC_SenseDeferredUpdateStatus", Bytes(deferred.begin(), deferred.begin() + 91)}},
         {{"PhysicalDriveAttrDeferredFirmware", ""}},
         {"BMIC_SenseDeferredUpdateStatus"}},
        {"deferred record of 92 bytes",
         arrayDrive,
         sas,
         {{"BMIC_SenseDeferredUpdateStatus", Bytes(deferred.begin(), deferred.begin() + 92)}},
         {{"PhysicalDriveAttrDeferredFirmware", "AB12"}},
         {"BMIC_SenseDeferredUpdateStatus"}},
        {"deferred record is a packet",
         arrayDrive,
         sas,
         {{"BMIC_SenseDeferredUpdateStatus", magic}},
         {{"PhysicalDriveAttrDeferredFirmware", ""}},
         {"BMIC_SenseDeferredUpdateStatus"}},
        {"deferred flags clear",
         arrayDrive,
         sas,
         {{"BMIC_SenseDeferredUpdateStatus", answer(156, {{8, 0x04}}, 88, "AB12")}},
         {{"PhysicalDriveAttrDeferredFirmware", ""}},
         {"BMIC_SenseDeferredUpdateStatus"}},
        {"deferred revision ends at its NUL",
         arrayDrive,
         sas,
         {{"BMIC_SenseDeferredUpdateStatus",
           answer(156, {{8, 0x02}}, 88, std::string("A1\0Z", 4))}},
         {{"PhysicalDriveAttrDeferredFirmware", "A1"}},
         {"BMIC_SenseDeferredUpdateStatus"}},
        {"vendor QJ and six NULs",
         arrayDrive,
         sas,
         {{"SCSI_Inquiry", inquiry(std::string("QJ\0\0\0\0\0\0", 8))}},
         {{"PhysicalDriveAttrVendor", qj}, {"PhysicalDriveAttrSPCRev", "6"}},
         {"SCSI_Inquiry"}},
        {"vendor QJ and six blanks",
         arrayDrive,
         sas,
         {{"SCSI_Inquiry", inquiry("QJ      ")}},
         {{"PhysicalDriveAttrVendor", "QJ      "}},
         {"SCSI_Inquiry"}},
        {"vendor ATA",
         otherDrive,
         sas,
         {{"SCSI_Inquiry", inquiry(std::string("ATA\0\0\0\0\0", 8))}},
         {{"PhysicalDriveAttrVendor", qj}},
         {"SCSI_Inquiry"}},
        {"another maker's vendor ends at its NUL",
         arrayDrive,
         sas,
         {{"SCSI_Inquiry", inquiry(std::string("ZEBRA\0\0\0", 8))}},
         {{"PhysicalDriveAttrVendor", "ZEBRA"}},
         {"SCSI_Inquiry"}},
        {"INQUIRY of 94 bytes",
         arrayDrive,
         sas,
         {{"SCSI_Inquiry", inquiry("ZEBRADSK", 94)}},
         {{"PhysicalDriveAttrVendor", ""}},
         {"SCSI_Inquiry"}},
        {"firmware: the INQUIRY revision gives way to the library's",
         arrayDrive,
         sas,
         {{"SCSI_Inquiry", inquiry("ZEBRADSK")}},
         {{"PhysicalDriveAttrFirmware", "LIB7"}, {"PhysicalDriveAttrVendor", "ZEBRADSK"}},
         {"SCSI_Inquiry"}},
        {"firmware: a SATA drive keeps its long ATA revision",
         otherDrive,
         sata,
         {{"ATA_IdentifyDevice", answer(512, {}, 46, "WF2143  ")},
          {"SCSI_Inquiry", inquiry("ZEBRADSK")}},
         {{"PhysicalDriveAttrFirmware", "FW1234"}},
         {"ATA_IdentifyDevice", "SCSI_Inquiry"}},
        {"firmware: a short ATA revision gives way to the library's",
         otherDrive,
         sata,
         {{"ATA_IdentifyDevice", answer(512, {}, 46, "WF  1   ")}},
         {{"PhysicalDriveAttrFirmware", "LIB7"}},
         {"ATA_IdentifyDevice", "SCSI_Inquiry"}},
        {"GPL directory",
         otherDrive,
         sata,
         {{gplDirectory, directory({0x01, 0x06, 0x30, 0x80, 0xD0})}},
         {{"PhysicalDriveAttrSuppGPLLogQWMask00", "281474976710657"},
          {"PhysicalDriveAttrSuppGPLLogQWMask40", "0"},
          {"PhysicalDriveAttrSuppGPLLogQWMask80", "1"},
          {"PhysicalDriveAttrSuppGPLLogQWMaskC0", "65536"}},
         {gplDirectory}},
        {"GPL version not 1",
         otherDrive,
         sata,
         {{gplDirectory, directory({0x30, 0x80}, 2)}},
         {{"PhysicalDriveAttrSuppGPLLogQWMaskC0", "0"},
          {"PhysicalDriveAttrSuppGPLLogQWMask00", "0"},
          {"PhysicalDriveAttrSuppGPLLogQWMask40", "0"},
          {"PhysicalDriveAttrSuppGPLLogQWMask80", "0"}},
         {gplDirectory}},
        {"SMART directory: zeroed entries, the directory listed",
         arrayDrive,
         sata,
         {{smartDirectory, directory({0x03, 0x06, 0x10, 0x25, 0x30, 0x41}, 0)}},
         {{"PhysicalDriveAttrSuppSMARTLogQWMask00", "281474976710721"},
          {"PhysicalDriveAttrSuppSMARTLogQWMask40", "2"}},
         {smartDirectory}},
        {"SMART directory version 2",
         arrayDrive,
         sata,
         {{smartDirectory, directory({0x06}, 2)}},
         {{"PhysicalDriveAttrSuppSMARTLogQWMask00", "0"}},
         {smartDirectory}},
        {"vendor page: NDU fills the fast modes",
         arrayDrive,
         sas,
         {{"SCSI_InquiryVPD/D0", vendorPage}},
         {{"PhysicalDriveAttrNDU", "1"},
          {"PhysicalDriveAttrFastWrBufModes", "31"},
          {"PhysicalDriveAttrDevBufSize", "2048"},
          {"PhysicalDriveAttrTFWDL", "1"},
          {"PhysicalDriveAttrFFWDL", "0"}},
         {"SCSI_InquiryVPD/D0"}},
        {"vendor page: bytes past its length are cleared, then the mode page",
         arrayDrive,
         sas,
         {{"SCSI_InquiryVPD/D0", answer(60, {{1, 0xD0}, {3, 16}, {53, 0xC3}})},
          {"SCSI_ModeSense10/09", answer(24, {{22, 0x40}})}},
         {{"PhysicalDriveAttrFFWDL", "1"},
          {"PhysicalDriveAttrTFWDL", "0"},
          {"PhysicalDriveAttrFastWrBufModes", "0"}},
         {"SCSI_InquiryVPD/D0", "SCSI_ModeSense10/09"}},
        {"vendor page of a SATA drive through SMART",
         otherDrive,
         sata,
         {{gplDirectory, directory({0x30})},
          {smartDirectory, directory({0xD0})},
          {"ATA_SMARTReadLog/D0/00", vendorPage}},
         {{"PhysicalDriveAttrNDU", "1"}, {"PhysicalDriveAttrDevBufSize", "2048"}},
         {gplDirectory, smartDirectory, "ATA_SMARTReadLog/D0/00"}},
        {"vendor page of a SATA drive through GPL",
         otherDrive,
         sata,
         {{gplDirectory, directory({0xD0})}, {"ATA_ReadLogExt/D0/00", vendorPage}},
         {{"PhysicalDriveAttrTFWDL", "1"}},
         {gplDirectory, "ATA_ReadLogExt/D0/00"}},
        {"vendor page: another interface",
         arrayDrive,
         nvme,
         {},
         {{"PhysicalDriveAttrNDU", ""}},
         {}},
        {"write-buffer modes: SAS report fails",
         arrayDrive,
         sas,
         {},
         {{"PhysicalDriveAttrSuppWrBufModes", "8"}},
         {"SCSI_ReportSupportedOpCodes"}},
        {"write-buffer modes: SAS report",
         arrayDrive,
         sas,
         {{"SCSI_ReportSupportedOpCodes", {0x12}}},
         {{"PhysicalDriveAttrSuppWrBufModes", "18"}},
         {"SCSI_ReportSupportedOpCodes"}},
        {"write-buffer modes: another interface",
         otherDrive,
         nvme,
         {},
         {{"PhysicalDriveAttrSuppWrBufModes", "19"}},
         {}},
        {"write-buffer modes: SATA capabilities page",
         otherDrive,
         sata,
         {{gplDirectory, directory({0x30})},
          {"ATA_ReadLogExt/30/03", answer(512, {{20, 0x05}, {23, 0x80}})}},
         {{"PhysicalDriveAttrSuppWrBufModes", "11"}},
         {gplDirectory, "ATA_ReadLogExt/30/03"}},
        {"write-buffer modes: SATA identify data",
         otherDrive,
         sata,
         {{"ATA_IdentifyDevice",
           answer(512, {{172, 0x01}, {173, 0x80}, {240, 0x10}, {241, 0x40}})}},
         {{"PhysicalDriveAttrSuppWrBufModes", "24"}},
         {gplDirectory, smartDirectory, "ATA_IdentifyDevice"}},
        {"write-buffer modes: words 119-120 not marked valid by word 86",
         otherDrive,
         sata,
         {{"ATA_IdentifyDevice",
           answer(512, {{172, 0x01}, {238, 0xFF}, {239, 0xFF}, {240, 0xFF}, {241, 0xFF}})}},
         {{"PhysicalDriveAttrSuppWrBufModes", "16"}},
         {gplDirectory, smartDirectory, "ATA_IdentifyDevice"}},
        {"write-buffer modes: word 120 without its own validity bits",
         otherDrive,
         sata,
         {{"ATA_IdentifyDevice", answer(512, {{172, 0x01}, {173, 0x80}, {240, 0x10}})}},
         {{"PhysicalDriveAttrSuppWrBufModes", "16"}},
         {gplDirectory, smartDirectory, "ATA_IdentifyDevice"}},
        {"write-buffer modes: SATA without answers",
         otherDrive,
         sata,
         {{gplDirectory, directory({0x30})}, {smartDirectory, directory({0x30})}},
         {{"PhysicalDriveAttrSuppWrBufModes", "16"}},
         {gplDirectory, "ATA_ReadLogExt/30/03", smartDirectory, "ATA_SMARTReadLog/30/03",
          "ATA_IdentifyDevice"}},
        {"microcode activation",
         arrayDrive,
         sas,
         {{"SCSI_InquiryVPD/86", answer(64, {{4, 0x40}, {12, 0x80}})}},
         {{"PhysicalDriveAttrPOA_SUP", "1"},
          {"PhysicalDriveAttrActivateUcode", "1"},
          {"PhysicalDriveAttrHRA_SUP", "0"}},
         {"SCSI_InquiryVPD/86"}},
        {"microcode activation fails on NVMe",
         otherDrive,
         nvme,
         {},
         {{"PhysicalDriveAttrActivateUcode", "2"}},
         {"SCSI_InquiryVPD/86"}},
        {"microcode activation fails on SAS",
         otherDrive,
         sas,
         {},
         {{"PhysicalDriveAttrActivateUcode", ""}},
         {"SCSI_InquiryVPD/86"}},
        {"microcode activation: SATA",
         otherDrive,
         sata,
         {},
         {{"PhysicalDriveAttrActivateUcode", ""}},
         {}},
        {"the QJ value is no attribute",
         arrayDrive,
         sas,
         {},
         {{"PhysicalDriveAttrVendorValueQJ", ""}},
         {}},
        {"host bus adapters have none",
         "HbaAttrNameType",
         "",
         {},
         {{"PhysicalDriveAttrSPCRev", ""}, {"CtrlAttrImmediate", ""}},
         {}},
    };
    // The singleton is recreated every time, so the cache and command log hold only this case's
    // activity.
    for (const Case& c : cases) {
        Extension::deleteInstance();
        api = Extension::getInstance();
        api->rebindIdentifier("PhysicalDriveAttrVendorValueQJ", qj);
        device(c.type, c.interface);
        // The library's own firmware value, which the firmware cases fall back to.
        api->set("D", "PhysicalDriveAttrFirmware", "LIB7");
        for (const auto& entry : c.answers) {
            api->answer("D", entry.first, entry.second);
        }
        for (const auto& entry : c.reads) {
            EXPECT_EQ(entry.second, read(entry.first)) << c.name << ": " << entry.first;
        }
        // Compares after all the reads, so a command sent twice for one case would show up as an
        // extra entry.
        EXPECT_EQ(c.commands, api->commandLog) << c.name;
    }
}

// A second attribute from the same reply must come from the cache: no new command and no further
// library reads.
TEST_F(ExternalAttribute, OneCommandYieldsManyAttributes) {
    device("PhysicalDriveAttrNameType", "PhysicalDriveAttrInterfaceValueSSSAS");
    api->answer("D", "SCSI_InquiryVPD/D0", answer(60, {{1, 0xD0}, {3, 56}, {53, 0x40}}));
    // This read sends the D0 command once. Bit 6 of byte 53 gives FFWDL 1, and bit 7 is clear, so
    // TFWDL is 0.
    EXPECT_EQ("1", read("PhysicalDriveAttrFFWDL"));
    const std::size_t sent = api->commandLog.size();
    const std::int32_t libraryReads = api->callCount("getAttribute");
    EXPECT_EQ("0", read("PhysicalDriveAttrTFWDL"));
    EXPECT_EQ(sent, api->commandLog.size());
    EXPECT_EQ(libraryReads, api->callCount("getAttribute"));
    // find returning 0 means the statistics text starts with these lines: one device holding seven
    // cached attributes, all from the single command.
    EXPECT_EQ(0u, api->getCacheStatistics().find("Devices with cached attributes: 1\n"
                                                 "Total cached attributes:        7\n"));
}

// A read that depends on other external attributes traces each fetch in turn, and a log the
// directories do not list is dropped with a line naming it.
TEST_F(ExternalAttribute, TraceLines) {
    device("NonRavelinDriveAttrNameType", "PhysicalDriveAttrInterfaceValueSATA");
    // The GPL directory lists only 0x30, and the SMART directory has no reply, so neither path
    // reaches log D0.
    api->answer("D", gplDirectory, directory({0x30}));
    EXPECT_EQ("", read("PhysicalDriveAttrNDU"));
    const std::string ndu = text("PhysicalDriveAttrNDU");
    const std::string gpl = text("PhysicalDriveAttrSuppGPLLogQWMaskC0");
    const std::string smart = text("PhysicalDriveAttrSuppSMARTLogQWMaskC0");
    // Every message is framed by a newline on both sides. The order shows NDU fetching the GPL
    // mask for D0 and then the SMART mask once GPL fails.
    EXPECT_EQ("\nFetching external attribute " + ndu + "\n" + "\nFetching external attribute " +
                  gpl + "\n" + "\nRequest for unsupported GPL log D0/00 dropped\n" +
                  "\nFetching external attribute " + smart + "\n" +
                  "\nRequest for unsupported SMART log D0/00 dropped\n",
              trace.text_);

    // Nothing is printed, and nothing breaks, without a trace stream.
    hal::logStream = nullptr;
    trace.text_.clear();
    // The read still runs its fetches and returns "", but prints nothing while the stream is null.
    EXPECT_EQ("", read("PhysicalDriveAttrFastWrBufModes"));
    EXPECT_EQ("", trace.text_);
}

// An identifier containing conversion specifiers must appear in the trace as literal text.
TEST_F(ExternalAttribute, AttributeTextsArePrintArgumentsNotFormats) {
    device("PhysicalDriveAttrNameType", "PhysicalDriveAttrInterfaceValueSAS");
    api->rebindIdentifier("PhysicalDriveAttrSPCRev", "SPC%s%n%d");
    read("PhysicalDriveAttrSPCRev");
    EXPECT_EQ("\nFetching external attribute SPC%s%n%d\n", trace.text_);
}

// fieldText copies up to the first NUL or the given length, whichever comes first. It keeps blanks
// and gives "" when byte 0 is NUL.
TEST(ExternalAttributeFieldText, EndsAtTheFirstNul) {
    const std::uint8_t blanks[] = {'Q', 'J', ' ', ' '};
    const std::uint8_t nul[] = {'Q', 'J', 0, 'X'};
    const std::uint8_t none[] = {0, 'A', 'B', 'C'};
    EXPECT_EQ("QJ  ", hal::ExternalAttributeFetcher::fieldText(blanks, 4));
    EXPECT_EQ("QJ", hal::ExternalAttributeFetcher::fieldText(nul, 4));
    EXPECT_EQ("", hal::ExternalAttributeFetcher::fieldText(none, 4));
}

} // namespace
