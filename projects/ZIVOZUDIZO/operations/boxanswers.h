#pragma once

// The controller reads that the drive, tape, enclosure, cage and expander
// discoveries build on, and named readers of the answer fields they use, so
// that no discovery repeats an offset. Every reader goes through an
// AnswerView: a field outside the answer reads 0 (a text, empty), and a list
// entry past its count reads as absent.

#include <cstddef>
#include <cstdint>
#include <string>

#include "projects/COMMANDMOD/core/controllercommand.h"
#include "projects/COMMANDMOD/core/controllertraits.h"
#include "projects/COMMON/stringutils.h"
#include "projects/ZIVOZUDIZO/operations/answerview.h"
#include "projects/ZIVOZUDIZO/operations/physicaldriveidentify.h"

namespace Operations {

// BMIC 0x65, one storage box: request word = cage index × 256 + box index,
// zeroed 1537-byte record; the first send to a controller learns the answer's
// size (32 bits at 412, capped at 0xFFFF by the command layer) and every
// later one allocates it.
using SenseBusParameters = SenseControllerCommand<SenseBusParametersTrait>;
// BMIC 0x92 to one device number: request word = low byte << 24, request
// byte = high byte; 802-byte record, no sizing send.
using SenseSpecialInquiry = SensePhysicalDriveCommand<PassThroughSpecialInquiryTrait, 0>;

inline std::uint16_t BoxRequestIndex(std::uint8_t cage, std::uint8_t box) {
    return static_cast<std::uint16_t>(cage * 256 + box);
}

// The sense bus parameters record of one box.
class BusParametersAnswer {
public:
    explicit BusParametersAnswer(const AnswerView& answer) : a(answer) {}

    std::string VendorId() const { return a.Text(8, 8); }
    std::string ProductId() const { return a.Text(16, 16); }
    std::string FirmwareRevision() const { return a.Text(32, 4); }
    bool InquiryValid() const { return a.U8(36) != 0; }
    std::uint8_t BoxNumber() const { return a.U8(105); }
    // Bit 0 fan failure, bit 3 power supply degraded, bit 4 fan degraded.
    std::uint8_t StatusBits() const { return a.U8(107); }
    // Bit 0 warning, bit 1 critical.
    std::uint8_t TemperatureBits() const { return a.U8(108); }
    // Bit 0 fan, bit 1 temperature, bit 3 power-supply state valid.
    std::uint8_t ValidityBits() const { return a.U8(109); }
    bool IsExternal() const { return (a.U16(128) & 0x0001) != 0; }
    bool CablingNotRecommended() const { return (a.U16(128) & 0x6000) != 0; }
    std::string ShortPortName() const { return a.Text(214, 2); }
    std::uint8_t DriveBays() const { return a.U8(266); }
    std::uint8_t ExpanderCount() const { return a.U8(267); }
    std::string SerialNumber() const { return a.Text(268, 24); }
    std::uint8_t SepCount() const { return a.U8(324); }
    std::uint8_t PowerSupplyRedundancy() const { return a.U8(325); }
    // The i-th SEP's and expander's device numbers; false past the count.
    // With counts of at most 255 both lists end inside the 1537 bytes.
    bool SepDeviceNumber(std::size_t i, std::uint16_t& number) const {
        return ListEntry(341, SepCount(), i, number);
    }
    bool ExpanderDeviceNumber(std::size_t i, std::uint16_t& number) const {
        return ListEntry(373, ExpanderCount(), i, number);
    }
    std::uint16_t ExtendedDriveMapOffset() const { return a.U16(405); }
    std::uint16_t ExtendedNonDiskMapOffset() const { return a.U16(407); }
    std::uint32_t AnswerSize() const { return a.U32(412); }
    std::uint8_t FurtherPathMask() const { return a.U8(423); }
    std::uint8_t FailedPathMask() const { return a.U8(424); }
    std::uint8_t ActivePathIndex() const { return a.U8(425); }
    std::string PathPortName(std::size_t path) const {
        return path < 8 ? a.Text(426 + 2 * path, 2) : std::string();
    }
    std::uint8_t PathBoxNumber(std::size_t path) const { return path < 8 ? a.U8(442 + path) : 0; }
    std::string LongConnectorName(std::size_t path) const {
        return path < 8 ? a.Text(1210 + 8 * path, 8) : std::string();
    }
    // Bytes 1274 and 1275 count only when the extended data reaches them.
    bool HasMorePathMasks() const { return a.U32(482) > 1275; }
    std::uint8_t MoreActivePathMask() const { return HasMorePathMasks() ? a.U8(1274) : 0; }
    std::uint8_t MorePresentPathMask() const { return HasMorePathMasks() ? a.U8(1275) : 0; }
    // The box index holds a box when any of these is set.
    bool HoldsBox() const { return InquiryValid() || DriveBays() != 0 || ExpanderCount() != 0; }
    // The port of the path in use: its long connector name, trimmed, when
    // the controller has long names and the name is not blank; else the
    // box's two-character name. A path index above 7 names no path and so
    // no long name.
    std::string PortText(bool longNames) const {
        const std::uint8_t path = ActivePathIndex();
        if (longNames && path < 8) {
            const std::string name = Common::Trim(LongConnectorName(path));
            if (!name.empty())
                return name;
        }
        return ShortPortName();
    }

private:
    bool ListEntry(std::size_t at, std::size_t count, std::size_t i, std::uint16_t& out) const {
        if (i >= count || !a.Holds(at + 2 * i, 2))
            return false;
        out = a.U16(at + 2 * i);
        return true;
    }
    AnswerView a;
};

// The identify physical drive record of an expander: its identity, the box
// it belongs to and its paths.
class ExpanderIdentifyAnswer {
public:
    explicit ExpanderIdentifyAnswer(const AnswerView& answer) : a(answer) {}

    // The model field holds the 8-character vendor and the 16-character
    // product; the serial number follows at 52.
    std::string VendorId() const { return a.Text(PhysicalDriveIdentify::kModel, 8); }
    std::string ProductId() const { return a.Text(PhysicalDriveIdentify::kModel + 8, 16); }
    std::string FirmwareRevision() const {
        return a.Text(PhysicalDriveIdentify::kFirmwareRevision, 8);
    }
    std::string ShortPortName() const { return a.Text(PhysicalDriveIdentify::kConnectorName, 2); }
    // 0 and 255: no box.
    std::uint8_t BoxNumber() const { return a.U8(PhysicalDriveIdentify::kBox); }
    std::string Wwid() const {
        return a.Hex(PhysicalDriveIdentify::kWwid, PhysicalDriveIdentify::kWwidWidth);
    }
    // The box index of the box that holds the expander; 255 for none.
    std::uint8_t BoxIndex() const { return a.U8(1220); }
    std::uint8_t ActivePathMask() const { return a.U8(PhysicalDriveIdentify::kPathsPresent); }
    std::uint8_t PathInUse() const { return a.U8(PhysicalDriveIdentify::kActivePath); }
    std::string PathPortName(std::size_t path) const {
        return path < 8 ? a.Text(PhysicalDriveIdentify::kAlternateConnectors + 2 * path, 2)
                        : std::string();
    }
    std::uint8_t PathBoxNumber(std::size_t path) const {
        return path < 8 ? a.U8(PhysicalDriveIdentify::kAlternateBoxes + path) : 0;
    }
    std::string LongConnectorName(std::size_t path) const {
        return path < 8 ? a.Text(PhysicalDriveIdentify::kLongConnectorNames + 8 * path, 8)
                        : std::string();
    }

private:
    AnswerView a;
};

// The pass-through special inquiry record of one device.
class SpecialInquiryAnswer {
public:
    explicit SpecialInquiryAnswer(const AnswerView& answer) : a(answer) {}

    // The type the device presents in its standard inquiry data.
    std::uint8_t PresentedType() const { return a.U8(14) & 0x1F; }
    std::string VendorId() const { return a.Text(22, 8); }
    std::string ProductId() const { return a.Text(30, 16); }
    std::string Revision() const { return a.Text(46, 4); }
    // Standard inquiry bytes 44 to 46: "KV-" for a device of that mode.
    bool HasKwovSignature() const { return a.Chars(58, 3) == "KV-"; }
    // The device's own type, also while it presents another.
    std::uint8_t DeviceType() const { return a.U8(280) & 0x7F; }
    std::string SerialNumber() const { return a.Text(284, 64); }
    std::string ZelkonVendorId() const { return a.Text(554, 8); }
    std::string ZelkonProductId() const { return a.Text(562, 16); }
    std::string ZelkonRevision() const { return a.Text(578, 4); }

private:
    AnswerView a;
};

} // namespace Operations
