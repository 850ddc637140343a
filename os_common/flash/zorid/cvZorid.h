#pragma once

// The drive instruction image: one self-describing byte image that an array
// controller replays against a drive behind it. A header guarded by CRC-32
// checks, a status part, a request part naming the component and the drive,
// 40-byte instruction records and the firmware data. CVZorid owns one image
// and its instructions, builds the instruction script for a drive and prints
// any image (or a controller's status record) as text. The byte layout is the
// storage library's packet layout (ZoridPacket).

#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "os_common/exception_handling/printInterface.h"
#include "os_common/exception_handling/runtimeExceptionBase.h"
#include "os_common/hal/flashDevice.h"

class ImageInterface;

namespace Corvane {

class ComponentXmlHandler;

// No installer road: tests and a fuzz target (docs/roads.md#which-write-buffer-builder-runs-when).
class CVZorid {
public:
    CP_DECLARE_EXCEPTION(ZoridOverflowException, RuntimeExceptionBase,
                         "Failed attempt to write past Zorid command data");
    CP_DECLARE_EXCEPTION(FailedAllocMemoryException, RuntimeExceptionBase,
                         "Memory allocation failed");
    CP_DECLARE_EXCEPTION(InvalidNullPointerException, RuntimeExceptionBase,
                         "Tried to handle a null pointer");
    CP_DECLARE_EXCEPTION(InvalidStringLengthException, RuntimeExceptionBase,
                         "Received a string with an invalid length");
    CP_DECLARE_EXCEPTION(EmptyStringException, RuntimeExceptionBase, "Received an empty string");

    // One instruction of the image; it produces its 40-byte record lazily.
    class InstructionInterface {
    public:
        CP_DECLARE_EXCEPTION(FailedAllocMemoryException, RuntimeExceptionBase,
                             "Memory allocation failed");

        virtual ~InstructionInterface() = default;
        // The serialised record; null when the instruction is empty.
        virtual const std::uint8_t* getRecord() = 0;
        // 40 when the instruction is set, 0 when empty.
        virtual std::uint32_t getRecordSize() const = 0;
        // Zeroes every field after the tag.
        virtual void clear() = 0;
    };
    class ScsiInstruction;
    class CtrlInstruction;
    class WriteBufferInstruction;
    class StartStopUnitInstruction;
    class TestUnitReadyInstruction;
    class RequestSenseInstruction;
    class CtrlSleepInstruction;
    class CtrlBusDeviceResetInstruction;

    // Fills the tm with the local time; false when it cannot be read.
    using LocalClock = std::function<bool(std::tm&)>;

    // Sizes of the head: header, status and request parts.
    static constexpr std::int32_t kHeadSize = 204;
    // The largest head (with its instruction records) a controller takes:
    // the small one for controllers that report no room for more.
    static constexpr std::int32_t kSmallHeadLimit = 1024;
    static constexpr std::int32_t kLargeHeadLimit = 4096;
    static constexpr std::uint32_t kScriptSegmentSize = 0x8000;

    CVZorid();
    virtual ~CVZorid();
    CVZorid(const CVZorid&) = delete;
    CVZorid& operator=(const CVZorid&) = delete;

    // ---- the image -------------------------------------------------------

    // Deletes the instructions and the buffer; mode -1, data offsets 0.
    void reset();
    // 204 zeroed bytes for header, status and request parts.
    void allocateHeader();
    void setHeaderConstants();
    // dwRequestDate and dwRequestTime from the local clock, or 0xFFFFFFFF
    // both when the clock cannot be read.
    void setRequestDateTime();
    // sOldRomVersion: at most 4 characters, blank padded.
    void setOldRomVersion(const std::string& version);
    // dwFlags: 0x04 same version, 0x02 the drive's is newer, 0x10 immediate.
    void setVersionFlags(const std::string& oldVersion, const std::string& componentVersion,
                         bool immediate);
    // Fills width bytes with the pad, then copies at most width characters.
    static void setText(std::uint8_t* field, const std::string& text, std::uint32_t width,
                        std::uint8_t pad);
    // Takes ownership; a null instruction is refused.
    void queue(InstructionInterface* instruction);
    void growForInstructions();
    void serialiseInstructions();
    void copyFirmware(ImageInterface* image);
    // Status, request and data CRCs, then the header CRC that covers them.
    void setChecksums();

    // ---- the script for one drive --------------------------------------

    // Builds the whole image for the drive: afterwards getBuffer/getSize are
    // the image to send and getMode the mode its script uses.
    void build(hal::FlashDevice::Disk* device, const ComponentXmlHandler& componentXml,
               ImageInterface* image, const std::string& componentVersion, std::int32_t mode,
               bool immediate, std::int32_t headLimit);
    // Queues the instructions of one script and sets dwDataSize.
    void buildScript(hal::FlashDevice::Disk* device, ImageInterface* image, std::int32_t mode,
                     bool immediate, std::uint64_t segmentSize);
    // Builds the script, rebuilds it with all data in one transfer when the
    // head would exceed the limit, and records the final mode.
    void fitInstructionLimit(hal::FlashDevice::Disk* device, ImageInterface* image,
                             std::int32_t mode, bool immediate, std::int32_t headLimit);
    // The head limit of the drive's controller: small when the controller's
    // CtrlAttr4KiBZorid reads "0", else large (also without a controller).
    static std::int32_t getHeadLimit(const hal::FlashDevice::Disk& device);

    // ---- text ------------------------------------------------------------

    void dump(PrintInterface& printer) const;
    // Prints any buffer: an image (it starts with the signature) or a
    // controller's status record (status and request parts). Never reads
    // beyond size bytes.
    static void dump(const std::uint8_t* bytes, std::uint32_t size, PrintInterface& printer);

    // ---- state -----------------------------------------------------------

    const std::uint8_t* getBuffer() const { return buffer.get(); }
    std::int32_t getSize() const { return allocatedSize; }
    std::int32_t getMode() const { return mode; }
    std::size_t getInstructionCount() const { return instructions.size(); }
    const std::list<InstructionInterface*>& getInstructions() const { return instructions; }
    // Replaces the local clock (tests); an empty clock restores the real one.
    void setClock(LocalClock clock);

protected:
    std::uint32_t get32(std::uint32_t offset) const;
    void put32(std::uint32_t offset, std::uint32_t value);
    std::uint8_t* field(std::uint32_t offset, std::uint32_t width);
    void deleteInstructions();
    // The drive attribute; an empty value raises EmptyStringException.
    static std::string readNonEmpty(const hal::FlashDevice::Disk& device,
                                    const std::string& attribute);
    std::string readSerialNumber(const hal::FlashDevice::Disk& device);

    std::list<InstructionInterface*> instructions;
    std::unique_ptr<std::uint8_t[]> buffer;
    std::int32_t allocatedSize;
    std::int32_t mode;
    std::uint32_t nextDataOffset;
    std::uint32_t dataBaseOffset;
    LocalClock clock;
};

// A printer that collects the text it is given.
class ZoridDump : public PrintInterface {
public:
    ~ZoridDump() override = default;
    using PrintInterface::write;
    std::int32_t write(const char* text) override;
    virtual const std::string& getText() const { return text; }

private:
    std::string text;
};

} // namespace Corvane
