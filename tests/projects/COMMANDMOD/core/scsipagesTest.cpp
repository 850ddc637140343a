/*
 * Tests the SCSI page parsers by handing a FakeScsi device hand-built response bytes and checking
 * what each command object makes of them. One group covers device identification page 0x83: the
 * descriptor list, and the volume identifier drawn from it. The other covers the two enclosure
 * subcomponent version layouts. Descriptor and Page83 build the identification page, Layout1
 * builds the older version page, and Configuration with ElementPage build the pages the newer
 * layout needs. VolumeIdentification issues its own INQUIRY, so it reads the same device.answer
 * that VPDPage83 parsed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "projects/COMMANDMOD/core/scsicmds.h"
#include "tests/projects/COMMANDMOD/core/CommandFakes.h"

namespace {

using namespace CommandFakes;
using Bytes = std::vector<std::uint8_t>;

// Builds a 4-byte descriptor header (byte 0 as given, byte 1 the type byte, byte 2 zero, byte 3
// the identifier length) and appends the identifier. Example: byte0 0x61 and type 0x93 give
// protocol 6 and code set 1 from the nibbles of 0x61, and PIV 1, association 1 and type 3 from the
// bits of 0x93, as the first test expects.
Bytes Descriptor(std::uint8_t type, const Bytes& id, std::uint8_t byte0 = 0x01) {
    Bytes d = {byte0, type, 0, static_cast<std::uint8_t>(id.size())};
    d.insert(d.end(), id.begin(), id.end());
    return d;
}

// Page code 0x83 sits in byte 1; only byte 3 of the length is filled, so pages longer than 255
// bytes need Page83Claiming.
Bytes Page83(const std::vector<Bytes>& descriptors) {
    Bytes page = {0x00, 0x83, 0x00, 0x00};
    for (const Bytes& d : descriptors) {
        page.insert(page.end(), d.begin(), d.end());
    }
    // The length counts the bytes after the 4-byte header; the cast keeps only its low byte.
    page[3] = static_cast<std::uint8_t>(page.size() - 4);
    return page;
}

// A 16-byte designator whose top nibble is 6; volume identification is expected to pick only this
// form.
const Bytes kNaa6 = {0x60, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                     0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};

TEST(DeviceIdentificationPage, DescriptorsAndVolumeIdentifiers) {
    FakeScsi device;
    // One NAA 6 designator of type 3 followed by a 4-byte type-0 identifier.
    device.answer = Page83({Descriptor(0x93, kNaa6, 0x61), Descriptor(0x00, {0x5A, 0xC3, 1, 2})});
    VPDPage83 page;
    ASSERT_TRUE(page.Execute(device));
    std::vector<IdentificationDescriptor> list(page.Begin(), page.End());
    ASSERT_EQ(2u, list.size());
    EXPECT_EQ(1, list[0].codeSet);
    EXPECT_EQ(6, list[0].protocolIdentifier);
    EXPECT_EQ(3, list[0].identifierType);
    EXPECT_EQ(1, list[0].association);
    EXPECT_EQ(1, list[0].piv);
    EXPECT_EQ(16, list[0].identifierLength);
    // identifierText is the identifier in uppercase hex, two characters per byte.
    EXPECT_EQ("600102030405060708090A0B0C0D0E0F", list[0].identifierText);
    EXPECT_EQ("5AC30102", list[1].identifierText);

    // The record starts zeroed, so the check at the end shows the 4 vendor bytes are zero-padded
    // to 8.
    VolumeIdentifierRecord record{};
    VolumeIdentification volume(&record);
    EXPECT_TRUE(volume.Execute(device));
    EXPECT_EQ(0, std::memcmp(record.naa, kNaa6.data(), 16));
    EXPECT_EQ(0, std::memcmp(record.vendor, "\x5A\xC3\x01\x02\0\0\0\0", 8));
}

TEST(DeviceIdentificationPage, PagesWithoutUsableDescriptors) {
    // The same bytes with top nibble 5: still listed as a descriptor, but not taken as the volume
    // identifier.
    Bytes naa5 = kNaa6;
    naa5[0] = 0x50;
    Bytes otherPage = Page83({Descriptor(0x03, kNaa6)});
    // A different page code: Execute still succeeds but yields no descriptors.
    otherPage[1] = 0x80;
    // The second descriptor would end past the 157 bytes an INQUIRY returns.
    Bytes truncated = Page83({Descriptor(0x00, Bytes(144, 0x11)), Descriptor(0x03, kNaa6)});
    // Claims 255 bytes, so the stop comes from the transfer bound rather than the length field.
    truncated[3] = 0xFF;
    const struct {
        const char* name;
        Bytes answer;
        std::size_t descriptors;
        bool volume;
    } cases[] = {
        {"NAA 5 only", Page83({Descriptor(0x03, naa5)}), 1, false},
        {"not page 0x83", otherPage, 0, false},
        {"page too short", Page83({Descriptor(0x00, {1})}), 0, false},
        {"last descriptor cut short", truncated, 1, false},
    };
    // Execute returns true in every case; a bad page shows only in the descriptor count and the
    // volume result.
    for (const auto& c : cases) {
        FakeScsi device;
        device.answer = c.answer;
        VPDPage83 page;
        EXPECT_TRUE(page.Execute(device)) << c.name;
        EXPECT_EQ(c.descriptors,
                  std::vector<IdentificationDescriptor>(page.Begin(), page.End()).size())
            << c.name;
        VolumeIdentifierRecord record{};
        VolumeIdentification volume(&record);
        EXPECT_EQ(c.volume, volume.Execute(device)) << c.name;
    }
    // A failed INQUIRY keeps what the record held.
    FakeScsi failing;
    failing.script = {CheckCondition(5, 0x24)};
    VolumeIdentifierRecord kept{};
    // A sentinel byte that shows the record was left untouched.
    kept.naa[3] = 9;
    VolumeIdentification volume(&kept);
    EXPECT_FALSE(volume.Execute(failing));
    EXPECT_EQ(9, kept.naa[3]);
}

// The page length is bytes 2-3. `claimed` replaces it; the answer carries
// the descriptors as given.
Bytes Page83Claiming(std::uint16_t claimed, const std::vector<Bytes>& descriptors) {
    // The 16-bit length is stored high byte first in bytes 2 and 3.
    Bytes page = Page83(descriptors);
    page[2] = static_cast<std::uint8_t>(claimed >> 8);
    page[3] = static_cast<std::uint8_t>(claimed);
    return page;
}

// Worked sizes: a 4-byte header on each of the 8-, 16- and 8-byte identifiers gives 12 + 20 + 12 =
// 44 bytes of descriptors.
TEST(DeviceIdentificationPage, PageLengthIsSixteenBitsAndBoundedByWhatArrived) {
    const Bytes naa5 = {0x50, 0, 0xC7, 0xA1, 0, 0, 0, 1};
    const Bytes eui = {0xAB, 0xCD, 0, 0, 0, 0, 0, 2};
    // Designators of 12, 20 and 12 bytes: 44 bytes of page.
    std::vector<Bytes> three = {Descriptor(0x03, naa5), Descriptor(0x03, kNaa6),
                                Descriptor(0x02, eui)};
    // The same three, then a SCSI name string that makes the page `total`
    // bytes long; it lies past the 157 bytes the INQUIRY asks for.
    auto withName = [&](std::uint16_t total) {
        std::vector<Bytes> list = three;
        // The name identifier is total - 48 bytes; with its own 4-byte header and the page header
        // the answer is total + 4 bytes long, matching the claimed length. For 0x0104 that is 212
        // name bytes.
        list.push_back(Descriptor(0x08, Bytes(total - 44 - 4, 'n'), 0x03));
        return Page83Claiming(total, list);
    };
    const struct {
        const char* name;
        Bytes answer;
        bool reportsReceived;
        std::size_t descriptors;
        bool volume; // the NAA 6 designator was found
    } cases[] = {
        {"length below 256", Page83Claiming(44, three), false, 3, true},
        {"0x0104 bytes: the high byte counts", withName(0x0104), false, 3, true},
        {"0x0110 bytes: all three whole designators", withName(0x0110), false, 3, true},
        {"claims more than the device returned: only whole designators",
         [&] {
             Bytes page = Page83Claiming(0x0060, three);
             // The first designator arrives whole and the second (the NAA 6 one) is cut after 10
             // of its 20 bytes, so one descriptor is listed and no volume identifier is found.
             page.resize(4 + 12 + 10); // the second designator is cut
             return page;
         }(),
         true, 1, false},
        {"a short transfer that ends on a designator boundary",
         [&] {
             Bytes page = Page83Claiming(0x0060, three);
             // The transfer ends right after the second designator, so the NAA 6 designator is
             // whole and is found.
             page.resize(4 + 12 + 20);
             return page;
         }(),
         true, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeScsi device;
        device.answer = c.answer;
        // Only the cut-short cases set reportsReceived on the fake; the parser must then stop at
        // what arrived and not at the claimed 0x60.
        device.reportsReceived = c.reportsReceived;
        VPDPage83 page;
        ASSERT_TRUE(page.Execute(device));
        const std::vector<IdentificationDescriptor> list(page.Begin(), page.End());
        EXPECT_EQ(c.descriptors, list.size());
        for (const auto& d : list) {
            EXPECT_NE(0u, d.identifierLength); // never an empty designator from padding
        }
        VolumeIdentifierRecord record{};
        VolumeIdentification volume(&record);
        EXPECT_EQ(c.volume, volume.Execute(device));
    }
}

// ---- enclosure versions -------------------------------------------------------------

Bytes Layout1(const std::vector<std::pair<std::uint8_t, std::string>>& entries) {
    // A 164-byte page with 8-byte entries from offset 4, which leaves room for 20 entries. Byte 0
    // of an entry is the 0x10 mark, byte 2 the element type, and bytes 4-7 a 4-character version.
    Bytes page(164, 0);
    for (std::size_t k = 0; k < entries.size(); ++k) {
        std::uint8_t* e = page.data() + 4 + 8 * k;
        e[0] = 0x10;
        e[2] = entries[k].first;
        std::memcpy(e + 4, entries[k].second.data(), 4);
    }
    return page;
}

TEST(EnclosureVersions, OlderLayoutListsVersionsPerElementType) {
    FakeScsi device;
    // Texts of one type are numbered in order of appearance and joined with ", ". An all-space
    // text gives an empty result, and "A1.0" is expected back as "1.0".
    device.answer = Layout1({{3, "1.02"}, {3, "1.02"}, {0, "A1.0"}, {1, "    "}, {7, "9.99"}});
    std::uint8_t page[164];
    ReadEnclosureSubcomponentVersions versions(page);
    ASSERT_TRUE(versions.Execute(device));
    ASSERT_TRUE(versions.ParseVersions());
    EXPECT_EQ("(1) 1.02, (2) 1.02", versions.GetVersionText(3));
    EXPECT_EQ("(1) 1.0", versions.GetVersionText(0));
    EXPECT_EQ("", versions.GetVersionText(1));
    EXPECT_EQ("", versions.GetVersionText(7)); // no eighth text

    // An entry without the 0x10 mark ends the list.
    Bytes stop = Layout1({{2, "1.00"}, {2, "2.00"}});
    // Byte 12 is the mark of the second entry.
    stop[4 + 8] = 0x11;
    device.answer = stop;
    ReadEnclosureSubcomponentVersions first(page);
    ASSERT_TRUE(first.Execute(device));
    first.ParseVersions();
    EXPECT_EQ("(1) 1.00", first.GetVersionText(2));
}

// A configuration page whose type headers give the element counts, with an
// enclosure descriptor of m bytes.
Bytes Configuration(const std::vector<std::uint8_t>& counts, std::uint8_t m = 36) {
    // A 1032-byte page with code 0x01, the enclosure descriptor length m in byte 11 and the
    // revision at bytes 44-47, which is expected back as "2.5". Type headers of 4 bytes start at
    // 12 + m, so with m = 36 the count of type j is at byte 49 + 4j.
    Bytes page(1032, 0);
    page[0] = 0x01;
    page[11] = m;
    std::memcpy(page.data() + 44, "R2.5", 4);
    for (std::size_t j = 0; j < counts.size(); ++j) {
        page[12 + m + 4 * j + 1] = counts[j];
    }
    return page;
}

struct Group {
    std::string overall;               // its text (empty: none)
    std::vector<std::string> elements; // each element's text
};

// Page code 0x07, descriptors from byte 8. Each group writes an overall descriptor and then one
// per element, each a 4-byte header with the text length in byte 3 followed by the text. An empty
// group still takes 4 bytes.
Bytes ElementPage(const std::vector<Group>& groups) {
    Bytes page(1032, 0);
    page[0] = 0x07;
    std::size_t p = 8;
    for (const Group& g : groups) {
        page[p + 3] = static_cast<std::uint8_t>(g.overall.size());
        std::memcpy(page.data() + p + 4, g.overall.data(), g.overall.size());
        p += 4 + g.overall.size();
        for (const std::string& e : g.elements) {
            page[p + 3] = static_cast<std::uint8_t>(e.size());
            std::memcpy(page.data() + p + 4, e.data(), e.size());
            p += 4 + e.size();
        }
    }
    return page;
}

TEST(EnclosureVersions, NewerLayoutWalksTheElementDescriptors) {
    // Types 0 to 6: no version offset for 0-2; 3 has an overall text; 4 has
    // per-element versions; 5 has no texts; 6 is empty and takes type 12's.
    std::vector<Group> groups(22);
    // The counts must match the groups, because the walk steps through descriptors by the
    // configuration's element counts.
    std::vector<std::uint8_t> counts(22, 0);
    groups[0] = {"", {"x1.0", "x2.0"}};
    counts[0] = 2;
    groups[3] = {"3.10", {"9.99", "9.98", "9.97"}};
    counts[3] = 3;
    groups[4] = {"", {"4.01", "    ", "4.03"}};
    counts[4] = 3;
    groups[5] = {"", {"", ""}};
    counts[5] = 2;
    groups[12] = {"", {"12.1"}};
    counts[12] = 1;
    groups[19] = {"", {"19.0"}};
    counts[19] = 1;
    FakeScsi device;
    const Bytes configuration = Configuration(counts);
    device.answer = configuration;
    Bytes configBuffer(1032);
    ReadEnclosureConfigurationDiagnosticPage config(configBuffer.data());
    ASSERT_TRUE(config.Execute(device));
    EXPECT_EQ("2.5", config.GetProductRevision());

    device.answer = ElementPage(groups);
    Bytes page(1032);
    ReadEnclosureSubcomponentVersions2 versions(page.data());
    ASSERT_TRUE(versions.Execute(device));
    // ParseVersions reads counts and m from the configuration buffer filled above.
    ASSERT_TRUE(versions.ParseVersions(configBuffer.data()));
    EXPECT_EQ("", versions.GetVersionText(0));
    EXPECT_EQ("(1) 3.10", versions.GetVersionText(3));
    // The blank second text is dropped and numbering stays consecutive.
    EXPECT_EQ("(1) 4.01, (2) 4.03", versions.GetVersionText(4));
    EXPECT_EQ("", versions.GetVersionText(5));
    EXPECT_EQ("(1) 12.1", versions.GetVersionText(12));
    EXPECT_EQ("(1) 12.1", versions.GetVersionText(6));
    EXPECT_EQ("(1) 19.0", versions.GetVersionText(19));
}

TEST(EnclosureVersions, NewerLayoutReadsOnlyInsideThePage) {
    // Type 3 claims 255 elements of 200 bytes: the walk runs off the page.
    std::vector<std::uint8_t> counts(22, 0);
    // Types 0-2 have no elements, so type 3's overall descriptor is at byte 20 and its single
    // 200-byte element at 24; the other 254 claimed elements would lie past byte 1032.
    counts[3] = 255;
    counts[4] = 1;
    Bytes configuration = Configuration(counts);
    Bytes page = ElementPage({{}, {}, {}, {"", {std::string(200, '7')}}});
    ReadEnclosureSubcomponentVersions2 versions(page.data());
    // The page buffer is filled directly, so no Execute is needed before parsing.
    ASSERT_TRUE(versions.ParseVersions(configuration.data()));
    // Only the first four characters of the 200-byte text are reported.
    EXPECT_EQ("(1) 7777", versions.GetVersionText(3));
    EXPECT_EQ("", versions.GetVersionText(4));
}

} // namespace
