#pragma once

// Per-drive bitmaps and arrays cut out of controller answers. Older
// controllers keep them at fixed offsets sized for 32 or 128 drives; newer
// ones keep an extended map anywhere in the structure and store its offset in
// a fixed field. Each template instance knows one map of one structure and
// decides at construction which form applies.

#include <cstdint>

#include "projects/COMMANDMOD/core/controllertraits.h"
#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/COMMON/any.h"
#include "projects/COMMON/copyptr.h"

class DriveMap {
public:
    DriveMap();
    DriveMap(const DriveMap&) = default;
    DriveMap& operator=(const DriveMap&) = default;
    virtual ~DriveMap() = default;

    // How many drives the map can describe.
    virtual std::uint64_t Capacity();

    // Replaces the data by size zero bytes.
    void AllocateData();
    // Copies the map out of a structure of `byteSize` bytes. A map (or an
    // offset field) that does not lie wholly inside those bytes is not read:
    // the data stays zero.
    void CopyFromBuffer(const unsigned char* structure, std::uint64_t byteSize);
    // Set bits in the first size * 8 bits.
    std::uint64_t Count() const;
    // Bit n (byte n / 8, least significant bit first); a bit beyond the map
    // reads as not set.
    bool IsSet(std::uint64_t n) const;
    // Byte-wise OR and AND with the complement of `other`, over the bytes
    // both maps hold; the rest of this map stays as it is.
    void Or(const DriveMap& other);
    void AndNot(const DriveMap& other);
    // The first set bit at or after `from`; GetSize() * 8 when there is none.
    std::uint64_t FirstSetIndex(std::uint64_t from = 0) const;

    unsigned char* GetData() const { return data.Bytes(); }
    std::uint64_t GetSize() const { return size; }
    std::uint64_t GetOffset() const { return offset; }
    std::uint8_t GetOffsetFieldWidth() const { return offsetFieldWidth; }
    bool IsScalar() const { return scalar != 0; }

protected:
    Common::copy_ptr<unsigned char> data;
    std::uint64_t offset;
    std::uint64_t size;
    std::uint8_t scalar;
    std::uint8_t offsetFieldWidth;
};

// A bitmap of logical drives that operations fill themselves.
class LogicalDriveMap : public DriveMap {
public:
    LogicalDriveMap();
    explicit LogicalDriveMap(BMICDevice* controller);
};

// A bitmap of physical drives that operations fill themselves.
class PhysicalDriveMap : public DriveMap {
public:
    PhysicalDriveMap();
    explicit PhysicalDriveMap(BMICDevice* controller);
};

// Where a structure keeps its valid length and its entry counts; 0 for a
// structure without them.
template <class T> struct DriveMapStructure {
    static constexpr std::uint32_t ValidLength = 0;
    static constexpr std::uint32_t LogicalCount = 0;
    static constexpr std::uint32_t PhysicalCount = 0;
    static constexpr bool HasValidLength = false;
};
template <> struct DriveMapStructure<_SURFACE_STATUS> {
    static constexpr std::uint32_t ValidLength = 1430;
    static constexpr std::uint32_t LogicalCount = 1426;
    static constexpr std::uint32_t PhysicalCount = 0;
    static constexpr bool HasValidLength = true;
};
template <> struct DriveMapStructure<_CACHE_CONFIG_STATUS> {
    static constexpr std::uint32_t ValidLength = 24;
    static constexpr std::uint32_t LogicalCount = 20;
    static constexpr std::uint32_t PhysicalCount = 0;
    static constexpr bool HasValidLength = true;
};
template <> struct DriveMapStructure<_ERASE_STATE> {
    static constexpr std::uint32_t ValidLength = 16;
    static constexpr std::uint32_t LogicalCount = 10;
    static constexpr std::uint32_t PhysicalCount = 8;
    static constexpr bool HasValidLength = true;
};

namespace DriveMapDetail {
// Little-endian unsigned field of `width` bytes; 0 when it does not lie
// inside the buffer.
std::uint64_t ReadField(const unsigned char* bytes, std::uint64_t byteSize, std::uint64_t offset,
                        std::uint32_t width);
// Zeroes `count` bytes at `offset`, only inside the buffer.
void Zero(unsigned char* bytes, std::uint64_t byteSize, std::uint64_t offset, std::uint64_t count);
} // namespace DriveMapDetail

template <class P> class DriveMapTemplateBase;

template <class T> class DriveMapTemplateBase<Common::copy_ptr<T>> : public DriveMap {
public:
    using Buffer = Common::copy_ptr<T>;
    // Zeroes, in the structure, the forms of the map it does not use.
    virtual void Clear(Buffer& buffer) { (void)buffer; }

protected:
    static std::uint64_t ValidLength(const Buffer& buffer) {
        return DriveMapDetail::ReadField(buffer.Bytes(), buffer.Size(),
                                         DriveMapStructure<T>::ValidLength, 4);
    }
    static std::uint64_t LogicalEntries(const Buffer& buffer) {
        return DriveMapDetail::ReadField(buffer.Bytes(), buffer.Size(),
                                         DriveMapStructure<T>::LogicalCount, 2);
    }
    static std::uint64_t PhysicalEntries(const Buffer& buffer) {
        return DriveMapDetail::ReadField(buffer.Bytes(), buffer.Size(),
                                         DriveMapStructure<T>::PhysicalCount, 2);
    }
    void Form(std::uint64_t at, std::uint64_t bytes, std::uint8_t width, bool asScalar) {
        offset = at;
        size = bytes;
        offsetFieldWidth = width;
        scalar = asScalar ? 1 : 0;
    }
    void Finish(const Buffer& buffer) {
        AllocateData();
        CopyFromBuffer(buffer.Bytes(), buffer.Size());
    }
    void ZeroIn(Buffer& buffer, std::uint64_t at, std::uint64_t count) {
        DriveMapDetail::Zero(buffer.Bytes(), buffer.Size(), at, count);
    }
};

// Bit per physical drive: the 128-drive bitmap for up to 128 drives, else
// the extended bitmap through its offset field; the 32-drive form is never read.
template <class T, std::uint32_t A, std::uint32_t B, std::uint32_t C, std::uint32_t D,
          std::uint32_t E, std::uint32_t F>
class PhysicalDriveDriveMapTemplate3 : public DriveMapTemplateBase<Common::copy_ptr<T>> {
    using Base = DriveMapTemplateBase<Common::copy_ptr<T>>;

public:
    PhysicalDriveDriveMapTemplate3(BMICDevice& controller, const Common::copy_ptr<T>& buffer) {
        const std::uint64_t maximum = controller.GetMaxPhysicalDrives();
        extended = maximum > 128;
        if (extended) {
            this->Form(E, (maximum + 7) / 8, F, false);
        } else {
            this->Form(C, D, 0, false);
        }
        this->Finish(buffer);
    }
    void Clear(Common::copy_ptr<T>& buffer) override {
        this->ZeroIn(buffer, A, B);
        if (extended) {
            this->ZeroIn(buffer, C, D);
        }
    }

private:
    bool extended;
};

// Byte per physical drive, 16-bit in the extended form.
template <class T, std::uint32_t A, std::uint32_t B, std::uint32_t C, std::uint32_t D,
          std::uint32_t E, std::uint32_t F>
class PhysicalDriveByteByteWordArrayTemplate3 : public DriveMapTemplateBase<Common::copy_ptr<T>> {
public:
    PhysicalDriveByteByteWordArrayTemplate3(BMICDevice& controller,
                                            const Common::copy_ptr<T>& buffer) {
        const std::uint64_t maximum = controller.GetMaxPhysicalDrives();
        extended = maximum > 128;
        if (extended) {
            this->Form(E, maximum * 2, F, false);
        } else {
            this->Form(C, D, 0, false);
        }
        this->Finish(buffer);
    }
    std::uint64_t Capacity() override {
        return this->offsetFieldWidth != 0 ? this->size / 2 : this->size;
    }
    void Clear(Common::copy_ptr<T>& buffer) override {
        this->ZeroIn(buffer, A, B);
        if (extended) {
            this->ZeroIn(buffer, C, D);
        }
    }
    // Entry n: 16-bit in the extended form, else a byte; 0 beyond the map.
    std::uint16_t GetValue(std::uint64_t n) const {
        const unsigned char* bytes = this->GetData();
        if (bytes == nullptr) {
            return 0;
        }
        if (this->offsetFieldWidth != 0) {
            return n < this->size / 2
                       ? static_cast<std::uint16_t>(bytes[2 * n] | (bytes[2 * n + 1] << 8))
                       : 0;
        }
        return n < this->size ? bytes[n] : 0;
    }

private:
    bool extended;
};

// Byte per physical drive, only on controllers of more than 128 drives.
template <class T, std::uint32_t E, std::uint32_t F>
class PhysicalDriveByteArrayTemplate1 : public DriveMapTemplateBase<Common::copy_ptr<T>> {
public:
    PhysicalDriveByteArrayTemplate1(BMICDevice& controller, const Common::copy_ptr<T>& buffer) {
        const std::uint64_t maximum = controller.GetMaxPhysicalDrives();
        if (maximum > 128) {
            this->Form(E, maximum, F, false);
        } else {
            this->Form(0, 0, 0, false);
        }
        this->Finish(buffer);
    }
    std::uint64_t Capacity() override { return this->size; }
};

// Byte per physical drive: a fixed array for up to 128 drives, else extended.
template <class T, std::uint32_t A, std::uint32_t B, std::uint32_t E, std::uint32_t F>
class PhysicalDriveByteArrayTemplate2 : public DriveMapTemplateBase<Common::copy_ptr<T>> {
public:
    PhysicalDriveByteArrayTemplate2(BMICDevice& controller, const Common::copy_ptr<T>& buffer) {
        const std::uint64_t maximum = controller.GetMaxPhysicalDrives();
        extended = maximum > 128;
        if (extended) {
            this->Form(E, maximum, F, false);
        } else {
            this->Form(A, maximum < B ? maximum : B, 0, false);
        }
        this->Finish(buffer);
    }
    std::uint64_t Capacity() override { return this->size; }
    void Clear(Common::copy_ptr<T>& buffer) override {
        if (extended) {
            this->ZeroIn(buffer, A, B);
        } else {
            const std::uint64_t at = DriveMapDetail::ReadField(buffer.Bytes(), buffer.Size(), E, F);
            if (at != 0) {
                this->ZeroIn(buffer, at, this->size);
            }
        }
    }

private:
    bool extended;
};

// 16-bit entry per physical drive, when the valid length reaches its field.
template <class T, std::uint32_t E, std::uint32_t F>
class PhysicalDriveWordArrayTemplate1 : public DriveMapTemplateBase<Common::copy_ptr<T>> {
    using Base = DriveMapTemplateBase<Common::copy_ptr<T>>;

public:
    PhysicalDriveWordArrayTemplate1(BMICDevice& controller, const Common::copy_ptr<T>& buffer) {
        (void)controller;
        if (Base::ValidLength(buffer) > E) {
            this->Form(E, Base::PhysicalEntries(buffer) * 2, F, false);
        } else {
            this->Form(0, 0, 0, false);
        }
        this->Finish(buffer);
    }
    std::uint64_t Capacity() override { return this->size / 2; }
};

// Byte per logical drive, always through the offset field.
template <class T, std::uint32_t E, std::uint32_t F>
class LogicalDriveByteArrayTemplate1 : public DriveMapTemplateBase<Common::copy_ptr<T>> {
public:
    LogicalDriveByteArrayTemplate1(BMICDevice& controller, const Common::copy_ptr<T>& buffer) {
        this->Form(E, controller.GetMaxLogicalDrives(), F, false);
        this->Finish(buffer);
    }
    std::uint64_t Capacity() override { return this->size; }
};

// Byte per logical drive in the fixed array, 16-bit in the extended form.
template <class T, std::uint32_t A, std::uint32_t B, std::uint32_t E, std::uint32_t F>
class LogicalDriveByteWordArrayTemplate2 : public DriveMapTemplateBase<Common::copy_ptr<T>> {
    using Base = DriveMapTemplateBase<Common::copy_ptr<T>>;

public:
    LogicalDriveByteWordArrayTemplate2(BMICDevice& controller, const Common::copy_ptr<T>& buffer) {
        (void)controller;
        extended = Base::ValidLength(buffer) > E;
        if (extended) {
            this->Form(E, Base::LogicalEntries(buffer) * 2, F, false);
        } else {
            this->Form(A, B, 0, false);
        }
        this->Finish(buffer);
    }
    std::uint64_t Capacity() override {
        return this->offsetFieldWidth != 0 ? this->size / 2 : this->size;
    }
    void Clear(Common::copy_ptr<T>& buffer) override {
        if (extended) {
            this->ZeroIn(buffer, A, B);
        }
    }
    // Entry n: 16-bit in the extended form, else a byte; 0 beyond the map.
    Common::Any GetValue(std::uint64_t n) {
        const unsigned char* bytes = this->GetData();
        if (this->offsetFieldWidth != 0) {
            std::uint16_t value = 0;
            if (bytes != nullptr && n < this->size / 2) {
                value = static_cast<std::uint16_t>(bytes[2 * n] | (bytes[2 * n + 1] << 8));
            }
            return Common::Any(static_cast<unsigned short>(value));
        }
        std::uint8_t value = 0;
        if (bytes != nullptr && n < this->size) {
            value = bytes[n];
        }
        return Common::Any(static_cast<unsigned char>(value));
    }

private:
    bool extended;
};

// 32-bit entry per logical drive: extended when the valid length reaches its
// field, else the fixed array.
template <class T, std::uint32_t A, std::uint32_t B, std::uint32_t E, std::uint32_t F>
class LogicalDriveDWordArrayTemplate2 : public DriveMapTemplateBase<Common::copy_ptr<T>> {
    using Base = DriveMapTemplateBase<Common::copy_ptr<T>>;

public:
    LogicalDriveDWordArrayTemplate2(BMICDevice& controller, const Common::copy_ptr<T>& buffer) {
        (void)controller;
        extended = Base::ValidLength(buffer) > E;
        if (extended) {
            this->Form(E, Base::LogicalEntries(buffer) * 4, F, false);
        } else {
            this->Form(A, B, 0, false);
        }
        this->Finish(buffer);
    }
    std::uint64_t Capacity() override { return this->size / 4; }
    void Clear(Common::copy_ptr<T>& buffer) override {
        if (extended) {
            this->ZeroIn(buffer, A, B);
        }
    }

private:
    bool extended;
};

// 16-bit entry per logical drive, when the valid length reaches its field.
template <class T, std::uint32_t E, std::uint32_t F>
class LogicalDriveWordArrayTemplate1 : public DriveMapTemplateBase<Common::copy_ptr<T>> {
    using Base = DriveMapTemplateBase<Common::copy_ptr<T>>;

public:
    LogicalDriveWordArrayTemplate1(BMICDevice& controller, const Common::copy_ptr<T>& buffer) {
        (void)controller;
        if (Base::ValidLength(buffer) > E) {
            this->Form(E, Base::LogicalEntries(buffer) * 2, F, false);
        } else {
            this->Form(0, 0, 0, false);
        }
        this->Finish(buffer);
    }
    std::uint64_t Capacity() override { return this->size / 2; }
};

// Bit per logical drive: extended when the valid length reaches its field,
// else the 32-drive bitmap as one 32-bit value.
template <class T, std::uint32_t A, std::uint32_t B, std::uint32_t E, std::uint32_t F>
class LogicalDriveDriveMapTemplate2 : public DriveMapTemplateBase<Common::copy_ptr<T>> {
    using Base = DriveMapTemplateBase<Common::copy_ptr<T>>;

public:
    LogicalDriveDriveMapTemplate2(BMICDevice& controller, const Common::copy_ptr<T>& buffer) {
        (void)controller;
        extended = Base::ValidLength(buffer) > E;
        if (extended) {
            this->Form(E, (Base::LogicalEntries(buffer) + 7) / 8, F, false);
        } else {
            this->Form(A, 4, 0, true);
        }
        this->Finish(buffer);
    }
    void Clear(Common::copy_ptr<T>& buffer) override {
        if (extended) {
            this->ZeroIn(buffer, A, B);
        }
    }

private:
    bool extended;
};

// The maps the library reads.
using LogicalDriveConfigDataDrives =
    PhysicalDriveDriveMapTemplate3<_LOGICAL_DRIVE_CONFIG, 46, 4, 98, 16, 250, 2>;
using LogicalDriveConfigSpareDrives =
    PhysicalDriveDriveMapTemplate3<_LOGICAL_DRIVE_CONFIG, 52, 4, 114, 16, 252, 2>;
using LogicalDriveStatusFailedDrives =
    PhysicalDriveDriveMapTemplate3<_LOGICAL_DRIVE_STATUS, 1, 4, 539, 16, 1004, 2>;
using LogicalDriveStatusRebuildingDrives =
    PhysicalDriveDriveMapTemplate3<_LOGICAL_DRIVE_STATUS, 490, 4, 811, 16, 1006, 2>;
using LogicalDriveStatusExpandingDrives =
    PhysicalDriveDriveMapTemplate3<_LOGICAL_DRIVE_STATUS, 494, 4, 827, 16, 1008, 2>;
using SenseBusParametersFirstMap =
    PhysicalDriveDriveMapTemplate3<_SENSE_BUS_PARAMETERS, 37, 4, 216, 16, 405, 2>;
using SenseBusParametersSecondMap =
    PhysicalDriveDriveMapTemplate3<_SENSE_BUS_PARAMETERS, 200, 4, 232, 16, 407, 2>;
using IdentifyControllerPresentDrives =
    PhysicalDriveDriveMapTemplate3<_IDENTIFY_CONTROLLER, 18, 4, 54, 16, 162, 2>;
using IdentifyControllerNonDiskDrives =
    PhysicalDriveDriveMapTemplate3<_IDENTIFY_CONTROLLER, 22, 4, 70, 16, 164, 2>;
using IdentifyControllerExternalDrives =
    PhysicalDriveDriveMapTemplate3<_IDENTIFY_CONTROLLER, 31, 4, 86, 16, 166, 2>;
using LogicalDriveStatusDriveBytes =
    PhysicalDriveByteByteWordArrayTemplate3<_LOGICAL_DRIVE_STATUS, 499, 32, 843, 128, 1012, 2>;
using LogicalDriveStatusExtendedBytes =
    PhysicalDriveByteArrayTemplate1<_LOGICAL_DRIVE_STATUS, 1016, 2>;
using MaintenanceDriveBytes =
    PhysicalDriveByteArrayTemplate2<_MAINTENANCE_OPERATION, 8, 256, 264, 2>;
using ErasePhysicalDriveWords = PhysicalDriveWordArrayTemplate1<_ERASE_STATE, 0, 4>;
using SurfaceLogicalDriveBytes = LogicalDriveByteArrayTemplate1<_SURFACE_STATUS, 1442, 4>;
using SurfaceLogicalDriveByteWords =
    LogicalDriveByteWordArrayTemplate2<_SURFACE_STATUS, 1230, 32, 1394, 4>;
using SurfaceLogicalDriveDWords1 =
    LogicalDriveDWordArrayTemplate2<_SURFACE_STATUS, 270, 128, 1398, 4>;
using SurfaceLogicalDriveDWords2 =
    LogicalDriveDWordArrayTemplate2<_SURFACE_STATUS, 398, 128, 1402, 4>;
using SurfaceLogicalDriveDWords3 =
    LogicalDriveDWordArrayTemplate2<_SURFACE_STATUS, 590, 128, 1410, 4>;
using SurfaceLogicalDriveDWords4 =
    LogicalDriveDWordArrayTemplate2<_SURFACE_STATUS, 1458, 4, 1458, 4>;
using SurfaceLogicalDriveDWords5 =
    LogicalDriveDWordArrayTemplate2<_SURFACE_STATUS, 1458, 4, 1462, 4>;
using EraseLogicalDriveWords = LogicalDriveWordArrayTemplate1<_ERASE_STATE, 4, 4>;
using CacheConfigLogicalDrives = LogicalDriveDriveMapTemplate2<_CACHE_CONFIG_STATUS, 0, 4, 9, 2>;
