/*
 * Checks how the drive maps size themselves from a controller's drive maxima, and how they choose
 * between the fixed and extended forms of a bitmap or array inside a zeroed command answer. Each
 * test builds the answer with Zeroed and Put, hands it with a Controller fake to a map class, then
 * reads GetSize, Capacity, Count, GetData or GetValue. In answers that carry a valid length, a
 * form behind an offset field is taken once that length exceeds the field's offset: 1395 against
 * 1394, 10 against 9, 5 against 4. A map reaching past the end of the answer reads as zero.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "projects/COMMANDMOD/core/drivemap.h"

namespace {

// Fake controller that reports the given drive maxima and nothing else. Send always fails and
// transfer sizes read as zero, so only the map sizing uses it.
class Controller : public BMICDevice {
public:
    Controller(std::uint16_t logical, std::uint16_t physical)
        : logical(logical), physical(physical) {}
    std::uint16_t GetMaxLogicalDrives() override { return logical; }
    std::uint16_t GetMaxPhysicalDrives() override { return physical; }
    bool Send(BmicCommand&) override { return false; }
    std::uint32_t GetTransferSize(const std::uint8_t&) override { return 0; }
    void SetTransferSize(const std::uint8_t&, const std::uint32_t&) override {}

private:
    std::uint16_t logical, physical;
};

// Returns a buffer of the answer type with every byte zero, so any field a test does not Put reads
// as zero.
template <class T> Common::copy_ptr<T> Zeroed() {
    return Common::copy_ptr<T>::MakeZeroed();
}

// Writes the low width bytes of v at byte offset at, least significant first. Put(b, 162, 600, 2)
// stores 0x58 at 162 and 0x02 at 163. There is no bounds check, so callers must keep at + width
// inside the buffer.
template <class T> void Put(Common::copy_ptr<T>& b, std::size_t at, std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) {
        b.Bytes()[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

TEST(DriveMaps, PlainMapsSizeByTheControllersMaximum) {
    // Sizes are bytes of bitmap at one bit per drive, rounded up: 33 logical drives need 5 bytes
    // and 129 physical drives need 17. A maximum of 0 falls back to 4 and 16 bytes, the same sizes
    // a null controller gives.
    const struct {
        std::uint16_t logical, physical;
        std::uint64_t logicalSize, physicalSize;
    } cases[] = {{32, 128, 4, 16}, {33, 129, 5, 17}, {0, 0, 4, 16}, {1024, 1024, 128, 128}};
    for (const auto& c : cases) {
        Controller controller(c.logical, c.physical);
        LogicalDriveMap logical(&controller);
        PhysicalDriveMap physical(&controller);
        EXPECT_EQ(c.logicalSize, logical.GetSize()) << c.logical;
        EXPECT_EQ(c.physicalSize, physical.GetSize()) << c.physical;
        // Capacity counts bits, eight per byte, while Count counts set bits, and a fresh map has
        // none.
        EXPECT_EQ(c.physicalSize * 8, physical.Capacity());
        EXPECT_EQ(0u, physical.Count());
    }
    EXPECT_EQ(4u, LogicalDriveMap(nullptr).GetSize());
    EXPECT_EQ(16u, PhysicalDriveMap(nullptr).GetSize());
}

TEST(DriveMaps, PresentDrivesSwitchToTheExtendedFormAbove128) {
    auto identify = Zeroed<_IDENTIFY_CONTROLLER>();
    identify->bytes[54] = 0x05; // 128-drive form: drives 0 and 2
    identify->bytes[18] = 0xFF; // 32-drive form, never read
    Put(identify, 162, 600, 2); // extended form at 600
    identify->bytes[600] = 0x01;
    identify->bytes[616] = 0x80; // drive 128

    // With 128 physical drives the 16-byte fixed form at byte 54 is read: 0x05 sets drives 0 and
    // 2, so Count is 2 and Capacity is 128.
    Controller small(64, 128);
    IdentifyControllerPresentDrives fixed(small, identify);
    EXPECT_EQ(16u, fixed.GetSize());
    EXPECT_EQ(2u, fixed.Count());
    EXPECT_EQ(128u, fixed.Capacity());

    // With 129 drives the 17-byte map at the offset in bytes 162-163 is read instead. Drive 128 is
    // bit 7 of its byte 16, which is 616 - 600.
    Controller large(64, 129);
    IdentifyControllerPresentDrives extended(large, identify);
    EXPECT_EQ(17u, extended.GetSize());
    EXPECT_EQ(2u, extended.Count());
    EXPECT_EQ(0x80, extended.GetData()[16]);
}

// An offset field or a map that reaches past the answer is not read.
TEST(DriveMaps, MapsOutsideTheAnswerStayZero) {
    auto identify = Zeroed<_IDENTIFY_CONTROLLER>();
    std::memset(identify->bytes + 900, 0xFF, 124);
    Controller large(64, 256); // 32 bytes of map
    // With 32 map bytes, 1020 and 1000 end at 1052 and 1032, past the 1024 bytes the answer holds,
    // and 0xFFFF starts past it. Each leaves the map zeroed even though the bytes there are 0xFF.
    const std::uint16_t offsets[] = {1020, 1000, 0xFFFF};
    for (std::uint16_t offset : offsets) {
        Put(identify, 162, offset, 2);
        IdentifyControllerPresentDrives map(large, identify);
        EXPECT_EQ(32u, map.GetSize()) << offset;
        EXPECT_EQ(0u, map.Count()) << offset;
    }
    Put(identify, 162, 992, 2); // exactly fits
    // 992 + 32 = 1024, so all 32 bytes of 0xFF are copied and all 256 drives count.
    EXPECT_EQ(256u, IdentifyControllerPresentDrives(large, identify).Count());
}

TEST(DriveMaps, ValidLengthDecidesTheLogicalDriveForms) {
    const struct {
        std::uint32_t validLength;
        std::uint64_t byteWordCapacity;
        std::uint64_t firstDWordValue;
        std::uint64_t secondDWordValue;
    } cases[] = {
        // valid length, byte-or-word capacity (the 32 fixed bytes up to 1394),
        // one-entry map at 1458 (E 1458), (E 1462)
        {1394, 32, 0x11223344, 0x11223344}, {1395, 3, 0x11223344, 0x11223344},
        {1458, 3, 0x11223344, 0x11223344},  {1459, 3, 0, 0x11223344},
        {1463, 3, 0, 0x0000BEEF},
    };
    for (const auto& c : cases) {
        // Offset 1430 holds the valid length, 1426 the logical drive count and 1394 the offset of
        // the word form. Bytes 1458 and 1462 serve the two dword maps.
        auto surface = Zeroed<_SURFACE_STATUS>();
        Put(surface, 1430, c.validLength, 4);
        Put(surface, 1426, 3, 2); // three logical drives
        Put(surface, 1394, 2000, 4);
        Put(surface, 2000, 0x0102, 2);
        Put(surface, 2002, 0x0304, 2);
        Put(surface, 2004, 0x0506, 2);
        Put(surface, 1230, 0x0807, 2); // the fixed bytes of drives 0 and 1
        // 1458 holds both the one-entry map and an offset field; read as an
        // offset, 0x11223344 lies outside the answer, so that map stays zero.
        Put(surface, 1458, 0x11223344, 4);
        Put(surface, 1462, 3000, 4);
        Put(surface, 3000, 0x0000BEEF, 4);
        Put(surface, 3004, 0x1, 4);
        Put(surface, 3008, 0x2, 4);
        Controller controller(3, 8);

        // At a valid length of 1394 the offset field at 1394 lies outside it, so the 32 fixed
        // bytes from 1230 are read as byte values. From 1395 the word array at 2000 is read, sized
        // by the three drives at 1426.
        SurfaceLogicalDriveByteWords byteWords(controller, surface);
        EXPECT_EQ(c.byteWordCapacity, byteWords.Capacity()) << c.validLength;
        if (c.validLength <= 1394) {
            const Common::Any inside = byteWords.GetValue(1);
            // Index 32 is one past the 32 bytes, so it reads as zero rather than failing.
            const Common::Any beyond = byteWords.GetValue(32);
            ASSERT_NE(nullptr, inside.Get<unsigned char>());
            ASSERT_NE(nullptr, beyond.Get<unsigned char>());
            EXPECT_EQ(0x08u, *inside.Get<unsigned char>());
            EXPECT_EQ(0u, *beyond.Get<unsigned char>());
        } else {
            const Common::Any inside = byteWords.GetValue(1);
            // Index 3 is past the three words, so it also reads as zero.
            const Common::Any beyond = byteWords.GetValue(3);
            ASSERT_NE(nullptr, inside.Get<unsigned short>());
            ASSERT_NE(nullptr, beyond.Get<unsigned short>());
            EXPECT_EQ(0x0304u, *inside.Get<unsigned short>()) << c.validLength;
            EXPECT_EQ(0u, *beyond.Get<unsigned short>()) << c.validLength;
        }

        // The second dword map still reads 1458 as a one-entry map until the valid length reaches
        // past 1462. From then it follows the offset 3000 and sees 0xBEEF.
        SurfaceLogicalDriveDWords5 second(controller, surface);
        std::uint32_t value = 0;
        std::memcpy(&value, second.GetData(), 4);
        EXPECT_EQ(c.secondDWordValue, value) << c.validLength;
        // The first dword map reads 1458 as its one-entry map up to a valid length of 1458, and as
        // an offset from 1459.
        SurfaceLogicalDriveDWords4 first(controller, surface);
        std::memcpy(&value, first.GetData(), 4);
        EXPECT_EQ(c.firstDWordValue, value) << c.validLength;
    }
}

TEST(DriveMaps, CacheBitmapIsAScalarUntilExtended) {
    auto cache = Zeroed<_CACHE_CONFIG_STATUS>();
    // The scalar form is the 32-bit value at 0: bits 0 and 31 give a Count of 2 in 4 bytes.
    Put(cache, 0, 0x80000001u, 4);
    // Bytes 20-21 hold the drive count, 40, which sizes the extended map at 40 / 8 = 5 bytes.
    Put(cache, 20, 40, 2);
    Put(cache, 24, 9, 4); // not above the offset field at 9
    Controller controller(40, 8);
    CacheConfigLogicalDrives fixed(controller, cache);
    EXPECT_EQ(4u, fixed.GetSize());
    EXPECT_TRUE(fixed.IsScalar());
    EXPECT_EQ(2u, fixed.Count());

    // A valid length of 10 passes the offset field at 9, so the map at 100 is used. Its last byte,
    // 104, holds drives 32 to 39, and the scalar at 0 is no longer counted.
    Put(cache, 24, 10, 4);
    Put(cache, 9, 100, 2);
    cache->bytes[104] = 0xFF;
    CacheConfigLogicalDrives extended(controller, cache);
    EXPECT_EQ(5u, extended.GetSize());
    EXPECT_EQ(8u, extended.Count());
}

TEST(DriveMaps, EraseArraysNeedTheirValidLength) {
    // Bytes 8 and 10 give the drive counts, bytes 0 and 4 the offsets of the physical and logical
    // word arrays, and byte 16 the valid length.
    auto erase = Zeroed<_ERASE_STATE>();
    Put(erase, 8, 4, 2);  // physical drives
    Put(erase, 10, 2, 2); // logical drives
    Put(erase, 0, 100, 4);
    Put(erase, 4, 200, 4);
    Put(erase, 100, 0x0201, 2);
    Put(erase, 200, 0x0403, 2);
    Controller controller(2, 4);
    // A valid length of 4 covers only the physical offset field at bytes 0-3, while 5 reaches the
    // logical one at 4. Capacity counts words, one per drive, and is 0 for a form not yet covered.
    const struct {
        std::uint32_t validLength;
        std::uint64_t physical, logical;
    } cases[] = {{0, 0, 0}, {4, 4, 0}, {5, 4, 2}};
    for (const auto& c : cases) {
        Put(erase, 16, c.validLength, 4);
        ErasePhysicalDriveWords physical(controller, erase);
        EraseLogicalDriveWords logical(controller, erase);
        EXPECT_EQ(c.physical, physical.Capacity()) << c.validLength;
        EXPECT_EQ(c.logical, logical.Capacity()) << c.validLength;
        // The first byte of each array is the low byte of its first little-endian word, 0x0201 and
        // 0x0403.
        if (c.physical != 0) {
            EXPECT_EQ(0x01, physical.GetData()[0]);
        }
        if (c.logical != 0) {
            EXPECT_EQ(0x03, logical.GetData()[0]);
        }
    }
}

TEST(DriveMaps, ClearZeroesTheUnusedFormsInsideTheBuffer) {
    auto maintenance = Zeroed<_MAINTENANCE_OPERATION>();
    std::memset(maintenance->bytes, 0xEE, 512);
    Put(maintenance, 264, 500, 2); // offset field near the end
    // Eight logical and 16 physical drives keep the fixed form, so Clear zeroes the extended form
    // at 500 instead. That form would run past byte 511, so only bytes 500 to 511 are cleared, and
    // the fixed form keeps its 0xEE.
    Controller small(8, 16);
    MaintenanceDriveBytes fixed(small, maintenance);
    EXPECT_EQ(16u, fixed.Capacity());
    fixed.Clear(maintenance);
    for (int i = 500; i < 512; ++i) {
        EXPECT_EQ(0, maintenance->bytes[i]) << i; // the size runs past the end: cut
    }
    EXPECT_EQ(0xEE, maintenance->bytes[8]);

    std::memset(maintenance->bytes, 0xEE, 512);
    Put(maintenance, 264, 300, 2);
    // With 200 physical drives the extended form at 300 is used, so Clear zeroes the fixed form,
    // checked at bytes 8 and 263. It leaves the offset field alone: byte 264 keeps 0x2C, the low
    // byte of 300.
    Controller large(8, 200);
    MaintenanceDriveBytes extended(large, maintenance);
    EXPECT_EQ(200u, extended.Capacity());
    extended.Clear(maintenance);
    EXPECT_EQ(0, maintenance->bytes[8]);
    EXPECT_EQ(0, maintenance->bytes[263]);
    EXPECT_EQ(0x2C, maintenance->bytes[264]);
}

TEST(DriveMaps, EmptyMapsCopyAndCountNothing) {
    // With every byte zero the extended form is not taken, so the map has no bytes and GetData
    // gives null.
    auto status = Zeroed<_LOGICAL_DRIVE_STATUS>();
    Controller controller(8, 128);
    LogicalDriveStatusExtendedBytes map(controller, status);
    EXPECT_EQ(0u, map.GetSize());
    EXPECT_EQ(0u, map.Capacity());
    EXPECT_EQ(0u, map.Count());
    EXPECT_EQ(nullptr, map.GetData());
}

} // namespace
