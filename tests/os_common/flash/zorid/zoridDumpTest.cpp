/*
 * Checks the text dump of built images: the exact layout of its section headers and field lines,
 * and how it stops on short, inconsistent or unknown input. Every case starts from the 100 KiB
 * image that `goldenImageBytes` builds. `dumpExactly` dumps an exact-size heap copy, so that any
 * read past the given bytes shows up. Each error case expects a single error line that ends the
 * text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "zoridTestDrive.h"

using Corvane::CVZorid;
using zoridtest::MemoryImage;
using zoridtest::ZoridDrive;

namespace {

// A field line as the dump prints it.
std::string dumpLine(const char* offsets, const std::string& name, const std::string& value) {
    // Offsets column, two spaces, the name padded to 21, two spaces, then the value padded to 32.
    // For example, "dwSignature" (11 characters) gets 10 spaces. A value of 32 characters or more
    // gets no padding.
    return std::string(offsets) + "  " + name + std::string(21 - name.size(), ' ') + "  " + value +
           std::string(value.size() < 32 ? 32 - value.size() : 0, ' ') + "\n";
}

std::size_t occurrences(const std::string& text, const std::string& word) {
    std::size_t count = 0;
    // The search restarts one past each hit, so overlapping matches are each counted.
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        ++count;
    }
    return count;
}

// A heap copy of exactly the given bytes, so that the sanitizers see any
// read past them.
std::string dumpExactly(const std::vector<std::uint8_t>& bytes) {
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[bytes.size()]);
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    Corvane::ZoridDump text;
    CVZorid::dump(copy.get(), static_cast<std::uint32_t>(bytes.size()), text);
    return text.getText();
}

// The non-deferred build with a head limit of 1024, the same as the golden CRC and library-packet
// tests.
std::vector<std::uint8_t> goldenImageBytes() {
    ZoridDrive drive;
    MemoryImage firmware(zoridtest::inventedImage(100 * 1024));
    CVZorid image;
    drive.build(image, firmware, 0x0E, false, 1024);
    return std::vector<std::uint8_t>(image.getBuffer(), image.getBuffer() + image.getSize());
}

} // namespace

TEST(ZoridDump, WholeImageSections) {
    ZoridDrive drive;
    MemoryImage firmware(zoridtest::inventedImage(100 * 1024));
    CVZorid image;
    drive.build(image, firmware, 0x0E, false, 1024);
    Corvane::ZoridDump text;
    image.dump(text);
    const std::string out = text.getText();

    // The columns are the global offset, the local offset and the size, in hex. The request starts
    // at 0x05C = 92, and its component name sits at local offset 8 with size 0x20 = 32.
    EXPECT_EQ(0u, out.find("\n GlO LO Sz  DDFF_HEADER\n === == ==  ===========\n" +
                           dumpLine(" 000 00 04", "dwSignature", "436C4272")));
    EXPECT_NE(std::string::npos, out.find("\n GlO LO Sz  DDFF_REQUEST\n === == ==  ============\n" +
                                          dumpLine(" 05C 00 04", "dwFixedSize", "00000070")));
    EXPECT_NE(std::string::npos, out.find(dumpLine(" 064 08 20", "sComponentName",
                                                   "CP123456.xml                    ")));
    EXPECT_NE(std::string::npos,
              out.find(dumpLine(" 0AC 50 14", "sDeviceSerialNumber", "SN0123456789")));
    // The first data segment: its CDB bytes from the last to the first.
    EXPECT_NE(
        std::string::npos,
        out.find("\n GlO LO Sz  DDFF_SCSI_INST (2 of 9)\n === == ==  =======================\n" +
                 dumpLine(" 0F4 00 01", "bTag", "53")));
    // The second record starts at 0x0F4 = 244, and its CDB at 244 + 24 = 0x10C. Read from last to
    // first, the 10 bytes are 3B 0E, then offset 000000 and length 008000. The unused 6 bytes of
    // the 16-byte CDB area print as `bCDB+`.
    EXPECT_NE(std::string::npos, out.find(dumpLine(" 10C 18 0A", "bCDB", "00008000000000000E3B") +
                                          dumpLine(" 116 22 06", "bCDB+", "000000000000")));
    EXPECT_NE(std::string::npos, out.find("\n GlO LO Sz  DDFF_CTRL_INST (7 of 9)\n"));
    // The control record at 0x1BC = 444 has its parameters at local 0x19 = 25; they print
    // reversed, ending with 07D0 = 2000.
    EXPECT_NE(std::string::npos,
              out.find(dumpLine(" 1D5 19 0F", "bParameters", "0000000000000000000000000007D0")));
    EXPECT_EQ(1u, occurrences(out, "(9 of 9)"));
    EXPECT_EQ(std::string::npos, out.find("Missing"));
}

TEST(ZoridDump, ControllerStatusRecordPrintsStatusAndRequestOnly) {
    const std::vector<std::uint8_t> image = goldenImageBytes();
    // Bytes 48 to 203 form a status part of 44 bytes followed by the request. Offsets still print
    // as in a whole image, so the status starts at 0x030 = 48.
    const std::vector<std::uint8_t> record(image.begin() + 48, image.begin() + 204);
    const std::string out = dumpExactly(record);
    EXPECT_EQ(0u, out.find("\n GlO LO Sz  DDFF_STATUS\n === == ==  ===========\n" +
                           dumpLine(" 030 00 04", "dwFixedSize", "0000002C")));
    EXPECT_NE(std::string::npos, out.find("DDFF_REQUEST"));
    EXPECT_EQ(std::string::npos, out.find("DDFF_HEADER"));
    EXPECT_EQ(std::string::npos, out.find("_INST"));
    EXPECT_EQ(std::string::npos, out.find("Truncated"));
}

TEST(ZoridDump, ShortOrInconsistentBuffersStopWithOneLine) {
    const std::vector<std::uint8_t> image = goldenImageBytes();
    struct Row {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* line;     // the one error line expected
        std::size_t sections; // printed before the line
    };
    // A 60-byte record whose request part claims a fixed size of 4.
    std::vector<std::uint8_t> smallRequest(image.begin() + 48, image.begin() + 108);
    // Byte 44 of this record is image byte 92, the request's size field, so only the status
    // section prints before the error.
    smallRequest[44] = 4;
    // A record whose status claims to be larger than the bytes given.
    std::vector<std::uint8_t> largeStatus(image.begin() + 48, image.begin() + 204);
    // Claims 200 status bytes in a 156-byte record.
    largeStatus[0] = 200;
    // A header whose size field reads 4.
    std::vector<std::uint8_t> smallHeader(image.begin(), image.begin() + 40);
    // The header's size field is at byte 4, and this case is also shorter than a header.
    smallHeader[4] = 4;
    const Row rows[] = {
        {"signature under 48 bytes", std::vector<std::uint8_t>(image.begin(), image.begin() + 47),
         "Truncated DDFF_HEADER", 0},
        {"signature only", std::vector<std::uint8_t>(image.begin(), image.begin() + 4),
         "Truncated DDFF_HEADER", 0},
        {"header size field smaller than the header", smallHeader, "Truncated DDFF_HEADER", 0},
        {"status record under 44 bytes",
         std::vector<std::uint8_t>(image.begin() + 48, image.begin() + 80), "Truncated DDFF_STATUS",
         0},
        {"status size field beyond the bytes", largeStatus, "Truncated DDFF_STATUS", 0},
        {"request size field of 4 in 60 bytes", smallRequest, "Truncated DDFF_REQUEST", 1},
        {"image cut inside the request",
         std::vector<std::uint8_t>(image.begin(), image.begin() + 150), "Truncated DDFF_REQUEST",
         2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string out = dumpExactly(row.bytes);
        EXPECT_EQ(1u, occurrences(out, row.line)) << out;
        // The newline after the error line must be the last character, proving the dump stops
        // there.
        EXPECT_EQ(out.size() - 1, out.find('\n', out.find(row.line))) << "the line ends the text";
        EXPECT_EQ(row.sections, occurrences(out, " GlO LO Sz  "));
    }

    Corvane::ZoridDump empty;
    // A null buffer prints one notice instead of reading, whatever size is passed.
    CVZorid::dump(nullptr, 100, empty);
    EXPECT_NE(std::string::npos, empty.getText().find(" No resident buffer to dump\n"));
}

TEST(ZoridDump, InstructionCountBeyondTheRecordsStopsAtTheMissingOne) {
    std::vector<std::uint8_t> image = goldenImageBytes();
    // Keeps the head up to the first record, 204 + 40 = 244 bytes. The count at 196 is set
    // little-endian to 0x03E8 = 1000.
    image.resize(204 + 40);
    image[196] = 0xE8; // 1000 instructions claimed, one present
    image[197] = 0x03;
    const std::string out = dumpExactly(image);
    EXPECT_NE(std::string::npos, out.find("DDFF_SCSI_INST (1 of 1000)"));
    EXPECT_EQ(std::string::npos, out.find("(2 of 1000)"));
    EXPECT_EQ(1u, occurrences(out, "Missing or truncated DDFF instruction"));
    EXPECT_EQ(out.size() - 1, out.find('\n', out.find("Missing or truncated")));

    // An unknown tag ends the dump too.
    image[204] = 'X';
    const std::string unknown = dumpExactly(image);
    EXPECT_NE(std::string::npos, unknown.find("Unrecognized instruction opcode 58\n"));
    EXPECT_EQ(std::string::npos, unknown.find("_INST"));
}

TEST(ZoridDump, CdbLengthSixteenAndBeyond) {
    std::vector<std::uint8_t> image = goldenImageBytes();
    image.resize(204 + 40);
    image[196] = 1;
    for (std::size_t i = 0; i < 16; ++i) {
        // Fills the whole 16-byte CDB area with 0x10 to 0x1F; a claimed length of 16 or 200 shows
        // all of it and leaves `bCDB+` empty with size 0.
        image[204 + 24 + i] = static_cast<std::uint8_t>(0x10 + i);
    }
    for (std::uint8_t length : {16, 200}) {
        SCOPED_TRACE(length);
        image[204 + 23] = length;
        const std::string out = dumpExactly(image);
        EXPECT_NE(std::string::npos,
                  out.find(dumpLine(" 0E4 18 10", "bCDB", "1F1E1D1C1B1A19181716151413121110") +
                           dumpLine(" 0F4 28 00", "bCDB+", "")))
            << out;
    }
}
