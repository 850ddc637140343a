// Solid-state wear, drive health and the extended information read: the
// wear estimate's arithmetic, the health steps of the drive information
// visit over hand-built identify records, and the three read paths of the
// extended information over stub access parts.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "projects/COMMANDMOD/core/atacmds.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/physicaldrivevisit.h"
#include "projects/ZIVOZUDIZO/operations/readextendedinfo.h"
#include "projects/ZIVOZUDIZO/operations/wearestimate.h"
#include "projects/ZIVOZUDIZO/schema/hostbusadapter.h"
#include "tests/projects/ZIVOZUDIZO/operations/sanitizetestsupport.h"

#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/ZIVOZUDIZO/operations/readphysicaldriveinfo.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/nonravelinphysicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/server.h"
#include "sim/Machine.h"

#include "tests/fixtures/CommandLayerSupport.h"
#include <nlohmann/json.hpp>

namespace {

namespace AC = Interface::ZivozudIzo::ArrayController;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;
namespace NR = Interface::ZivozudIzo::NonRavelinPhysicalDrive;
namespace HB = Interface::ZivozudIzo::HostBusAdapter;
using HealthBytes = SanitizeTest::Bytes;

// Reads an attribute as text, with '-' for an attribute the device does not have, so expectations
// can state absence like any value.
std::string HealthAttr(const Core::Device& d, const std::string& name) {
    return d.HasAttribute(name) ? d.GetAttribute(name) : "-";
}

// A drive that also answers LOG SENSE by page (and parameter pointer) and
// counts them; ATA logs come from the sanitize stub's table.
class HealthStubDrive : public SanitizeTest::SanitizeStubDrive {
public:
    // Only opcode 4Dh, LOG SENSE, is handled here. The page is the low six bits of CDB byte 2 and
    // the parameter pointer is CDB bytes 5 and 6, high byte first. The count and the cache record
    // are taken before the lookup, so a page with no table entry still counts as asked for and
    // then fails.
    bool Send(ScsiCommand& command) override {
        auto& r = command.GetRequest();
        if (r.cdb[0] != 0x4D)
            return SanitizeStubDrive::Send(command);
        const int page = r.cdb[2] & 0x3F;
        const int parameter = r.cdb[5] << 8 | r.cdb[6];
        ++logSenses[page];
        uncached[page] = {command.GetBypassCache(), r.timeout};
        const auto found = logPages.find({page, parameter});
        if (found == logPages.end())
            return false;
        // Copies no more than the read asked for. A longer table entry is cut, and a shorter one
        // leaves the rest of the buffer as it was.
        std::memcpy(r.data, found->second.data(),
                    std::min<std::size_t>(found->second.size(), r.dataLength));
        return true;
    }
    // Answers keyed by page and parameter pointer; a read with a nonzero pointer, such as 2Fh
    // parameter 4, needs its own entry.
    std::map<std::pair<int, int>, HealthBytes> logPages;
    // LOG SENSE count per page, whether or not the page had an answer.
    std::map<int, int> logSenses;
    // By page: whether the last read bypassed the command cache, its time-out.
    std::map<int, std::pair<bool, std::uint32_t>> uncached;
};

// NVMe Get Log Page 02h from a table, or a failure.
class HealthStubNvme : public NVMEDevice {
public:
    // Counts every command. Only a Get Log Page (02h in the first submission byte) with a
    // non-empty log succeeds, so an empty log makes the NVMe way fail and the read moves to its
    // next way.
    bool Send(NVMECommand& command) override {
        auto& r = command.GetRequest();
        ++sent;
        if (r.submissionEntry[0] != 0x02 || log.empty())
            return false;
        std::memcpy(r.data, log.data(), std::min<std::size_t>(log.size(), r.dataLength));
        return true;
    }
    HealthBytes log;
    int sent = 0;
};

// Lays out a 512-byte NVMe SMART / health log. Byte 0 is the critical warning, bytes 1 and 2 the
// kelvin temperature little-endian, and byte 5 the percentage used. The power-on hours go in bytes
// 128 to 135, little-endian.
HealthBytes HealthLog(std::uint8_t warning, std::uint16_t kelvin, std::uint8_t used,
                      std::uint64_t hours) {
    HealthBytes b(512, 0);
    b[0] = warning;
    b[1] = kelvin & 0xFF;
    b[2] = static_cast<std::uint8_t>(kelvin >> 8);
    b[5] = used;
    for (int i = 0; i < 8; ++i)
        b[128 + i] = static_cast<std::uint8_t>(hours >> (8 * i));
    return b;
}

// LOG SENSE 00h listing the given codes.
HealthBytes ExinfoSupportedPages(std::vector<std::uint8_t> codes) {
    // A four-byte header with the page count in byte 3, then one byte per code. With codes 00h,
    // 2Fh and FFh the count is 3 and the published list reads '00 2f ff '.
    HealthBytes b(4 + codes.size(), 0);
    b[3] = static_cast<std::uint8_t>(codes.size());
    std::copy(codes.begin(), codes.end(), b.begin() + 4);
    return b;
}

// ---- wear estimate ---------------------------------------------------------

TEST(WearEstimate, DaysAndWarningsFromUseAndHours) {
    // Days follow from the hours spent per percent. 50 percent over 8760 hours leaves 50 percent,
    // another 8760 hours, which is 365 days. 96 percent over 24000 hours leaves 24000 × 4 / 96 =
    // 1000 hours, which is 41 whole days and under 56, so the warning is set. Use above 100 gives
    // 0 days; zero use or zero hours publishes none of the three.
    struct Case {
        double used;
        std::uint64_t hours;
        const char* days;
        const char* warn56;
        const char* level;
    } cases[] = {
        {50, 8760, "365", PD::ATTR_VALUE_EXINFO_HAS_56DAY_WARNING_FALSE,
         PD::ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_NONE},
        {96, 24000, "41", PD::ATTR_VALUE_EXINFO_HAS_56DAY_WARNING_TRUE,
         PD::ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_5PERCENT},
        {120, 1000, "0", PD::ATTR_VALUE_EXINFO_HAS_56DAY_WARNING_TRUE,
         PD::ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_2PERCENT},
        // A tiny use over a huge number of hours: more days than 32 bits.
        {1e-9, 0xFFFFFFFFFFull, "4294967295", PD::ATTR_VALUE_EXINFO_HAS_56DAY_WARNING_FALSE,
         PD::ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_NONE},
        {0, 1000, "-", "-", "-"},
        {50, 0, "-", "-", "-"},
    };
    // Each case gets a new drive, so attributes from one case cannot satisfy the next.
    for (const Case& c : cases) {
        Schema::PhysicalDrive d("d", 1, 0, 0);
        Operations::PublishWearEstimate(c.used, c.hours, d);
        SCOPED_TRACE(c.used);
        EXPECT_EQ(HealthAttr(d, PD::ATTR_NAME_EXINFO_SSD_REMAINING_DAYS_UNTIL_WEAROUT), c.days);
        EXPECT_EQ(HealthAttr(d, PD::ATTR_NAME_EXINFO_HAS_56DAY_WARNING), c.warn56);
        EXPECT_EQ(HealthAttr(d, PD::ATTR_NAME_EXINFO_HAS_UTILIZATION_WARNING), c.level);
    }
    // The warnings publisher always gives both warnings, without days.
    Schema::PhysicalDrive d("d", 1, 0, 0);
    Operations::PublishWearWarnings(d, 50, 0);
    EXPECT_EQ(HealthAttr(d, PD::ATTR_NAME_EXINFO_HAS_56DAY_WARNING),
              PD::ATTR_VALUE_EXINFO_HAS_56DAY_WARNING_FALSE);
    EXPECT_EQ(HealthAttr(d, PD::ATTR_NAME_EXINFO_HAS_UTILIZATION_WARNING),
              PD::ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_NONE);
    EXPECT_EQ(HealthAttr(d, PD::ATTR_NAME_EXINFO_SSD_REMAINING_DAYS_UNTIL_WEAROUT), "-");
}

// Both readers use log 04h. Page 01h gives the power-on hours from the statistic at offset 16, and
// page 07h gives the percentage used from offset 8. Each statistic has its flags in its top byte
// (23 and 15). With no logs at all, both give 0.
TEST(WearEstimate, AtaStatisticsReaders) {
    HealthStubDrive d;
    EXPECT_EQ(Operations::ReadATAPowerOnHours(d), 0u);
    EXPECT_EQ(Operations::ReadATAPercentageUsed(d), 0u);
    // Pages as the device statistics log lays them out: revision 1 and the
    // page number in the header, each statistic flagged supported and valid.
    HealthBytes general(512, 0), solid(512, 0);
    // Header byte 0 is the revision and byte 2 the page number; bytes 16 to 19, little-endian,
    // give 0x01000010.
    general[0] = 1;
    general[2] = 0x01;
    general[16] = 0x10;
    general[19] = 0x01; // 0x01000010
    general[20] = 0xFF; // beyond the 32 bits read
    // C0h sets both top flag bits. The cases below show that 40h alone reads as not supported and
    // 80h alone as not valid, so 80h marks supported and 40h marks valid.
    general[23] = 0xC0;
    solid[0] = 1;
    solid[2] = 0x07;
    // 255 percent comes back as 100, so the reader caps the value.
    solid[8] = 255;
    solid[15] = 0xC0;
    d.logs[{0x04, 0x01}] = general;
    d.logs[{0x04, 0x07}] = solid;
    EXPECT_EQ(Operations::ReadATAPowerOnHours(d), 0x01000010u);
    EXPECT_EQ(Operations::ReadATAPercentageUsed(d), 100u);

    // A statistic the device does not support, one whose value is not
    // valid, and a page that names another page have no value.
    struct Case {
        const char* what;
        std::size_t generalAt, solidAt;
        std::uint8_t value;
    } cases[] = {
        {"not supported", 23, 15, 0x40},
        {"not valid", 23, 15, 0x80},
        {"another page", 2, 2, 0x03},
    };
    // Each case changes one byte in copies of both pages and expects 0 from both readers. The
    // 'another page' case writes 03h into the header's page-number byte.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HealthStubDrive e;
        HealthBytes g = general, s = solid;
        g[c.generalAt] = c.value;
        s[c.solidAt] = c.value;
        e.logs[{0x04, 0x01}] = g;
        e.logs[{0x04, 0x07}] = s;
        EXPECT_EQ(Operations::ReadATAPowerOnHours(e), 0u);
        EXPECT_EQ(Operations::ReadATAPercentageUsed(e), 0u);
    }
}

// ---- drive information visit -----------------------------------------------

struct HealthRecord {
    // A 3072-byte identify record written through at(), which throws std::out_of_range past the
    // end. Wider values are stored little-endian: u32(1932, 3 << 18) puts 0Ch in byte 1934.
    HealthBytes bytes = HealthBytes(3072, 0);
    HealthRecord& u8(std::size_t at, std::uint8_t v) {
        bytes.at(at) = v;
        return *this;
    }
    HealthRecord& u16(std::size_t at, std::uint16_t v) {
        return u8(at, v & 0xFF).u8(at + 1, static_cast<std::uint8_t>(v >> 8));
    }
    HealthRecord& u32(std::size_t at, std::uint32_t v) {
        return u16(at, v & 0xFFFF).u16(at + 2, static_cast<std::uint16_t>(v >> 16));
    }
    // A solid-state drive of the given device type (1 SATA, 2 SAS, 9 NVMe).
    static HealthRecord Ssd(std::uint8_t type) {
        HealthRecord r;
        // Byte 120 takes the device type; the other fields are shared by every record, and each
        // test adds its own.
        r.u8(120, type).u16(2, 512).u32(4, 1000).u8(101, 1).u32(116, 1);
        return r;
    }
};

// A server holding one stub controller holding one stub drive. The shared pointers own the
// objects; the raw pointers let tests reach the stubs' tables and counters.
struct HealthTree {
    Common::shared_ptr<Core::Device> root{new Schema::Server};
    SanitizeTest::SanitizeStubController* controller = new SanitizeTest::SanitizeStubController;
    Common::shared_ptr<Core::Device> controllerNode{controller};
    HealthStubDrive* drive = new HealthStubDrive;
    Common::shared_ptr<Core::Device> driveNode{drive};
    SanitizeTest::SanitizeMasks masks;
    HealthTree() {
        root->AddDevice(controllerNode);
        controllerNode->AddDevice(driveNode);
    }
    void Set(Core::Device& d, const std::string& name, const std::string& value) {
        Core::AttributeSubscriber::SetStringAttribute(d, name, value);
    }
    // The record becomes the controller's answer to opcode 15h, then a ReadPhysicalDriveInfo visit
    // runs on the drive.
    void Visit(const HealthRecord& r) {
        controller->answers[0x15] = r.bytes;
        Operations::ReadPhysicalDriveInfo op;
        op.visit(*drive);
    }
    std::string At(const std::string& name) const { return HealthAttr(*drive, name); }
};

TEST(DriveHealth, NvmeLogFlagsAndTheLogCommand) {
    {
        // State bit 0 clear: both flags FALSE, the command still goes out.
        HealthTree t;
        HealthRecord r = HealthRecord::Ssd(9);
        r.u32(1932, 3u << 18);
        // 1024 bytes of 11h as the answer to AAh, so the check below concerns the sending, not the
        // contents.
        t.controller->answers[0xAA] = HealthBytes(1024, 0x11);
        t.Visit(r);
        ASSERT_NE(t.At(PD::ATTR_NAME_INTERFACE).find("NVME"), std::string::npos);
        EXPECT_EQ(t.At(PD::ATTR_NAME_DRIVE_HEALTH_LOG_SUPPORT),
                  PD::ATTR_VALUE_DRIVE_HEALTH_LOG_SUPPORT_FALSE);
        EXPECT_EQ(t.At(PD::ATTR_NAME_DRIVE_HEALTH_LOG_EXTENDED_SUPPORT),
                  PD::ATTR_VALUE_DRIVE_HEALTH_LOG_EXTENDED_SUPPORT_FALSE);
        EXPECT_EQ(t.controller->sent[0xAA], 1);
    }
    {
        HealthTree t;
        HealthRecord r = HealthRecord::Ssd(9);
        // Byte 103 set, with only bit 18 of the word at 1932, gives log support TRUE while the
        // extended flag stays FALSE.
        r.u8(103, 1).u32(1932, 1u << 18);
        t.Visit(r);
        EXPECT_EQ(t.At(PD::ATTR_NAME_DRIVE_HEALTH_LOG_SUPPORT),
                  PD::ATTR_VALUE_DRIVE_HEALTH_LOG_SUPPORT_TRUE);
        EXPECT_EQ(t.At(PD::ATTR_NAME_DRIVE_HEALTH_LOG_EXTENDED_SUPPORT),
                  PD::ATTR_VALUE_DRIVE_HEALTH_LOG_EXTENDED_SUPPORT_FALSE);
    }
    {
        // A SAS drive never asks for NVMe logs.
        HealthTree t;
        t.Visit(HealthRecord::Ssd(2));
        // The stub controller counts sends per opcode; 0 means AAh was never issued.
        EXPECT_EQ(t.controller->sent[0xAA], 0);
        EXPECT_EQ(t.At(PD::ATTR_NAME_DRIVE_HEALTH_LOG_SUPPORT), "-");
    }
}

// With gas gauge support on the controller, the SAS SSD record takes flags at 1222, endurance at
// 1860 and 1000 at 1858, which the days use as hours. For example, 12.34 percent over 1000 hours
// leaves 1000 × 87.66 / 12.34 ≈ 7104 hours, which is 295 whole days.
TEST(DriveHealth, GasGaugeWear) {
    struct Case {
        std::uint16_t flags, endurance;
        const char* supported;
        const char* full;
        const char* util;
        const char* trip;
        const char* days;
    } cases[] = {
        // Extended information not supported: only the FALSE.
        {0, 1234, PD::ATTR_VALUE_EXINFO_SUPPORTED_FALSE, "-", "-", "-", "-"},
        {1u << 10, 1234, PD::ATTR_VALUE_EXINFO_SUPPORTED_TRUE, PD::ATTR_VALUE_EXINFO_LOG_FULL_FALSE,
         "12.340000", PD::ATTR_VALUE_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT_FALSE, "295"},
        // Log full: no utilisation, the estimate runs with 0 and gives nothing.
        {1u << 10, 0x8005, PD::ATTR_VALUE_EXINFO_SUPPORTED_TRUE,
         PD::ATTR_VALUE_EXINFO_LOG_FULL_TRUE, "-",
         PD::ATTR_VALUE_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT_FALSE, "-"},
        // A wear-out trip: no estimate.
        {3u << 9, 1234, PD::ATTR_VALUE_EXINFO_SUPPORTED_TRUE, PD::ATTR_VALUE_EXINFO_LOG_FULL_FALSE,
         "12.340000", PD::ATTR_VALUE_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT_TRUE, "-"},
    };
    // Bit 10 of the flags marks extended information supported and bit 9 a wear-out trip, as 3 <<
    // 9 shows. The endurance's top bit, as in 8005h, marks the log full; otherwise the endurance
    // is hundredths of a percent, so 1234 gives 12.340000.
    for (const Case& c : cases) {
        HealthTree t;
        t.Set(*t.controller, AC::ATTR_NAME_GASGAUGE_SUPPORTED,
              AC::ATTR_VALUE_GASGAUGE_SUPPORTED_TRUE);
        HealthRecord r = HealthRecord::Ssd(2);
        r.u16(1222, c.flags).u16(1860, c.endurance).u16(1858, 1000);
        t.Visit(r);
        SCOPED_TRACE(c.flags);
        ASSERT_EQ(t.At(PD::ATTR_NAME_INTERFACE), PD::ATTR_VALUE_INTERFACE_SAS_SSD);
        EXPECT_EQ(t.At(PD::ATTR_NAME_EXINFO_SUPPORTED), c.supported);
        EXPECT_EQ(t.At(PD::ATTR_NAME_EXINFO_LOG_FULL), c.full);
        EXPECT_EQ(t.At(PD::ATTR_NAME_EXINFO_SSD_UTILIZATION), c.util);
        EXPECT_EQ(t.At(PD::ATTR_NAME_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT), c.trip);
        EXPECT_EQ(t.At(PD::ATTR_NAME_EXINFO_SSD_REMAINING_DAYS_UNTIL_WEAROUT), c.days);
    }
}

// Page 11h byte 11 is the percentage used, and page 15h bytes 8 to 11, high byte first, are
// minutes. Only whole hours are kept: 61 minutes gives 1 and 4000000 gives 66666.
TEST(DriveHealth, SasSsdWearFromLogPagesKeepsWholeHours) {
    struct Case {
        std::uint32_t minutes;
        const char* hours;
    } cases[] = {{61, "1"}, {4000000, "66666"}};
    for (const Case& c : cases) {
        HealthTree t;
        HealthBytes media(12, 0), scan(20, 0);
        media[11] = 3;
        scan[8] = static_cast<std::uint8_t>(c.minutes >> 24);
        scan[9] = static_cast<std::uint8_t>(c.minutes >> 16);
        scan[10] = static_cast<std::uint8_t>(c.minutes >> 8);
        scan[11] = static_cast<std::uint8_t>(c.minutes);
        t.drive->logPages[{0x11, 0}] = media;
        t.drive->logPages[{0x15, 0}] = scan;
        t.Visit(HealthRecord::Ssd(2));
        EXPECT_EQ(t.At(PD::ATTR_NAME_EXINFO_SSD_UTILIZATION), "3.000000");
        EXPECT_EQ(t.At(PD::ATTR_NAME_EXINFO_POWER_ON_HOURS), c.hours);
        EXPECT_NE(t.At(PD::ATTR_NAME_EXINFO_SSD_REMAINING_DAYS_UNTIL_WEAROUT), "-");
    }
    // A failed page leaves its value out; the other still feeds the estimate.
    HealthTree t;
    // Only 11h is in the table, so the 15h read fails. It is still sent once, and without hours no
    // days are estimated.
    HealthBytes media(12, 0);
    media[11] = 3;
    t.drive->logPages[{0x11, 0}] = media;
    t.Visit(HealthRecord::Ssd(2));
    EXPECT_EQ(t.At(PD::ATTR_NAME_EXINFO_POWER_ON_HOURS), "-");
    EXPECT_EQ(t.drive->logSenses[0x15], 1);
    EXPECT_EQ(t.At(PD::ATTR_NAME_EXINFO_SSD_REMAINING_DAYS_UNTIL_WEAROUT), "-");
}

// Byte 1862 carries the authentication result, and 1864 and 1865 give the carrier application and
// boot loader versions. Bytes 1792 to 1794 give the current temperature, the threshold and the
// maximum.
TEST(DriveHealth, AuthenticationAndTemperatures) {
    HealthTree t;
    t.Set(*t.controller, AC::ATTR_NAME_DRIVE_AND_CARRIER_AUTHENTICATION_SUPPORT,
          AC::ATTR_VALUE_DRIVE_AND_CARRIER_AUTHENTICATION_SUPPORT_TRUE);
    t.Set(*t.controller, AC::ATTR_NAME_CONTROLLER_VENDOR_ID,
          Operations::kNoMaximumTemperatureVendor);
    HealthRecord r = HealthRecord::Ssd(2);
    r.u8(1862, 128).u8(1863, 3).u8(1864, 7).u8(1865, 2);
    // FFh as the current temperature gives no attribute; for this controller vendor the maximum is
    // left out even though 60 is set.
    r.u8(1792, 0xFF).u8(1793, 70).u8(1794, 60);
    t.Visit(r);
    EXPECT_EQ(t.At(PD::ATTR_NAME_DRIVE_AUTHENTICATION_STATUS),
              PD::ATTR_VALUE_DRIVE_AUTHENTICATION_STATUS_OK);
    EXPECT_EQ(t.At(PD::ATTR_NAME_CARRIER_AUTHENTICATION_STATUS),
              PD::ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_FAIL);
    EXPECT_EQ(t.At(PD::ATTR_NAME_CARRIER_APPLICATION_VERSION), "7");
    EXPECT_EQ(t.At(PD::ATTR_NAME_CARRIER_BOOTLOADER_VERSION), "2");
    EXPECT_EQ(t.At(PD::ATTR_NAME_CURRENT_TEMPERATURE), "-");
    EXPECT_EQ(t.At(PD::ATTR_NAME_TEMPERATURE_THRESHOLD), "70");
    EXPECT_EQ(t.At(PD::ATTR_NAME_MAXIMUM_TEMPERATURE), "-");

    // A second tree without the vendor setting. Byte 1862 at 1 gives NOT_APPLICABLE_OK for both
    // drive and carrier, and the current 35 and maximum 60 are published.
    HealthTree u;
    u.Set(*u.controller, AC::ATTR_NAME_DRIVE_AND_CARRIER_AUTHENTICATION_SUPPORT,
          AC::ATTR_VALUE_DRIVE_AND_CARRIER_AUTHENTICATION_SUPPORT_TRUE);
    HealthRecord s = HealthRecord::Ssd(2);
    s.u8(1862, 1).u8(1792, 35).u8(1794, 60);
    u.Visit(s);
    EXPECT_EQ(u.At(PD::ATTR_NAME_CARRIER_AUTHENTICATION_STATUS),
              PD::ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_NOT_APPLICABLE_OK);
    EXPECT_EQ(u.At(PD::ATTR_NAME_DRIVE_AUTHENTICATION_STATUS),
              PD::ATTR_VALUE_DRIVE_AUTHENTICATION_STATUS_NOT_APPLICABLE_OK);
    EXPECT_EQ(u.At(PD::ATTR_NAME_CURRENT_TEMPERATURE), "35");
    EXPECT_EQ(u.At(PD::ATTR_NAME_MAXIMUM_TEMPERATURE), "60");
}

// ---- extended information --------------------------------------------------

using ExInfoRead = Operations::ReadExtendedInfo;

// An operating-system query that always fails, so the read goes past it.
bool ExinfoNoQuery(const std::string&, std::uint8_t*) {
    return false;
}

// The temperature is kelvin less 273: 300 gives 27 and 310 gives 37. 273 gives 0, and it publishes
// nothing, like a log with no temperature. Warning bits 10h and 04h both mark predictive failure.
// Percentage used 100 is a wear-out trip with no days, while 99 is not.
TEST(ExtendedInfo, NvmeHealthPublication) {
    struct Case {
        std::uint8_t warning;
        std::uint16_t kelvin;
        std::uint8_t used;
        const char* status;
        const char* temperature;
        const char* trip;
        bool days;
    } cases[] = {
        {0x10, 300, 10, PD::ATTR_VALUE_STATUS_PREDICTIVE_FAILURE, "27",
         PD::ATTR_VALUE_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT_FALSE, true},
        {0x00, 273, 10, PD::ATTR_VALUE_STATUS_OK, "-",
         PD::ATTR_VALUE_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT_FALSE, true},
        // No temperature reported: nothing, not 65263.
        {0x00, 0, 10, PD::ATTR_VALUE_STATUS_OK, "-",
         PD::ATTR_VALUE_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT_FALSE, true},
        {0x04, 300, 100, PD::ATTR_VALUE_STATUS_PREDICTIVE_FAILURE, "27",
         PD::ATTR_VALUE_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT_TRUE, false},
        {0x04, 300, 99, PD::ATTR_VALUE_STATUS_PREDICTIVE_FAILURE, "27",
         PD::ATTR_VALUE_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT_FALSE, true},
    };
    for (const Case& c : cases) {
        // Joins warning and kelvin into one trace number: 10h with 300 shows as 16300.
        SCOPED_TRACE(static_cast<int>(c.warning) * 1000 + c.kelvin);
        HealthStubDrive d;
        HealthStubNvme nvme;
        nvme.log = HealthLog(c.warning, c.kelvin, c.used, 5000);
        ExInfoRead::ReadNVMeExtendedInfo(d, nvme, d, ExinfoNoQuery, nullptr);
        EXPECT_EQ(HealthAttr(d, PD::ATTR_NAME_STATUS), c.status);
        EXPECT_EQ(HealthAttr(d, PD::ATTR_NAME_CURRENT_TEMPERATURE), c.temperature);
        EXPECT_EQ(HealthAttr(d, PD::ATTR_NAME_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT), c.trip);
        EXPECT_EQ(HealthAttr(d, PD::ATTR_NAME_EXINFO_SSD_REMAINING_DAYS_UNTIL_WEAROUT) != "-",
                  c.days);
        EXPECT_EQ(HealthAttr(d, PD::ATTR_NAME_EXINFO_POWER_ON_HOURS), "5000");
        EXPECT_EQ(HealthAttr(d, PD::ATTR_NAME_EXINFO_SUPPORTED),
                  PD::ATTR_VALUE_EXINFO_SUPPORTED_TRUE);
        // Only warning bit 10h sets the backup-device flag; every other case expects it FALSE
        // rather than absent.
        const bool backup = c.warning == 0x10;
        EXPECT_EQ(HealthAttr(d, NR::ATTR_NAME_WARNING_VOLATILE_MEMORY_BACKUP_DEVICE_FAILED),
                  backup ? NR::ATTR_VALUE_WARNING_VOLATILE_MEMORY_BACKUP_DEVICE_FAILED_TRUE
                         : NR::ATTR_VALUE_WARNING_VOLATILE_MEMORY_BACKUP_DEVICE_FAILED_FALSE);
        EXPECT_EQ(HealthAttr(d, NR::ATTR_NAME_WARNING_AVAILABLE_SPARE_SPACE_BELOW_THRESHOLD),
                  NR::ATTR_VALUE_WARNING_AVAILABLE_SPARE_SPACE_BELOW_THRESHOLD_FALSE);
    }
}

TEST(ExtendedInfo, NvmeThreeWays) {
    // The operating system's query after a failed Get Log Page.
    {
        HealthStubDrive d;
        HealthStubNvme nvme;
        Core::AttributeSubscriber::SetStringAttribute(d, HB::ATTR_NAME_DEVICE_NODE_NAME, "node7");
        std::string asked;
        // The query gets the drive's device node name and fills the log buffer with a 512-byte log
        // (warning 01h, 310 K, 777 hours); returning true ends the read there.
        ExInfoRead::ReadNVMeExtendedInfo(
            d, nvme, d,
            [&](const std::string& path, std::uint8_t* log) {
                asked = path;
                const HealthBytes b = HealthLog(0x01, 310, 20, 777);
                std::memcpy(log, b.data(), b.size());
                return true;
            },
            nullptr);
        EXPECT_EQ(asked, "node7");
        EXPECT_EQ(HealthAttr(d, PD::ATTR_NAME_EXINFO_POWER_ON_HOURS), "777");
        EXPECT_EQ(HealthAttr(d, PD::ATTR_NAME_CURRENT_TEMPERATURE), "37");
        EXPECT_EQ(HealthAttr(d, NR::ATTR_NAME_WARNING_AVAILABLE_SPARE_SPACE_BELOW_THRESHOLD),
                  NR::ATTR_VALUE_WARNING_AVAILABLE_SPARE_SPACE_BELOW_THRESHOLD_TRUE);
        // No LOG SENSE went out, so the SCSI translation was never tried.
        EXPECT_TRUE(d.logSenses.empty());
    }
    // Both fail: the SCSI translation, marked on the parent controller.
    {
        // Page 2Fh byte 10 gives the temperature, 41, while extended information still reads
        // FALSE; the fallback is recorded on the parent passed in.
        HealthStubDrive d;
        HealthStubNvme nvme;
        Schema::PhysicalDrive parent("p", 9, 0, 0);
        d.logPages[{0x00, 0}] = ExinfoSupportedPages({0x00, 0x2F, 0xFF});
        HealthBytes smart(16, 0);
        smart[10] = 41;
        d.logPages[{0x2F, 0}] = smart;
        ExInfoRead::ReadNVMeExtendedInfo(d, nvme, d, ExinfoNoQuery, &parent);
        EXPECT_EQ(HealthAttr(d, PD::ATTR_NAME_EXINFO_SUPPORTED_LOG_PAGE_LIST), "00 2f ff ");
        EXPECT_EQ(HealthAttr(d, PD::ATTR_NAME_CURRENT_TEMPERATURE), "41");
        EXPECT_EQ(HealthAttr(d, PD::ATTR_NAME_EXINFO_SUPPORTED),
                  PD::ATTR_VALUE_EXINFO_SUPPORTED_FALSE);
        EXPECT_EQ(HealthAttr(parent, HB::ATTR_NAME_NVME_DATA_EXTRACTION_METHOD),
                  HB::ATTR_VALUE_NVME_DATA_EXTRACTION_METHOD_SCSI_FALLBACK);
    }
}

// Case one reads pages 11h and 15h. Case two adds 2Fh, whose parameter 4 bytes 8 to 11, FFFFFFFEh,
// are 4294967294 power cycles. Case three lists only 36h: bytes 18 and 19 give 4660 hours, and
// bytes 26 and 27 give 1250 hundredths, 12.5 percent. Case four lists 11h without 15h and
// publishes no usage and FALSE.
TEST(ExtendedInfo, ScsiPath) {
    struct Case {
        std::vector<std::uint8_t> pages;
        const char* util;
        const char* hours;
        const char* supported;
        const char* cycles;
    } cases[] = {
        {{0x00, 0x11, 0x15}, "3.000000", "66666", PD::ATTR_VALUE_EXINFO_SUPPORTED_TRUE, "-"},
        {{0x00, 0x11, 0x15, 0x2F},
         "3.000000",
         "66666",
         PD::ATTR_VALUE_EXINFO_SUPPORTED_TRUE,
         "4294967294"},
        {{0x00, 0x36}, "12.500000", "4660", PD::ATTR_VALUE_EXINFO_SUPPORTED_TRUE, "-"},
        {{0x00, 0x11}, "-", "-", PD::ATTR_VALUE_EXINFO_SUPPORTED_FALSE, "-"},
    };
    for (const Case& c : cases) {
        HealthStubDrive d;
        d.logPages[{0x00, 0}] = ExinfoSupportedPages(c.pages);
        // Every page is in the table in each case; only the list in page 00h decides which are
        // read.
        HealthBytes media(12, 0), scan(20, 0), wll(260, 0), p0(16, 0), p4(12, 0);
        media[11] = 3;
        const std::uint32_t minutes = 4000000;
        for (int i = 0; i < 4; ++i)
            scan[8 + i] = static_cast<std::uint8_t>(minutes >> (24 - 8 * i));
        wll[18] = 0x12;
        wll[19] = 0x34;
        wll[26] = 0x04;
        wll[27] = 0xE2; // 1250
        p4[8] = p4[9] = p4[10] = 0xFF;
        p4[11] = 0xFE;
        d.logPages[{0x11, 0}] = media;
        d.logPages[{0x15, 0}] = scan;
        d.logPages[{0x36, 0}] = wll;
        d.logPages[{0x2F, 0}] = p0;
        d.logPages[{0x2F, 4}] = p4;
        ExInfoRead::ReadSCSIExtendedInfo(d, d);
        SCOPED_TRACE(c.pages.size());
        EXPECT_EQ(HealthAttr(d, PD::ATTR_NAME_EXINFO_SSD_UTILIZATION), c.util);
        EXPECT_EQ(HealthAttr(d, PD::ATTR_NAME_EXINFO_POWER_ON_HOURS), c.hours);
        EXPECT_EQ(HealthAttr(d, PD::ATTR_NAME_EXINFO_SUPPORTED), c.supported);
        EXPECT_EQ(HealthAttr(d, PD::ATTR_NAME_EXINFO_POWER_CYCLES), c.cycles);
        // The 56-day warning is present exactly when a utilisation was published.
        const bool usage = std::string(c.util) != "-";
        EXPECT_EQ(HealthAttr(d, PD::ATTR_NAME_EXINFO_HAS_56DAY_WARNING) != "-", usage);
    }
    // No supported-pages answer: nothing at all.
    HealthStubDrive d;
    // With no page 00h the run publishes neither the support flag nor the list.
    ExInfoRead::ReadSCSIExtendedInfo(d, d);
    EXPECT_EQ(HealthAttr(d, PD::ATTR_NAME_EXINFO_SUPPORTED), "-");
    EXPECT_EQ(HealthAttr(d, PD::ATTR_NAME_EXINFO_SUPPORTED_LOG_PAGE_LIST), "-");
}

TEST(ExtendedInfo, LivePagesBypassTheCache) {
    // Pages 00h, 36h and 2Fh are read fresh with the longer time-out, also
    // on the NVMe fallback; 11h and 15h keep the command defaults.
    const std::pair<bool, std::uint32_t> live{true, 15};
    HealthStubDrive scsi;
    scsi.logPages[{0x00, 0}] = ExinfoSupportedPages({0x00, 0x11, 0x15, 0x2F, 0x36});
    for (int page : {0x11, 0x15, 0x36})
        scsi.logPages[{page, 0}] = HealthBytes(260, 0);
    scsi.logPages[{0x2F, 0}] = HealthBytes(16, 0);
    scsi.logPages[{0x2F, 4}] = HealthBytes(12, 0);
    ExInfoRead::ReadSCSIExtendedInfo(scsi, scsi);
    EXPECT_EQ(scsi.uncached[0x00], live);
    EXPECT_EQ(scsi.uncached[0x36], live);
    EXPECT_EQ(scsi.uncached[0x2F], live);
    EXPECT_EQ(scsi.logSenses.count(0x11), 0u); // 36h listed: the usage comes from it

    HealthStubDrive media;
    media.logPages[{0x00, 0}] = ExinfoSupportedPages({0x00, 0x11, 0x15});
    media.logPages[{0x11, 0}] = HealthBytes(12, 0);
    media.logPages[{0x15, 0}] = HealthBytes(20, 0);
    ExInfoRead::ReadSCSIExtendedInfo(media, media);
    // 11h and 15h are read with the cache allowed.
    EXPECT_FALSE(media.uncached[0x11].first);
    EXPECT_FALSE(media.uncached[0x15].first);

    HealthStubDrive fallback;
    HealthStubNvme nvme;
    fallback.logPages[{0x00, 0}] = ExinfoSupportedPages({0x00, 0x2F});
    fallback.logPages[{0x2F, 0}] = HealthBytes(16, 0);
    // The NVMe stub has no log, so this run reaches the SCSI fallback and reads 00h and 2Fh live
    // there too.
    ExInfoRead::ReadNVMeExtendedInfo(fallback, nvme, fallback, ExinfoNoQuery, nullptr);
    EXPECT_EQ(fallback.uncached[0x00], live);
    EXPECT_EQ(fallback.uncached[0x2F], live);
}

TEST(ExtendedInfo, AtaPath) {
    // Builds log 00h: byte 0 is 1, and each listed log gets a 1 at twice its number, the low byte
    // of its page count.
    auto directory = [](std::vector<std::uint8_t> logs) {
        HealthBytes b(512, 0);
        b[0] = 1;
        for (std::uint8_t log : logs)
            b[2 * log] = 1;
        return b;
    };
    {
        // Neither B6h nor 04h: the list and FALSE only.
        HealthStubDrive d;
        d.logs[{0x00, 0}] = directory({0x10});
        ExInfoRead::ReadATAExtendedInfo(d, d);
        EXPECT_EQ(HealthAttr(d, PD::ATTR_NAME_EXINFO_SUPPORTED_LOG_PAGE_LIST), "00 10 ");
        EXPECT_EQ(HealthAttr(d, PD::ATTR_NAME_EXINFO_SUPPORTED),
                  PD::ATTR_VALUE_EXINFO_SUPPORTED_FALSE);
        EXPECT_EQ(HealthAttr(d, PD::ATTR_NAME_EXINFO_POWER_ON_HOURS), "-");
    }
    {
        HealthStubDrive d;
        // Log 04h alone: 8760 hours and 50 percent give 365 days, as in the wear table, and the
        // utilisation prints as a whole number here.
        d.logs[{0x00, 0}] = directory({0x04});
        // Pages with their headers, each statistic supported and valid.
        HealthBytes general(512, 0), solid(512, 0);
        general[0] = 1;
        general[2] = 0x01;
        general[16] = 0x38;
        general[17] = 0x22; // 8760
        general[23] = 0xC0;
        solid[0] = 1;
        solid[2] = 0x07;
        solid[8] = 50;
        solid[15] = 0xC0;
        d.logs[{0x04, 0x01}] = general;
        d.logs[{0x04, 0x07}] = solid;
        ExInfoRead::ReadATAExtendedInfo(d, d);
        EXPECT_EQ(HealthAttr(d, PD::ATTR_NAME_EXINFO_POWER_ON_HOURS), "8760");
        EXPECT_EQ(HealthAttr(d, PD::ATTR_NAME_EXINFO_SSD_UTILIZATION), "50");
        EXPECT_EQ(HealthAttr(d, PD::ATTR_NAME_EXINFO_SSD_REMAINING_DAYS_UNTIL_WEAROUT), "365");
        EXPECT_EQ(HealthAttr(d, PD::ATTR_NAME_EXINFO_SUPPORTED),
                  PD::ATTR_VALUE_EXINFO_SUPPORTED_TRUE);
    }
    {
        // With B6h listed, its page is used. Bytes 18 and 19 (2238h) are 8760 hours, and bytes 26
        // and 27 (1388h) are 5000 hundredths, 50 percent. FFFFh in bytes 28 and 29 marks the log
        // full. No 04h pages are in the table.
        HealthStubDrive d;
        d.logs[{0x00, 0}] = directory({0x04, 0xB6});
        HealthBytes page(512, 0);
        page[18] = 0x22;
        page[19] = 0x38; // 8760
        page[26] = 0x13;
        page[27] = 0x88; // 5000
        page[28] = page[29] = 0xFF;
        d.logs[{0xB6, 0}] = page;
        ExInfoRead::ReadATAExtendedInfo(d, d);
        EXPECT_EQ(HealthAttr(d, PD::ATTR_NAME_EXINFO_SSD_UTILIZATION), "50.000000");
        EXPECT_EQ(HealthAttr(d, PD::ATTR_NAME_EXINFO_LOG_FULL),
                  PD::ATTR_VALUE_EXINFO_LOG_FULL_TRUE);
        EXPECT_EQ(HealthAttr(d, PD::ATTR_NAME_EXINFO_SSD_REMAINING_DAYS_UNTIL_WEAROUT), "365");
    }
}

// The filter admits the SATA SSD 4K, NVMe HDD and SAS SSD interface texts and refuses SAS SSD 4K
// and plain SAS. The visit is still called on every drive.
TEST(ExtendedInfo, FilterAndVisits) {
    Operations::ReadExtendedInfo op;
    Common::shared_ptr<Core::Filter> filter = op.pFilterImpl();
    struct Case {
        const char* interfaceText;
        bool applies;
    } cases[] = {
        {PD::ATTR_VALUE_INTERFACE_SATA_SSD_4K, true}, {PD::ATTR_VALUE_INTERFACE_NVME_HDD, true},
        {PD::ATTR_VALUE_INTERFACE_SAS_SSD, true},     {PD::ATTR_VALUE_INTERFACE_SAS_SSD_4K, false},
        {PD::ATTR_VALUE_INTERFACE_SAS, false},
    };
    for (const Case& c : cases) {
        HealthStubDrive* drive = new HealthStubDrive;
        Common::shared_ptr<Core::Device> node(drive);
        Core::AttributeSubscriber::SetStringAttribute(*drive, PD::ATTR_NAME_INTERFACE,
                                                      c.interfaceText);
        const Core::FilterReturn r = filter->Evaluate(node);
        EXPECT_EQ(r.IsAvailable(), c.applies) << c.interfaceText;
        // The visit always succeeds; a 4K SATA drive gets nothing.
        const Core::OperationReturn result = op.visit(*drive);
        EXPECT_TRUE(result.IsSuccess());
        // ataOps lists the ATA commands the stub received; none for the 4K SATA drive.
        if (std::string(c.interfaceText) == PD::ATTR_VALUE_INTERFACE_SATA_SSD_4K) {
            EXPECT_TRUE(drive->ataOps.empty());
            EXPECT_EQ(HealthAttr(*drive, PD::ATTR_NAME_EXINFO_SUPPORTED), "-");
        }
    }
}

// ---- on the simulated machine ----------------------------------------------

// drive-info.json: the drives behind its controller in a tree built as
// discovery builds it, and NVMe drives behind its two "nvme" adapters.
class ExtendedInfoSim : public ::testing::Test {
protected:
    // The command cache is reset before and after each test, so one test's answers are not served
    // to another.
    void SetUp() override {
        CommandCache::ResetForTesting();
        sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/drive-info.json");
    }
    void TearDown() override {
        CommandCache::ResetForTesting();
        sim::Machine::unload();
    }
    // An address line with protocol 0 and the given kind, whose protocol address is used for both
    // the device and its parent.
    static std::string ExInfoSimLine(const std::string& path, const std::string& protocolAddress,
                                     const char* kind) {
        using namespace Interface::SysMod;
        DeviceAddressLines lines;
        lines[kLineNodePath] = path;
        lines[kLineProtocol] = "0";
        lines[kLineProtocolAddress] = protocolAddress;
        lines[kLineDeviceKind] = kind;
        lines[kLineParentProtocolAddress] = protocolAddress;
        return JoinAddress(lines);
    }
    // The NVMe address line: slot, driver name and version, and kind NVME_DEVICE.
    static std::string ExInfoNvmeLine(const std::string& path) {
        using namespace Interface::SysMod;
        DeviceAddressLines lines;
        lines[kLineNodePath] = path;
        lines[kLineSlot] = "S:3";
        lines[kLineDriverName] = "nvmini";
        lines[kLineDriverVersion] = "1.2.3";
        lines[kLineDeviceKind] = "NVME_DEVICE";
        return JoinAddress(lines);
    }
    // Runs the extended information read where its filter lets it.
    static void ExInfoPerform(const Common::shared_ptr<Core::Device>& node) {
        Operations::ReadExtendedInfo op;
        if (!op.pFilterImpl()->Evaluate(node).IsAvailable())
            return;
        ASSERT_TRUE(node->Accept(op).IsSuccess());
    }
};

// Four drives, numbered 1, 2, 4 and 6, under one controller. Each gets the drive information read
// first, which publishes the interface the filter checks, then the extended read.
TEST_F(ExtendedInfoSim, DrivesBehindTheControllerAfterTheirRead) {
    Common::shared_ptr<Core::Device> root{new Schema::Server};
    Common::shared_ptr<Core::Device> controller{new Schema::ArrayController(
        CommandLayerTest::ControllerAddress("\\\\.\\Scsi0:", "0"), 32, 128, "K")};
    root->AddDevice(controller);
    std::map<std::uint32_t, Common::shared_ptr<Core::Device>> drives;
    for (std::uint32_t n : {1u, 2u, 4u, 6u}) {
        const std::string lun = "CISS:0000000000000" + std::to_string(n) + "01";
        drives[n] = Common::shared_ptr<Core::Device>(new Schema::PhysicalDrive(
            ExInfoSimLine("\\\\.\\Scsi0:", lun, "PHYSICAL_DRIVE"), n, 0, 0));
        controller->AddDevice(drives[n]);
    }
    for (auto& d : drives) {
        Operations::ReadPhysicalDriveInfo read;
        read.visit(static_cast<Schema::PhysicalDrive&>(*d.second));
        ExInfoPerform(d.second);
    }
    // Drive 2's power-on hours print as 32 hex digits, 3039h being 12345. Drive 6's 41 days are
    // the 24000 × 4 / 96 = 1000 hours from the wear table.
    struct Row {
        std::uint32_t drive;
        const char* name;
        const char* value;
    } rows[] = {
        // The NVMe SSD: both health logs from the controller's log command.
        {2, PD::ATTR_NAME_DRIVE_HEALTH_LOG_SUPPORT, PD::ATTR_VALUE_DRIVE_HEALTH_LOG_SUPPORT_TRUE},
        {2, PD::ATTR_NAME_LOG1_CRITICAL_WARNING, "2"},
        {2, PD::ATTR_NAME_LOG1_COMPOSITE_TEMP, "311"},
        {2, PD::ATTR_NAME_LOG1_PERCENTAGE_USED, "7"},
        {2, PD::ATTR_NAME_LOG1_POWER_ON_HOURS, "00000000000000000000000000003039"},
        {2, PD::ATTR_NAME_LOG2_SYSTEM_DATA_PERCENT_USED, "3"},
        {2, PD::ATTR_NAME_LOG2_INCOMPLETE_SHUTDOWNS, "2"},
        // SATA SSD with the Device Statistics log: 50 percent over 8760 hours.
        {1, PD::ATTR_NAME_EXINFO_SUPPORTED_LOG_PAGE_LIST, "00 04 "},
        {1, PD::ATTR_NAME_EXINFO_SUPPORTED, PD::ATTR_VALUE_EXINFO_SUPPORTED_TRUE},
        {1, PD::ATTR_NAME_EXINFO_POWER_ON_HOURS, "8760"},
        {1, PD::ATTR_NAME_EXINFO_SSD_UTILIZATION, "50"},
        {1, PD::ATTR_NAME_EXINFO_SSD_REMAINING_DAYS_UNTIL_WEAROUT, "365"},
        // SAS SSD: pages 11h and 15h, the power cycles from parameter 4.
        {4, PD::ATTR_NAME_EXINFO_SUPPORTED_LOG_PAGE_LIST, "00 11 15 2f "},
        {4, PD::ATTR_NAME_EXINFO_SSD_UTILIZATION, "3.000000"},
        {4, PD::ATTR_NAME_EXINFO_POWER_ON_HOURS, "66666"},
        {4, PD::ATTR_NAME_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT,
         PD::ATTR_VALUE_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT_FALSE},
        {4, PD::ATTR_NAME_EXINFO_POWER_CYCLES, "291"},
        {4, PD::ATTR_NAME_EXINFO_HAS_UTILIZATION_WARNING,
         PD::ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_NONE},
        // SATA SSD with the wear-level log B6h: 96 percent over 24000 hours.
        {6, PD::ATTR_NAME_EXINFO_SUPPORTED_LOG_PAGE_LIST, "00 04 b6 "},
        {6, PD::ATTR_NAME_EXINFO_POWER_ON_HOURS, "24000"},
        {6, PD::ATTR_NAME_EXINFO_SSD_UTILIZATION, "96.000000"},
        {6, PD::ATTR_NAME_EXINFO_LOG_FULL, PD::ATTR_VALUE_EXINFO_LOG_FULL_FALSE},
        {6, PD::ATTR_NAME_EXINFO_SSD_REMAINING_DAYS_UNTIL_WEAROUT, "41"},
        {6, PD::ATTR_NAME_EXINFO_HAS_56DAY_WARNING, PD::ATTR_VALUE_EXINFO_HAS_56DAY_WARNING_TRUE},
        {6, PD::ATTR_NAME_EXINFO_HAS_UTILIZATION_WARNING,
         PD::ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_5PERCENT},
    };
    // Every row's drive number was added above, so drives[row.drive] finds an existing node.
    for (const Row& row : rows)
        EXPECT_EQ(row.value, HealthAttr(*drives[row.drive], row.name))
            << "drive " << row.drive << ": " << row.name;
}

TEST_F(ExtendedInfoSim, NvmeDriveBehindAnNvmeAdapterByEitherWay) {
    // Scsi1 answers the Get Log Page; Scsi2 fails it, and the operating
    // system's query gives the same log.
    for (const char* path : {"\\\\.\\Scsi1:", "\\\\.\\Scsi2:"}) {
        SCOPED_TRACE(path);
        Common::shared_ptr<Core::Device> root{new Schema::Server};
        Common::shared_ptr<Core::Device> adapter{
            new Schema::HostBusAdapter(ExInfoSimLine(path, "NVME:0", "HOST_BUS_ADAPTER"))};
        Core::AttributeSubscriber::SetStringAttribute(*adapter, HB::ATTR_NAME_ADAPTER_TYPE,
                                                      HB::ATTR_VALUE_ADAPTER_TYPE_NVME);
        root->AddDevice(adapter);
        auto* drive = new Schema::NonRavelinPhysicalDrive(
            ExInfoSimLine(path, "NVME:1", "PHYSICAL_DRIVE"), ExInfoNvmeLine(path));
        Common::shared_ptr<Core::Device> node(drive);
        adapter->AddDevice(node);
        Core::AttributeSubscriber::SetStringAttribute(*drive, HB::ATTR_NAME_DEVICE_NODE_NAME, path);
        Core::AttributeSubscriber::SetStringAttribute(*drive, PD::ATTR_NAME_INTERFACE,
                                                      PD::ATTR_VALUE_INTERFACE_NVME_SSD);
        // A direct Get Log Page shows which way answers: true only on Scsi1.
        NVMEGetSmartHealthLog direct;
        EXPECT_EQ(std::string(path).find("Scsi1") != std::string::npos,
                  direct.Execute(static_cast<NVMEDevice&>(*drive)));
        ExInfoPerform(node);
        // 97 percent over 20000 hours leaves 20000 × 3 / 97 ≈ 619 hours, which is 25 whole days.
        // 45 is 318 kelvin less 273.
        const std::pair<const char*, const char*> expected[] = {
            {PD::ATTR_NAME_STATUS, PD::ATTR_VALUE_STATUS_PREDICTIVE_FAILURE},
            {NR::ATTR_NAME_WARNING_DEVICE_RELIABILITY_DEGRADED,
             NR::ATTR_VALUE_WARNING_DEVICE_RELIABILITY_DEGRADED_TRUE},
            {NR::ATTR_NAME_WARNING_MEDIA_IN_READ_ONLY_MODE,
             NR::ATTR_VALUE_WARNING_MEDIA_IN_READ_ONLY_MODE_FALSE},
            {PD::ATTR_NAME_EXINFO_SUPPORTED, PD::ATTR_VALUE_EXINFO_SUPPORTED_TRUE},
            {PD::ATTR_NAME_EXINFO_SSD_UTILIZATION, "97"},
            {PD::ATTR_NAME_EXINFO_POWER_ON_HOURS, "20000"},
            {PD::ATTR_NAME_CURRENT_TEMPERATURE, "45"},
            {PD::ATTR_NAME_EXINFO_SSD_REMAINING_DAYS_UNTIL_WEAROUT, "25"},
            {PD::ATTR_NAME_EXINFO_HAS_56DAY_WARNING, PD::ATTR_VALUE_EXINFO_HAS_56DAY_WARNING_TRUE},
            {PD::ATTR_NAME_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT,
             PD::ATTR_VALUE_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT_FALSE},
        };
        for (const auto& e : expected)
            EXPECT_EQ(e.second, HealthAttr(*drive, e.first)) << e.first;
        // Neither way uses the SCSI translation, so the adapter gets no extraction method.
        EXPECT_EQ("-", HealthAttr(*adapter, HB::ATTR_NAME_NVME_DATA_EXTRACTION_METHOD));
    }
}

// The third way to an NVMe drive's health: neither the NVMe Get Log Page
// nor the operating system's query answers (the adapter fails every NVMe
// request), so LOG SENSE goes to the drive's OS disk, whose SCSI
// translation answers it from the drive's own health.
TEST_F(ExtendedInfoSim, NvmeDriveReadThroughItsScsiTranslation) {
    // Copies the fixture and adds adapter Scsi4 with an NVMe fault and disk PhysicalDrive4 at 318
    // kelvin. It then writes the result to a temporary file and loads it over the machine SetUp
    // loaded.
    nlohmann::json j;
    std::ifstream(std::string(CP_TEST_FIXTURES) + "/machines/drive-info.json") >> j;
    j["adapters"].push_back({{"path", "\\\\.\\Scsi4:"},
                             {"interfaces", {"nvme"}},
                             {"nvme",
                              {{"model", "QJ-NVM-E1600"},
                               {"temperature", 318},
                               {"faults", {{"completionStatus", {0, 6}}}}}}});
    j["disks"] = {{{"path", "\\\\.\\PhysicalDrive4"},
                   {"inquiry", {{"vendor", "NVMe"}, {"product", "QJ-NVM-E1600"}}},
                   {"nvme", {{"model", "QJ-NVM-E1600"}, {"temperature", 318}}}}};
    const std::string copy = testing::TempDir() + "cp-nvme-scsi-translation.json";
    std::ofstream(copy) << j.dump();
    sim::Machine::load(copy);
    // The copy is removed once loaded, so no file stays behind.
    std::remove(copy.c_str());

    const std::string path = "\\\\.\\Scsi4:";
    Common::shared_ptr<Core::Device> root{new Schema::Server};
    Common::shared_ptr<Core::Device> adapter{
        new Schema::HostBusAdapter(ExInfoSimLine(path, "NVME:0", "HOST_BUS_ADAPTER"))};
    Core::AttributeSubscriber::SetStringAttribute(*adapter, HB::ATTR_NAME_ADAPTER_TYPE,
                                                  HB::ATTR_VALUE_ADAPTER_TYPE_NVME);
    root->AddDevice(adapter);
    using namespace Interface::SysMod;
    // The drive's address names the OS disk that receives the LOG SENSE, while its NVMe line names
    // Scsi4.
    DeviceAddressLines disk;
    disk[kLineNodePath] = "\\\\.\\PhysicalDrive4";
    disk[kLineProtocol] = "5";
    disk[kLineDeviceKind] = "PHYSICAL_DRIVE";
    auto* drive = new Schema::NonRavelinPhysicalDrive(JoinAddress(disk), ExInfoNvmeLine(path));
    Common::shared_ptr<Core::Device> node(drive);
    adapter->AddDevice(node);
    Core::AttributeSubscriber::SetStringAttribute(*drive, HB::ATTR_NAME_DEVICE_NODE_NAME, path);
    Core::AttributeSubscriber::SetStringAttribute(*drive, PD::ATTR_NAME_INTERFACE,
                                                  PD::ATTR_VALUE_INTERFACE_NVME_SSD);
    ExInfoPerform(node);
    EXPECT_EQ(PD::ATTR_VALUE_EXINFO_SUPPORTED_FALSE,
              HealthAttr(*drive, PD::ATTR_NAME_EXINFO_SUPPORTED));
    EXPECT_EQ("00 0d 2f ", HealthAttr(*drive, PD::ATTR_NAME_EXINFO_SUPPORTED_LOG_PAGE_LIST));
    // 318 kelvin less 273 gives 45.
    EXPECT_EQ("45", HealthAttr(*drive, PD::ATTR_NAME_CURRENT_TEMPERATURE));
    EXPECT_EQ(HB::ATTR_VALUE_NVME_DATA_EXTRACTION_METHOD_SCSI_FALLBACK,
              HealthAttr(*adapter, HB::ATTR_NAME_NVME_DATA_EXTRACTION_METHOD));
}

} // namespace
