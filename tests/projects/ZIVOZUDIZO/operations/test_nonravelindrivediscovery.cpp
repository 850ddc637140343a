// Drives outside the RAID controllers: SCSI, ATA and NVMe identification
// over stub access parts, and the adapter filter.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "projects/COMMANDMOD/core/atacmds.h"
#include "projects/COMMANDMOD/core/scsicmds.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/discovernonravelinphysicaldrive.h"
#include "projects/ZIVOZUDIZO/operations/discoverstorageenclosure.h"
#include "projects/ZIVOZUDIZO/schema/hostbusadapter.h"
#include "projects/ZIVOZUDIZO/schema/nonravelinphysicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/storageenclosure.h"

#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/SYSMOD/core/addressmap.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "sim/Machine.h"

namespace {

namespace NrtPd = Interface::ZivozudIzo::PhysicalDrive;
namespace NrtHb = Interface::ZivozudIzo::HostBusAdapter;
namespace NrtQm = Interface::QUORMod;
using NrtBytes = std::vector<std::uint8_t>;

// Returns "-" for an attribute the device lacks, so every expectation can compare absence and
// value as one string.
std::string NrtAttr(const Core::Device& d, const std::string& name) {
    return d.HasAttribute(name) ? d.GetAttribute(name) : "-";
}

// Copies the text bytes with no terminator and no padding, overwriting what is there. The caller
// must keep at + text.size() within the buffer.
void NrtPut(NrtBytes& b, std::size_t at, const std::string& text) {
    std::memcpy(b.data() + at, text.data(), text.size());
}

// Writes the low `bytes` bytes of value most significant first, as SCSI fields are laid out. For
// example, 999 over 4 bytes gives 00 00 03 E7.
void NrtPutBig(NrtBytes& b, std::size_t at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        b[at + i] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
}

// A SCSI device answering INQUIRY (standard and by VPD page), MODE SENSE and
// READ CAPACITY from tables, in device (big-endian) byte order. A missing
// answer fails the command.
class NrtScsi : public SCSIDevice {
public:
    // Picks the answer by operation code: 0x12 is INQUIRY, 0x5A is MODE SENSE(10), 0x25 is READ
    // CAPACITY(10) and 0x9E is the service action in which READ CAPACITY(16) travels. Any other
    // code finds no answer and fails.
    bool Send(ScsiCommand& command) override {
        auto& r = command.GetRequest();
        const NrtBytes* answer = nullptr;
        // With bit 0 of byte 1 (EVPD) clear, the standard INQUIRY data is returned. With it set,
        // byte 2 names the VPD page, which is looked up in the table.
        if (r.cdb[0] == 0x12 && (r.cdb[1] & 1) == 0)
            answer = inquiry.empty() ? nullptr : &inquiry;
        else if (r.cdb[0] == 0x12)
            answer = Find(vpd, r.cdb[2]);
        else if (r.cdb[0] == 0x5A)
            answer = mode.empty() ? nullptr : &mode;
        else if (r.cdb[0] == 0x25)
            answer = capacity10.empty() ? nullptr : &capacity10;
        else if (r.cdb[0] == 0x9E)
            answer = capacity16.empty() ? nullptr : &capacity16;
        // An empty vector or an absent page counts as a refused command. Test cases clear a field
        // or drop a page to simulate a drive that does not answer.
        if (answer == nullptr)
            return false;
        // At most dataLength bytes are copied, so a short caller buffer truncates the answer. A
        // short answer leaves the rest of the buffer untouched.
        std::memcpy(r.data, answer->data(), std::min<std::size_t>(answer->size(), r.dataLength));
        return true;
    }
    // The remaining transport hooks always fail, so the identification under test can rely only on
    // Send.
    bool ReservedQuery() override { return false; }
    bool RescanBus() override { return false; }
    bool SupportsSMP() override { return false; }
    bool SendSMP(SMPCommand&) override { return false; }
    bool SendRORARAControl(std::uint8_t) override { return false; }

    // Returns a pointer into the table, which stays valid only while the map is not changed.
    static const NrtBytes* Find(const std::map<int, NrtBytes>& table, int key) {
        const auto it = table.find(key);
        return it == table.end() ? nullptr : &it->second;
    }

    // Each field holds the raw response in device byte order; an empty one makes the matching
    // command fail.
    NrtBytes inquiry;
    // Keyed by VPD page code, for example 0x00, 0x80 or 0x83.
    std::map<int, NrtBytes> vpd;
    NrtBytes mode;
    NrtBytes capacity10;
    NrtBytes capacity16;
};

// Builds 96 bytes of blank-filled standard INQUIRY data. Byte 0 is the peripheral device type (0
// is direct access), vendor is bytes 8-15, product is 16-31 and revision is 32-35. The blanks act
// as field padding; the model test expects "QJVENDORQJ-DISK-1200" from these fields.
NrtBytes NrtInquiry(std::uint8_t type) {
    NrtBytes b(96, ' ');
    b[0] = type;
    NrtPut(b, 8, "QJVENDOR");
    NrtPut(b, 16, "QJ-DISK-1200    ");
    NrtPut(b, 32, "QJ01");
    return b;
}

// Builds supported-pages VPD page 0: byte 3 holds the count, and the page codes follow from byte
// 4. Byte 1 stays 0, which is the code of this page.
NrtBytes NrtPageList(std::vector<std::uint8_t> pages) {
    NrtBytes b(4 + pages.size(), 0);
    b[3] = static_cast<std::uint8_t>(pages.size());
    std::copy(pages.begin(), pages.end(), b.begin() + 4);
    return b;
}

// One identification descriptor for page 0x83. In SPC, code set 1 is binary and 3 is UTF-8, and
// type 2 is EUI-64, 3 is NAA and 8 is SCSI name string.
struct NrtDesignator {
    std::uint8_t codeSet;
    std::uint8_t type;
    NrtBytes id;
};

// Each descriptor gets a 4-byte header: code set, then type (association and PIV bits zero), a
// reserved byte, then identifier length. The identifier bytes follow the header.
NrtBytes NrtPage83(std::vector<NrtDesignator> list) {
    NrtBytes b(4, 0);
    b[1] = 0x83;
    for (const auto& d : list) {
        b.push_back(d.codeSet);
        b.push_back(d.type);
        b.push_back(0);
        b.push_back(static_cast<std::uint8_t>(d.id.size()));
        b.insert(b.end(), d.id.begin(), d.id.end());
    }
    // The page length counts everything after the 4-byte header and is kept only in byte 3. It is
    // right while the page stays under 260 bytes; one 8-byte NAA descriptor gives 12.
    b[3] = static_cast<std::uint8_t>(b.size() - 4);
    return b;
}

// READ CAPACITY(10) data holds the last logical block address and then the block length, each as 4
// big-endian bytes. A last block of 999 means 1000 blocks.
NrtBytes NrtCapacity10(std::uint32_t last, std::uint32_t length) {
    NrtBytes b(8, 0);
    NrtPutBig(b, 0, last, 4);
    NrtPutBig(b, 4, length, 4);
    return b;
}

// READ CAPACITY(16) data is 32 bytes: an 8-byte last block address and a 4-byte block length. The
// remaining fields stay zero.
NrtBytes NrtCapacity16(std::uint64_t last, std::uint32_t length) {
    NrtBytes b(32, 0);
    NrtPutBig(b, 0, last, 8);
    NrtPutBig(b, 8, length, 4);
    return b;
}

// A direct-access SAS disk with pages 0x80 and 0x83, 1000 blocks of 512.
NrtScsi NrtSasDisk() {
    NrtScsi s;
    s.inquiry = NrtInquiry(0);
    s.vpd[0x00] = NrtPageList({0x00, 0x80, 0x83});
    // One binary NAA descriptor whose first nibble is 5. The tests expect it back as the uppercase
    // hex WWID 5000C7A100000001.
    s.vpd[0x83] = NrtPage83({{1, 3, {0x50, 0x00, 0xC7, 0xA1, 0x00, 0x00, 0x00, 0x01}}});
    // Unit serial number page 0x80 has its length in byte 3 and the text from byte 4. The zero
    // bytes beyond the 8 counted characters are not part of the serial.
    NrtBytes serial(255, 0);
    serial[3] = 8;
    NrtPut(serial, 4, "QJS00042");
    s.vpd[0x80] = serial;
    // 1000 blocks of 512 bytes; the tests expect 500 KiB from this.
    s.capacity10 = NrtCapacity10(999, 512);
    return s;
}

// Each case takes a fresh drive so attributes set by one case cannot show up in the next.
Schema::NonRavelinPhysicalDrive NrtDrive() {
    return Schema::NonRavelinPhysicalDrive("drive", "drive");
}

// Each case starts from the SAS disk, applies its change, and states the expected return and
// attributes. A "-" means the attribute must be absent.
TEST(NonRavelinScsiIdentify, IdentityInterfaceAndCapacity) {
    struct Case {
        const char* name;
        void (*change)(NrtScsi&);
        bool nvme;
        bool result;
        const char* wwid;
        const char* interfaceText;
        const char* protocol;
        const char* blocks;
        const char* blockSize;
    } cases[] = {
        {"plain SAS disk", [](NrtScsi&) {}, false, true, "5000C7A100000001",
         NrtPd::ATTR_VALUE_INTERFACE_SAS, NrtPd::ATTR_VALUE_PROTOCOL_SAS, "1000", "512"},
        {"two NAA designators keep the second",
         [](NrtScsi& s) {
             // Three NAA descriptors with first nibbles 5, 6 and 7. The expected WWID is the
             // second one's, neither the first nor the last.
             s.vpd[0x83] = NrtPage83({{1, 3, {0x50, 1, 2, 3, 4, 5, 6, 7}},
                                      {1, 3, {0x60, 0xAB, 0, 0, 0, 0, 0, 9}},
                                      {1, 3, {0x70, 0, 0, 0, 0, 0, 0, 1}}});
         },
         false, true, "60AB000000000009", NrtPd::ATTR_VALUE_INTERFACE_SAS,
         NrtPd::ATTR_VALUE_PROTOCOL_SAS, "1000", "512"},
        {"SCSI name string",
         [](NrtScsi& s) {
             // A UTF-8 SCSI name string descriptor; the expected WWID "naa.50" shows the trailing
             // NUL bytes are not kept.
             s.vpd[0x83] = NrtPage83({{3, 8, {'n', 'a', 'a', '.', '5', '0', 0, 0}}});
         },
         false, true, "naa.50", NrtPd::ATTR_VALUE_INTERFACE_SAS, NrtPd::ATTR_VALUE_PROTOCOL_SAS,
         "1000", "512"},
        {"EUI-64",
         [](NrtScsi& s) {
             // An EUI-64 descriptor; its bytes come out as uppercase hex, so 0xab 0xcd gives
             // "ABCD...".
             s.vpd[0x83] = NrtPage83({{1, 2, {0xab, 0xcd, 0, 0, 0, 0, 0, 1}}});
         },
         false, true, "ABCD000000000001", NrtPd::ATTR_VALUE_INTERFACE_SAS,
         NrtPd::ATTR_VALUE_PROTOCOL_SAS, "1000", "512"},
        {"no world wide name: capacity only", [](NrtScsi& s) { s.vpd[0x83] = NrtPage83({}); },
         false, true, "-", "-", "-", "1000", "512"},
        {"no world wide name and no capacity",
         [](NrtScsi& s) {
             // With no designator, WWID, interface and protocol are expected to stay unset, while
             // the capacity is still read.
             s.vpd[0x83] = NrtPage83({});
             // With READ CAPACITY(10) also refused, the call is expected to fail. The expected
             // block size is still "512" even though no READ CAPACITY answers.
             s.capacity10.clear();
         },
         false, false, "-", "-", "-", "-", "512"},
        {"wide disk sized by READ CAPACITY(16) with 4096-byte blocks",
         [](NrtScsi& s) {
             // A last block of all ones in the 10-byte answer means the count does not fit, which
             // sends the read to READ CAPACITY(16). There 0x1FFFFFFFF + 1 = 8589934592 blocks, and
             // a 4096-byte block gives the 4K interface value.
             s.capacity10 = NrtCapacity10(0xFFFFFFFFu, 512);
             s.capacity16 = NrtCapacity16(0x1FFFFFFFFull, 4096);
         },
         false, true, "5000C7A100000001", NrtPd::ATTR_VALUE_INTERFACE_SAS_4K,
         NrtPd::ATTR_VALUE_PROTOCOL_SAS, "8589934592", "4096"},
        {"a last block of all ones gives no count",
         [](NrtScsi& s) {
             // In this case the 16-byte answer's last block is all ones, so adding one would wrap
             // to zero; no block count is expected.
             s.capacity10 = NrtCapacity10(0xFFFFFFFFu, 512);
             s.capacity16 = NrtCapacity16(~0ull, 512);
         },
         false, true, "5000C7A100000001", NrtPd::ATTR_VALUE_INTERFACE_SAS,
         NrtPd::ATTR_VALUE_PROTOCOL_SAS, "-", "512"},
        {"READ CAPACITY(16) refused after a last block of all ones gives no count",
         [](NrtScsi& s) {
             // READ CAPACITY(16) is refused after the 10-byte answer said "too large". The call
             // still succeeds on the WWID, but no count is expected.
             s.capacity10 = NrtCapacity10(0xFFFFFFFFu, 512);
             s.capacity16.clear();
         },
         false, true, "5000C7A100000001", NrtPd::ATTR_VALUE_INTERFACE_SAS,
         NrtPd::ATTR_VALUE_PROTOCOL_SAS, "-", "512"},
        {"a block length past 16 bits",
         [](NrtScsi& s) { s.capacity10 = NrtCapacity10(999, 65536); }, false, true,
         "5000C7A100000001", NrtPd::ATTR_VALUE_INTERFACE_SAS, NrtPd::ATTR_VALUE_PROTOCOL_SAS,
         "1000", "65536"},
        {"SATA by page 0x89, solid state by page 0xB1",
         [](NrtScsi& s) {
             // Page 0x89 in the supported list marks a SATA drive behind the SCSI layer. Page 0xB1
             // bytes 4-5 hold the medium rotation rate, and the value 1 means non-rotating medium.
             s.vpd[0x00] = NrtPageList({0x80, 0x83, 0x89, 0xB1});
             NrtBytes b1(64, 0);
             b1[5] = 1;
             s.vpd[0xB1] = b1;
         },
         false, true, "5000C7A100000001", NrtPd::ATTR_VALUE_INTERFACE_SATA_SSD,
         NrtPd::ATTR_VALUE_PROTOCOL_SATA, "1000", "512"},
        {"solid state by mode page 4",
         [](NrtScsi& s) {
             // MODE SENSE(10) data has an 8-byte header with a zero block descriptor length, so
             // page 4 starts at byte 8. The page's rotation rate at page bytes 20-21 lands at
             // bytes 28-29, and 1 there means solid state.
             NrtBytes m(32, 0);
             m[8] = 0x04;
             m[29] = 1;
             s.mode = m;
         },
         false, true, "5000C7A100000001", NrtPd::ATTR_VALUE_INTERFACE_SAS_SSD,
         NrtPd::ATTR_VALUE_PROTOCOL_SAS, "1000", "512"},
        {"NVMe read as SCSI, rotating", [](NrtScsi&) {}, true, true, "5000C7A100000001",
         NrtPd::ATTR_VALUE_INTERFACE_NVME_HDD, NrtPd::ATTR_VALUE_PROTOCOL_NVME, "1000", "512"},
        {"not a direct-access device: capacity only", [](NrtScsi& s) { s.inquiry[0] = 0x0D; },
         false, true, "-", "-", "-", "1000", "512"},
    };
    // Each case runs its own change on its own copy of the SAS disk, so changes never accumulate
    // across cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NrtScsi scsi = NrtSasDisk();
        c.change(scsi);
        auto drive = NrtDrive();
        // The nvme flag changes only the expected interface and protocol values, as the NVMe case
        // shows.
        EXPECT_EQ(Operations::IdentifyScsiDriveThrough(drive, scsi, c.nvme), c.result);
        EXPECT_EQ(NrtAttr(drive, NrtPd::ATTR_NAME_WWID), c.wwid);
        EXPECT_EQ(NrtAttr(drive, NrtPd::ATTR_NAME_INTERFACE), c.interfaceText);
        EXPECT_EQ(NrtAttr(drive, NrtPd::ATTR_NAME_PROTOCOL), c.protocol);
        EXPECT_EQ(NrtAttr(drive, NrtPd::ATTR_NAME_TOTAL_BLOCKS), c.blocks);
        EXPECT_EQ(NrtAttr(drive, NrtPd::ATTR_NAME_BLOCK_SIZE), c.blockSize);
        // Without a block count, derived values must not be computed from a zero or a wrapped
        // count.
        if (std::string(c.blocks) == "-") {
            // No count: no size and no marketed capacity made from nothing.
            EXPECT_EQ(NrtAttr(drive, NrtPd::ATTR_NAME_TOTAL_KB), "-");
            EXPECT_EQ(NrtAttr(drive, NrtPd::ATTR_NAME_MARKETING_BLOCKS), "-");
        }
    }
}

// The size in KiB is exact for counts that are not whole KiB and is left
// out where it would not fit 64 bits, rather than wrapping.
TEST(NonRavelinScsiIdentify, TotalKilobytesNeverWrap) {
    // Every case goes through READ CAPACITY(16), with the KiB value computed as (lastBlock + 1) *
    // blockSize / 1024.
    struct Case {
        std::uint64_t lastBlock;
        std::uint32_t blockSize;
        const char* kb;
    } cases[] = {
        {999, 512, "500"},
        {1024, 512, "512"}, // 1025 blocks: half a KiB is dropped
        {0x1FFFFFFFFull, 4096, "34359738368"},
        {0x3FFFFFFFFFFFFFFFull, 4096, "-"}, // 2^62 blocks of 4 KiB pass 64 bits
        {1023, 65536, "65536"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastBlock);
        NrtScsi scsi = NrtSasDisk();
        // The all-ones last block in the 10-byte answer forces every case onto the 16-byte answer.
        scsi.capacity10 = NrtCapacity10(0xFFFFFFFFu, 512);
        scsi.capacity16 = NrtCapacity16(c.lastBlock, c.blockSize);
        auto drive = NrtDrive();
        EXPECT_TRUE(Operations::IdentifyScsiDriveThrough(drive, scsi, false));
        EXPECT_EQ(NrtAttr(drive, NrtPd::ATTR_NAME_TOTAL_KB), c.kb);
    }
}

TEST(NonRavelinScsiIdentify, TextsSerialBoundsAndFailedInquiry) {
    NrtScsi scsi = NrtSasDisk();
    auto drive = NrtDrive();
    ASSERT_TRUE(Operations::IdentifyScsiDriveThrough(drive, scsi, false));
    // The expected model is the vendor followed directly by the product, with the product's
    // trailing blanks gone.
    EXPECT_EQ(NrtAttr(drive, NrtPd::ATTR_NAME_DRIVE_MODEL), "QJVENDORQJ-DISK-1200");
    EXPECT_EQ(NrtAttr(drive, NrtPd::ATTR_NAME_FIRMWARE_REVISION), "QJ01");
    EXPECT_EQ(NrtAttr(drive, NrtPd::ATTR_NAME_SERIAL_NUMBER), "QJS00042");
    EXPECT_EQ(NrtAttr(drive, NrtPd::ATTR_NAME_TOTAL_KB), "500");
    // Neither page 0xB1 nor mode page 4 says solid state, so rotating media is expected.
    EXPECT_EQ(NrtAttr(drive, NrtPd::ATTR_NAME_MEDIA_TYPE), NrtPd::ATTR_VALUE_MEDIA_TYPE_HDD);

    // A count of 255 in a 255-byte page reads the 251 characters there are.
    NrtBytes serial(255, 'S');
    // The page header claims 255 characters, but only 255 - 4 = 251 bytes follow it. The
    // expectation is that reading stops at the buffer end.
    serial[3] = 255;
    scsi.vpd[0x80] = serial;
    auto full = NrtDrive();
    Operations::IdentifyScsiDriveThrough(full, scsi, false);
    EXPECT_EQ(NrtAttr(full, NrtPd::ATTR_NAME_SERIAL_NUMBER), std::string(251, 'S'));

    // With INQUIRY refused, the call fails and leaves even the block size unset, although READ
    // CAPACITY would still answer.
    scsi.inquiry.clear();
    auto none = NrtDrive();
    EXPECT_FALSE(Operations::IdentifyScsiDriveThrough(none, scsi, false));
    EXPECT_EQ(NrtAttr(none, NrtPd::ATTR_NAME_BLOCK_SIZE), "-");
}

// The vendor and product fields end each on its own: NULs pad a vendor as
// blanks do, and the product still starts after the 8 vendor characters.
TEST(NonRavelinScsiIdentify, ModelFromVendorAndProductFields) {
    // Built as a string because a NUL cannot sit inside a plain literal without ending it.
    const std::string nul(1, '\0');
    struct Case {
        const char* name;
        std::string vendor;  // 8 bytes
        std::string product; // 16 bytes
        const char* model;
    } cases[] = {
        {"vendor padded with blanks", "QJ      ", "HB-SAS-A2       ", "QJ      HB-SAS-A2"},
        {"vendor padded with NULs", "QJ" + std::string(6, '\0'), "HB-SAS-A2       ",
         "QJ      HB-SAS-A2"},
        {"product padded with NULs", "QJ      ", "HB-SAS-A2" + std::string(7, '\0'),
         "QJ      HB-SAS-A2"},
        {"both padded with NULs", "QJ" + std::string(6, '\0'), "HB-SAS-A2" + std::string(7, '\0'),
         "QJ      HB-SAS-A2"},
        {"a NUL inside the vendor", "Q" + nul + "J     ", "HB-SAS-A2       ", "Q J     HB-SAS-A2"},
        {"full vendor and product", "QJVENDOR", "QJ-DISK-1200    ", "QJVENDORQJ-DISK-1200"},
        {"no product", "QJ" + std::string(6, '\0'), std::string(16, '\0'), "QJ"},
        {"no vendor", std::string(8, '\0'), "HB-SAS-A2       ", "HB-SAS-A2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Field sizes are checked first so NrtPut overwrites exactly the 8-byte vendor and 16-byte
        // product fields of the base INQUIRY data.
        ASSERT_EQ(8u, c.vendor.size());
        ASSERT_EQ(16u, c.product.size());
        NrtScsi scsi = NrtSasDisk();
        NrtPut(scsi.inquiry, 8, c.vendor);
        NrtPut(scsi.inquiry, 16, c.product);
        auto drive = NrtDrive();
        ASSERT_TRUE(Operations::IdentifyScsiDriveThrough(drive, scsi, false));
        EXPECT_EQ(NrtAttr(drive, NrtPd::ATTR_NAME_DRIVE_MODEL), c.model);
    }
}

// ---- ATA --------------------------------------------------------------------

// Text as the drive sends it: each 16-bit word's two bytes swapped.
void NrtPutAtaText(NrtBytes& b, std::size_t at, const std::string& text) {
    // Index i ^ 1 swaps each pair, so "QJ" is stored as 'J','Q'. The at offset should be even so
    // pairs line up with words.
    for (std::size_t i = 0; i < text.size(); ++i)
        b[at + (i ^ 1)] = static_cast<std::uint8_t>(text[i]);
}

// Every command is answered with the same IDENTIFY DEVICE data whatever its opcode. An empty
// buffer fails the command, and the copy is bounded by the caller's length.
class NrtAta : public ATADevice {
public:
    bool Send(ATACommand& command) override {
        auto& r = command.GetRequest();
        if (identify.empty())
            return false;
        std::memcpy(r.data, identify.data(), std::min<std::size_t>(identify.size(), r.dataLength));
        return true;
    }
    NrtBytes identify;
};

// ATA words are little-endian, at byte offset 2 * word.
void NrtPutAtaWord(NrtBytes& b, std::size_t word, std::uint16_t value) {
    b[2 * word] = static_cast<std::uint8_t>(value);
    b[2 * word + 1] = static_cast<std::uint8_t>(value >> 8);
}

// A drive with 48-bit addresses (word 83) and 2048 sectors in words
// 100-103; `large`: 4096-byte logical sectors (word 106, words 117-118).
NrtBytes NrtAtaIdentify(const std::string& revision, bool large, bool solidState,
                        std::uint64_t wwn) {
    // IDENTIFY DEVICE data is 256 words. Serial number is words 10-19 (byte 20), firmware revision
    // is words 23-26 (byte 46) and model is words 27-46 (byte 54), all in swapped text.
    NrtBytes b(512, 0);
    NrtPutAtaText(b, 20, "QJA0000000000077    ");
    NrtPutAtaText(b, 46, revision);
    NrtPutAtaText(b, 54, "QJ SATA 960                             ");
    // In 0x4400, bit 14 set with bit 15 clear marks word 83 valid, and bit 10 announces 48-bit
    // addressing.
    NrtPutAtaWord(b, 83, 0x4400);
    // Words 100-103 hold the 48-bit sector count 2048 little-endian; at 512 bytes that is 1024
    // KiB.
    for (int i = 0; i < 8; ++i)
        b[200 + i] = static_cast<std::uint8_t>(std::uint64_t{2048} >> (8 * i));
    if (large) {
        // In 0x5000, bit 14 validates word 106 and bit 12 says the logical sector is longer than
        // 256 words.
        NrtPutAtaWord(b, 106, 0x5000);
        // Words 117-118 count the logical sector in 16-bit words, so 2048 words is 4096 bytes.
        NrtPutAtaWord(b, 117, 2048);
    }
    // Byte 434 is the low byte of word 217, the nominal media rotation rate, where 1 means
    // non-rotating.
    if (solidState)
        b[434] = 1;
    // The world wide name occupies words 108-111, most significant word first and each word
    // little-endian. A value of 0 leaves no WWID.
    for (int i = 0; i < 8; ++i)
        b[216 + (i ^ 1)] = static_cast<std::uint8_t>(wwn >> (8 * (7 - i)));
    return b;
}

TEST(NonRavelinAtaIdentify, WwnRevisionAndSectorSize) {
    NrtAta ata;
    ata.identify = NrtAtaIdentify("QJ12ABCD", false, true, 0x5000E5D200000003ull);
    auto ssd = NrtDrive();
    ASSERT_TRUE(Operations::IdentifyAtaDriveThrough(ssd, ata));
    EXPECT_EQ(NrtAttr(ssd, NrtPd::ATTR_NAME_WWID), "5000E5D200000003");
    // For the revision text "QJ12ABCD" the expected firmware revision is "ABCD", while "QJ07    "
    // below gives "QJ07".
    EXPECT_EQ(NrtAttr(ssd, NrtPd::ATTR_NAME_FIRMWARE_REVISION), "ABCD");
    EXPECT_EQ(NrtAttr(ssd, NrtPd::ATTR_NAME_INTERFACE), NrtPd::ATTR_VALUE_INTERFACE_SATA_SSD);
    EXPECT_EQ(NrtAttr(ssd, NrtPd::ATTR_NAME_SERIAL_NUMBER), "QJA0000000000077");
    EXPECT_EQ(NrtAttr(ssd, NrtPd::ATTR_NAME_DRIVE_MODEL), "QJ SATA 960");
    EXPECT_EQ(NrtAttr(ssd, NrtPd::ATTR_NAME_TOTAL_KB), "1024");

    // The large-sector variant gives 2048 sectors of 4096 bytes, which is 8192 KiB.
    ata.identify = NrtAtaIdentify("QJ07    ", true, false, 0);
    auto disk = NrtDrive();
    ASSERT_TRUE(Operations::IdentifyAtaDriveThrough(disk, ata));
    EXPECT_EQ(NrtAttr(disk, NrtPd::ATTR_NAME_WWID), "-");
    EXPECT_EQ(NrtAttr(disk, NrtPd::ATTR_NAME_FIRMWARE_REVISION), "QJ07");
    EXPECT_EQ(NrtAttr(disk, NrtPd::ATTR_NAME_INTERFACE), NrtPd::ATTR_VALUE_INTERFACE_SATA_4K);
    EXPECT_EQ(NrtAttr(disk, NrtPd::ATTR_NAME_BLOCK_SIZE), "4096");
    EXPECT_EQ(NrtAttr(disk, NrtPd::ATTR_NAME_TOTAL_KB), "8192");

    // Empty IDENTIFY data fails the command, so the call fails and leaves the protocol unset.
    ata.identify.clear();
    auto none = NrtDrive();
    EXPECT_FALSE(Operations::IdentifyAtaDriveThrough(none, ata));
    EXPECT_EQ(NrtAttr(none, NrtPd::ATTR_NAME_PROTOCOL), "-");
}

// The sector count comes from words 100-103 only for a drive with 48-bit
// addresses, else from words 60-61; the logical sector size from words
// 117-118 only when word 106 is valid and says the sector is long.
TEST(NonRavelinAtaIdentify, CapacityAndLogicalSectorSize) {
    // Each case rewrites words 83, 60-61, 106 and 117-118 over a base image with 2048 sectors in
    // words 100-103. This lets one case's capacity source be told apart from the other's.
    struct Case {
        const char* name;
        std::uint16_t word83;
        std::uint32_t words60;
        std::uint16_t word106;
        std::uint32_t words117;
        const char* blocks;
        const char* blockSize;
        const char* kb;
        const char* interfaceText;
    } cases[] = {
        {"48-bit drive: words 100-103", 0x4400, 0x0FFFFFFF, 0, 0, "2048", "512", "1024",
         NrtPd::ATTR_VALUE_INTERFACE_SATA},
        {"no 48-bit addressing: words 60-61", 0x4000, 3915776, 0, 0, "3915776", "512", "1957888",
         NrtPd::ATTR_VALUE_INTERFACE_SATA},
        {"word 83 not valid: words 60-61", 0xFFFF, 3915776, 0, 0, "3915776", "512", "1957888",
         NrtPd::ATTR_VALUE_INTERFACE_SATA},
        {"word 106 FFFFh: not implemented", 0x4400, 0, 0xFFFF, 2048, "2048", "512", "1024",
         NrtPd::ATTR_VALUE_INTERFACE_SATA},
        {"bit 12 without the validity bits", 0x4400, 0, 0x1000, 2048, "2048", "512", "1024",
         NrtPd::ATTR_VALUE_INTERFACE_SATA},
        {"valid word 106, bit 12 clear", 0x4400, 0, 0x4000, 2048, "2048", "512", "1024",
         NrtPd::ATTR_VALUE_INTERFACE_SATA},
        {"4096-byte sectors", 0x4400, 0, 0x5000, 2048, "2048", "4096", "8192",
         NrtPd::ATTR_VALUE_INTERFACE_SATA_4K},
        {"520-byte sectors", 0x4400, 0, 0x5000, 260, "2048", "520", "1040",
         NrtPd::ATTR_VALUE_INTERFACE_SATA},
        {"bit 12 with no length in words 117-118", 0x4400, 0, 0x5000, 0, "2048", "512", "1024",
         NrtPd::ATTR_VALUE_INTERFACE_SATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NrtAta ata;
        // The base image is built without large sectors, so only the case values decide the sector
        // size.
        ata.identify = NrtAtaIdentify("QJ07    ", false, false, 0);
        NrtPutAtaWord(ata.identify, 83, c.word83);
        NrtPutAtaWord(ata.identify, 60, static_cast<std::uint16_t>(c.words60));
        NrtPutAtaWord(ata.identify, 61, static_cast<std::uint16_t>(c.words60 >> 16));
        NrtPutAtaWord(ata.identify, 106, c.word106);
        NrtPutAtaWord(ata.identify, 117, static_cast<std::uint16_t>(c.words117));
        NrtPutAtaWord(ata.identify, 118, static_cast<std::uint16_t>(c.words117 >> 16));
        auto drive = NrtDrive();
        ASSERT_TRUE(Operations::IdentifyAtaDriveThrough(drive, ata));
        EXPECT_EQ(NrtAttr(drive, NrtPd::ATTR_NAME_TOTAL_BLOCKS), c.blocks);
        EXPECT_EQ(NrtAttr(drive, NrtPd::ATTR_NAME_BLOCK_SIZE), c.blockSize);
        EXPECT_EQ(NrtAttr(drive, NrtPd::ATTR_NAME_TOTAL_KB), c.kb);
        EXPECT_EQ(NrtAttr(drive, NrtPd::ATTR_NAME_INTERFACE), c.interfaceText);
    }
}

// ---- NVMe -------------------------------------------------------------------

NrtBytes NrtNvmeController() {
    // The Identify Controller image has serial number at bytes 4-23, model at 24-63 and firmware
    // revision at 64-71. These are blank or zero padded.
    NrtBytes b(4096, 0);
    NrtPut(b, 4, "QJN000000009        ");
    NrtPut(b, 24, "QJ NVME 3200");
    NrtPut(b, 64, "QJ2A    ");
    // Byte 260 is the firmware update field: bit 0 makes slot 1 read-only, bits 3:1 give 3 slots,
    // and bit 4 is also set. The test expects slot count "3" and slot 1 read-only.
    b[260] = 0x10 | (3 << 1) | 1;
    return b;
}

// The Identify Namespace image holds namespace size 4096 at bytes 0-7. Byte 26 selects LBA format
// 1, whose entry at 128 + 4 * 1 carries the data size shift at its byte 2. A shift of 12 gives
// 4096 bytes and 9 gives 512.
NrtBytes NrtNvmeNamespace(std::uint8_t dataSizeShift) {
    NrtBytes b(4096, 0);
    for (int i = 0; i < 8; ++i)
        b[i] = static_cast<std::uint8_t>(std::uint64_t{4096} >> (8 * i));
    b[26] = 1;
    b[128 + 4 * 1 + 2] = dataSizeShift;
    // Bytes 120-127 are the EUI-64, which the tests expect as WWID "B0B1B2B3B4B5B6B7".
    for (int i = 0; i < 8; ++i)
        b[120 + i] = static_cast<std::uint8_t>(0xB0 + i);
    return b;
}

class NrtNvme : public NVMEDevice {
public:
    // Byte 0 of the submission entry is the opcode, and only 0x06 (Identify) is answered. Byte 40
    // is the low byte of CDW10, where 1 requests controller data and anything else the namespace
    // data.
    bool Send(NVMECommand& command) override {
        auto& r = command.GetRequest();
        const NrtBytes& answer = r.submissionEntry[40] == 1 ? controller : space;
        if (r.submissionEntry[0] != 0x06 || answer.empty())
            return false;
        std::memcpy(r.data, answer.data(), std::min<std::size_t>(answer.size(), r.dataLength));
        return true;
    }
    NrtBytes controller;
    NrtBytes space;
};

// Answers for the operating-system route, shared with NrtOsQuery. Each case reassigns both so no
// earlier case's data stays in place.
NrtBytes gNrtOsController;
NrtBytes gNrtOsNamespace;
std::string gNrtOsPath;

// Records the path it was asked for and copies the whole stored answer. The caller's buffer must
// hold the full 4096 bytes, and an empty answer fails the query.
bool NrtOsQuery(const std::string& path, bool controller, std::uint8_t* data) {
    gNrtOsPath = path;
    const NrtBytes& answer = controller ? gNrtOsController : gNrtOsNamespace;
    if (answer.empty())
        return false;
    std::memcpy(data, answer.data(), answer.size());
    return true;
}

// Builds 28 CRLF-separated lines that are all empty except index 4. That line holds the path the
// test expects as the drive's device node name.
std::string NrtDiskAddress() {
    std::string text;
    for (int line = 0; line < 28; ++line)
        text += (line ? "\r\n" : "") + std::string(line == 4 ? "\\\\?\\nvme#disk7" : "");
    return text;
}

// The device route is expected to be tried first and the operating-system route to answer when it
// fails. The adapter's extraction-method attribute records which route answered, or NONE when
// neither did.
TEST(NonRavelinNvmeIdentify, NativeOsAndFailedRoutes) {
    struct Case {
        const char* name;
        bool native;
        bool os;
        std::uint8_t shift;
        bool result;
        const char* method;
        const char* interfaceText;
        const char* blockSize;
        const char* wwid;
    } cases[] = {
        {"native, 4096-byte format", true, false, 12, true,
         NrtHb::ATTR_VALUE_NVME_DATA_EXTRACTION_METHOD_NATIVE,
         NrtPd::ATTR_VALUE_INTERFACE_NVME_SSD_4K, "4096", "B0B1B2B3B4B5B6B7"},
        {"native, 512-byte format", true, false, 9, true,
         NrtHb::ATTR_VALUE_NVME_DATA_EXTRACTION_METHOD_NATIVE, NrtPd::ATTR_VALUE_INTERFACE_NVME_SSD,
         "512", "B0B1B2B3B4B5B6B7"},
        {"operating-system route keeps the plain interface", false, true, 12, true,
         NrtHb::ATTR_VALUE_NVME_DATA_EXTRACTION_METHOD_WIND10SDK,
         NrtPd::ATTR_VALUE_INTERFACE_NVME_SSD, "4096", "B0B1B2B3B4B5B6B7"},
        {"a data size that does not fit 16 bits gives no size", true, false, 32, true,
         NrtHb::ATTR_VALUE_NVME_DATA_EXTRACTION_METHOD_NATIVE, NrtPd::ATTR_VALUE_INTERFACE_NVME_SSD,
         "-", "-"},
        {"neither route answers", false, false, 12, false,
         NrtHb::ATTR_VALUE_NVME_DATA_EXTRACTION_METHOD_NONE, "-", "-", "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NrtNvme nvme;
        // Without the native flag both buffers stay empty, so every Identify sent to the device
        // fails.
        if (c.native) {
            nvme.controller = NrtNvmeController();
            nvme.space = NrtNvmeNamespace(c.shift);
        }
        gNrtOsController = c.os ? NrtNvmeController() : NrtBytes();
        gNrtOsNamespace = c.os ? NrtNvmeNamespace(c.shift) : NrtBytes();
        Schema::HostBusAdapter adapter("adapter");
        auto drive = NrtDrive();
        // The expected node name is set in every case, including the one where both routes fail.
        EXPECT_EQ(Operations::IdentifyNvmeDriveThrough(adapter, drive, nvme, NrtDiskAddress(),
                                                       &NrtOsQuery),
                  c.result);
        // With shift 12, the operating-system route is expected to report the plain NVMe SSD
        // interface, while the native route reports the 4K one. A shift of 32 still succeeds but
        // is expected to leave the block size and WWID unset.
        EXPECT_EQ(NrtAttr(adapter, NrtHb::ATTR_NAME_NVME_DATA_EXTRACTION_METHOD), c.method);
        EXPECT_EQ(NrtAttr(drive, NrtPd::ATTR_NAME_INTERFACE), c.interfaceText);
        EXPECT_EQ(NrtAttr(drive, NrtPd::ATTR_NAME_BLOCK_SIZE), c.blockSize);
        EXPECT_EQ(NrtAttr(drive, NrtPd::ATTR_NAME_WWID), c.wwid);
        EXPECT_EQ(NrtAttr(drive, NrtHb::ATTR_NAME_DEVICE_NODE_NAME), "\\\\?\\nvme#disk7");
        if (c.result) {
            EXPECT_EQ(NrtAttr(drive, NrtPd::ATTR_NAME_SERIAL_NUMBER), "QJN000000009");
            EXPECT_EQ(NrtAttr(drive, NrtPd::ATTR_NAME_FIRMWARE_REVISION), "QJ2A");
            EXPECT_EQ(NrtAttr(drive, "ATTR_NAME_NVME_FW_SLOT_COUNT"), "3");
            EXPECT_EQ(NrtAttr(drive, "ATTR_NAME_NVME_FW_SLOT_1_READ_ONLY"),
                      "ATTR_VALUE_NVME_FW_SLOT_1_READ_ONLY_TRUE");
        }
    }
}

// ---- filter -----------------------------------------------------------------

TEST(NonRavelinDriveFilter, MarketingNameAndIds) {
    // A null marketing name leaves that attribute unset. The case with no name and subsystem ID
    // "0" is expected to pass, while a named adapter with ID "0" is refused.
    struct Case {
        const char* marketingName; // nullptr: none
        const char* subsystemId;
        bool available;
        const char* comment;
    } cases[] = {
        {"Smart tEssaro 8i", "1", false, "ZORODAZ doesn't know how to talk to Tessaro controllers"},
        {"darvek 16e", "1", false, "ZORODAZ doesn't know how to talk to DARVEK controllers"},
        {"QJ Host Adapter", "0", false, "The HBA was not correctly discovered"},
        {"QJ Host Adapter", "1", true, "-"},
        {nullptr, "0", true, "-"},
    };
    // One operation serves all cases, and each case gets a fresh adapter, so the results depend
    // only on the attributes set here.
    Operations::DiscoverNonRavelinPhysicalDrive op;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marketingName ? c.marketingName : "(none)");
        Common::shared_ptr<Core::Device> adapter(new Schema::HostBusAdapter("adapter"));
        if (c.marketingName != nullptr)
            Core::AttributeSubscriber::SetStringAttribute(*adapter, NrtHb::ATTR_NAME_MARKETING_NAME,
                                                          c.marketingName);
        Core::AttributeSubscriber::SetStringAttribute(*adapter, NrtHb::ATTR_NAME_SUBSYSTEM_ID,
                                                      c.subsystemId);
        // The reason comment is read back with "-" for absent, so available adapters must carry no
        // comment.
        const Core::FilterReturn result = op.pFilterImpl()->Evaluate(adapter);
        EXPECT_EQ(result.IsAvailable(), c.available);
        EXPECT_EQ(result.HasAttribute(NrtQm::ATTR_NAME_UNAVAILABLE_REASON_COMMENT)
                      ? result.GetAttribute(NrtQm::ATTR_NAME_UNAVAILABLE_REASON_COMMENT)
                      : "-",
                  c.comment);
    }
}

} // namespace

namespace {

// Loads the simulated machine before resetting the command cache, and resets the cache again
// before unloading. This keeps answers cached under one test or machine from reaching the next.
class NonRavelinDrivesOnMachine : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/nonravelin-drives.json");
        CommandCache::ResetForTesting();
    }
    void TearDown() override {
        CommandCache::ResetForTesting();
        sim::Machine::unload();
    }
    // Joins the node path and protocol lines into the adapter address that the simulated machine's
    // drives hang under.
    static std::string CsmiAdapterAddress() {
        Interface::SysMod::DeviceAddressLines lines;
        lines[Interface::SysMod::kLineNodePath] = "\\\\.\\Scsi0:";
        lines[Interface::SysMod::kLineProtocol] = "3";
        return Interface::SysMod::JoinAddress(lines);
    }
    // Lists "WWID blocks" for each child in child order, so one comparison checks both which
    // drives appeared and their sizes.
    static std::vector<std::string> ChildWwids(Core::Device& device) {
        std::vector<std::string> out;
        for (auto it = device.ChildrenBegin(); it != device.ChildrenEnd(); ++it)
            out.push_back(NrtAttr(**it, NrtPd::ATTR_NAME_WWID) + " " +
                          NrtAttr(**it, NrtPd::ATTR_NAME_TOTAL_BLOCKS));
        return out;
    }
};

// Both drives answer; the one whose parent port is an expander with a SEP
// below it is left to the enclosure, which publishes it from its address
// list: each drive appears exactly once.
TEST_F(NonRavelinDrivesOnMachine, EachDriveOnceUnderTheAdapterOrItsEnclosure) {
    const std::string address = CsmiAdapterAddress();
    Schema::HostBusAdapter adapter(address);
    // The adapter type is set before visiting, as the operation reads it from the adapter.
    Core::AttributeSubscriber::SetStringAttribute(adapter, NrtHb::ATTR_NAME_ADAPTER_TYPE,
                                                  NrtHb::ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA);
    Operations::DiscoverNonRavelinPhysicalDrive op;
    EXPECT_TRUE(op.visit(adapter).IsSuccess());
    // Only the first drive is expected under the adapter; the second, behind the expander with a
    // SEP, is skipped here.
    EXPECT_EQ(ChildWwids(adapter), std::vector<std::string>{"5000C7A100000001 2000"});

    Schema::StorageEnclosure::AddressList behind;
    {
        // Collects from the same address map the drive addresses whose parent SAS address is that
        // expander's.
        Interface::SysMod::AddressMap map(address);
        for (auto it = map.Begin(0); it != map.End(0); ++it)
            if (map.GetParentSASAddress(*it) == "500605B000000010")
                behind.push_back(*it);
    }
    ASSERT_EQ(behind.size(), 1u);
    // Enclosure number 1, named QJENC01, with the SEP's SAS address. Its drive list is taken from
    // the map rather than rediscovered.
    Schema::StorageEnclosure enclosure(1, "QJENC01", "500605B000000012");
    enclosure.SetDriveAddresses(behind);
    // Visiting the enclosure is expected to publish the second drive, with 2000 blocks, so no
    // drive appears under both parents.
    EXPECT_TRUE(op.visit(enclosure).IsSuccess());
    EXPECT_EQ(ChildWwids(enclosure), std::vector<std::string>{"5000C7A100000002 2000"});
}

// One expander with a SEP forms one enclosure at depth 1, named by the SEP's
// SAS address and listing the drives on that expander; the expander below
// it has no SEP and forms none; a SEP attached to the adapter forms none.
TEST_F(NonRavelinDrivesOnMachine, EnclosuresBehindTheAdapterByExpander) {
    // Unlike the previous test, no adapter type is set here before visiting.
    Schema::HostBusAdapter adapter(CsmiAdapterAddress());
    Operations::DiscoverStorageEnclosure op;
    EXPECT_TRUE(op.visit(adapter).IsSuccess());
    std::vector<Common::shared_ptr<Core::Device>> found(adapter.ChildrenBegin(),
                                                        adapter.ChildrenEnd());
    // Only the expander with a SEP forms an enclosure, so exactly one child is expected.
    ASSERT_EQ(found.size(), 1u);
    auto& enclosure = static_cast<Schema::StorageEnclosure&>(*found[0]);
    const Schema::StorageEnclosure::AddressList drives = enclosure.GetDriveAddresses();
    ASSERT_EQ(drives.size(), 1u);
    // The listed drive is identified by its protocol (SAS) address, not by the WWID it reports.
    EXPECT_EQ(Interface::SysMod::GetProtocolAddress(*drives.Begin()), "5000C50000000002");
    ASSERT_TRUE(enclosure.GetSEP());
    // The SEP's WWID is its SAS address, and box "1" matches the enclosure's depth behind the
    // adapter.
    EXPECT_EQ(NrtAttr(*enclosure.GetSEP(), "ATTR_NAME_WWID"), "500605B000000012");
    EXPECT_EQ(NrtAttr(*enclosure.GetSEP(), "ATTR_NAME_BOX"), "1");
    // Only the length of the product ID is checked: 16 characters, the width of the SCSI product
    // field.
    EXPECT_EQ(NrtAttr(*enclosure.GetSEP(), "ATTR_NAME_PRODUCT_ID").size(), 16u);
}

} // namespace
