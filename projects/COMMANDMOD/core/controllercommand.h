#pragma once

// The controller command templates: every controller command is one of these
// over a trait (controllertraits.h) that fixes its opcode, data structure,
// default transfer size, transfer kind and, for some, the offset of the size
// field through which the controller tells the real length of its answer.

#include <cstdint>
#include <cstring>

#include "projects/COMMANDMOD/core/bmiccommand.h"
#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/COMMON/copyptr.h"

namespace ControllerCommandDetail {

// The largest transfer the CDB's 16-bit length field can carry: a size a
// controller reports beyond it is never remembered or allocated.
constexpr std::uint32_t MaxTransferSize = 0xFFFF;

inline std::uint32_t ReadLittle32(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The size the answer in the buffer reports at the trait's size field; 0
// when the field lies beyond the buffer.
template <class Trait, class Buffer> std::uint32_t ReportedSize(const Buffer& buffer) {
    if (Trait::SizeField + 4 > buffer.Size() || buffer.Get() == nullptr) {
        return 0;
    }
    const std::uint32_t size = ReadLittle32(buffer.Bytes() + Trait::SizeField);
    return size > MaxTransferSize ? MaxTransferSize : size;
}

// Replaces the buffer by a zero-filled one of `size` bytes when it is
// smaller; buffers only grow.
template <class Buffer> void Grow(Buffer& buffer, std::uint32_t size) {
    if (buffer.Size() < size) {
        buffer = Buffer::MakeRaw(size);
    }
}

} // namespace ControllerCommandDetail

// A command addressed to the controller itself.
template <class Trait> class ControllerCommand : public BmicCommand {
public:
    using Structure = typename Trait::Structure;
    using Buffer = Common::copy_ptr<Structure>;

    ControllerCommand(std::uint32_t word, std::uint8_t byte, std::uint32_t lengthOverride)
        : BmicCommand(), dataBuffer(Buffer::MakeZeroed()), transferLengthOverride(lengthOverride),
          transferKind(Trait::Kind), requestWord(word), requestByte(byte) {}

    ControllerCommand(std::uint32_t word, std::uint8_t byte, std::uint32_t lengthOverride,
                      const Buffer& buffer)
        : BmicCommand(), dataBuffer(buffer), transferLengthOverride(lengthOverride),
          transferKind(Trait::Kind), requestWord(word), requestByte(byte) {}

    ~ControllerCommand() override = 0;

    // The command's data: write data before Execute, the answer after it.
    Buffer dataBuffer;
    std::uint32_t transferLengthOverride;
    std::uint32_t transferKind;
    std::uint32_t requestWord;
    std::uint8_t requestByte;

protected:
    bool Send(BMICDevice& device) override {
        namespace D = ControllerCommandDetail;
        Request& r = GetRequest();
        r.opcode = Trait::Opcode;
        r.requestByte2 = requestByte;
        r.requestWord = requestWord;
        r.transferKind = transferKind;
        r.data = nullptr;
        r.dataLength = 0;
        if (transferKind != KindNone) {
            if (transferKind == KindIn) {
                const std::uint8_t opcode = Trait::Opcode;
                std::uint32_t size = device.GetTransferSize(opcode);
                if (size == 0) {
                    size = Trait::DefaultTransferSize;
                    device.SetTransferSize(opcode, size);
                    if (Trait::SizeField != 0) {
                        // Learn the real length from the first answer.
                        r.data = dataBuffer.Get();
                        r.dataLength = static_cast<std::uint32_t>(dataBuffer.Size());
                        const bool probe = device.Send(*this);
                        if (probe) {
                            const std::uint32_t reported = D::ReportedSize<Trait>(dataBuffer);
                            if (reported != 0) {
                                size = reported;
                            }
                        }
                        device.SetTransferSize(opcode, size);
                        if (dataBuffer.Size() >= size) {
                            return probe;
                        }
                    }
                }
                D::Grow(dataBuffer, size);
            }
            r.data = dataBuffer.Get();
            r.dataLength = static_cast<std::uint32_t>(dataBuffer.Size());
        }
        r.transferLengthOverride = transferLengthOverride;
        return device.Send(*this);
    }
};

template <class Trait> ControllerCommand<Trait>::~ControllerCommand() {}

// Reads a controller record into the buffer.
template <class Trait> class SenseControllerCommand : public ControllerCommand<Trait> {
public:
    using typename ControllerCommand<Trait>::Buffer;
    explicit SenseControllerCommand(std::uint32_t word = 0, std::uint8_t byte = 0,
                                    std::uint32_t lengthOverride = 0)
        : ControllerCommand<Trait>(word, byte, lengthOverride) {}
    SenseControllerCommand(std::uint32_t word, std::uint8_t byte, std::uint32_t lengthOverride,
                           const Buffer& buffer)
        : ControllerCommand<Trait>(word, byte, lengthOverride, buffer) {}
    ~SenseControllerCommand() override {}

protected:
    // Controller records are little-endian like the hosts this runs on.
    void ConvertIn() override {}
};

// Hands the controller the record in the buffer.
template <class Trait> class SetControllerCommand : public ControllerCommand<Trait> {
public:
    using typename ControllerCommand<Trait>::Buffer;
    explicit SetControllerCommand(std::uint32_t word = 0, std::uint8_t byte = 0,
                                  std::uint32_t lengthOverride = 0)
        : ControllerCommand<Trait>(word, byte, lengthOverride) {}
    SetControllerCommand(std::uint32_t word, std::uint8_t byte, std::uint32_t lengthOverride,
                         const Buffer& buffer)
        : ControllerCommand<Trait>(word, byte, lengthOverride, buffer) {}
    ~SetControllerCommand() override {}

protected:
    void ConvertOut() override {}
};

// A command without data phase; its 512-byte buffer is never sent.
template <class Trait> class NoTransferControllerCommand : public ControllerCommand<Trait> {
public:
    explicit NoTransferControllerCommand(std::uint32_t word = 0, std::uint32_t lengthOverride = 0)
        : ControllerCommand<Trait>(word, 0, lengthOverride,
                                   ControllerCommand<Trait>::Buffer::MakeZeroed()) {
        this->transferKind = BmicCommand::KindNone;
    }
    ~NoTransferControllerCommand() override {}
};

namespace ControllerCommandDetail {
// Physical-drive addressing: drive number low byte in CDB byte 2, the
// selector in CDB byte 3, the high byte in CDB byte 9.
inline std::uint32_t DriveWord(std::uint16_t drive, std::uint8_t selector) {
    return static_cast<std::uint32_t>(drive & 0xFF) << 24 | static_cast<std::uint32_t>(selector)
                                                                << 16;
}
inline std::uint8_t DriveHighByte(std::uint16_t drive) {
    return static_cast<std::uint8_t>(drive >> 8);
}
} // namespace ControllerCommandDetail

// A read addressed to one physical drive. N only tells instances apart.
template <class Trait, int N>
class SensePhysicalDriveCommand : public SenseControllerCommand<Trait> {
public:
    explicit SensePhysicalDriveCommand(std::uint16_t drive, std::uint8_t selector = 0,
                                       std::uint32_t lengthOverride = 0)
        : SenseControllerCommand<Trait>(ControllerCommandDetail::DriveWord(drive, selector),
                                        ControllerCommandDetail::DriveHighByte(drive),
                                        lengthOverride) {}
    // The same over the caller's buffer (an empty one allocates nothing).
    SensePhysicalDriveCommand(std::uint16_t drive, std::uint8_t selector,
                              std::uint32_t lengthOverride,
                              const typename SenseControllerCommand<Trait>::Buffer& buffer)
        : SenseControllerCommand<Trait>(ControllerCommandDetail::DriveWord(drive, selector),
                                        ControllerCommandDetail::DriveHighByte(drive),
                                        lengthOverride, buffer) {}
    ~SensePhysicalDriveCommand() override {}
};

// A write addressed to one physical drive.
template <class Trait, int N> class SetPhysicalDriveCommand : public SetControllerCommand<Trait> {
public:
    explicit SetPhysicalDriveCommand(std::uint16_t drive, std::uint32_t lengthOverride = 0)
        : SetControllerCommand<Trait>(ControllerCommandDetail::DriveWord(drive, 0),
                                      ControllerCommandDetail::DriveHighByte(drive),
                                      lengthOverride) {}
    ~SetPhysicalDriveCommand() override {}
};

// A command addressed to one logical drive: its 16-bit number goes out in
// CDB bytes 1 (low) and 9 (high); the request word is always 0.
template <class Trait> class LogicalDriveCommand : public BmicCommand {
public:
    using Structure = typename Trait::Structure;
    using Buffer = Common::copy_ptr<Structure>;

    LogicalDriveCommand(std::uint16_t drive, std::uint32_t lengthOverride)
        : BmicCommand(), logicalDrive(drive), transferLengthOverride(lengthOverride),
          dataBuffer(Buffer::MakeZeroed()), transferKind(Trait::Kind) {}
    ~LogicalDriveCommand() override = 0;

    std::uint16_t logicalDrive;
    std::uint32_t transferLengthOverride;
    Buffer dataBuffer;
    std::uint32_t transferKind;

protected:
    bool Send(BMICDevice& device) override {
        namespace D = ControllerCommandDetail;
        Request& r = GetRequest();
        r.opcode = Trait::Opcode;
        r.requestByte1 = static_cast<std::uint8_t>(logicalDrive & 0xFF);
        r.requestByte2 = static_cast<std::uint8_t>(logicalDrive >> 8);
        r.requestWord = 0;
        r.transferKind = transferKind;
        r.data = nullptr;
        r.dataLength = 0;
        if (transferKind != KindNone) {
            if (transferKind == KindIn) {
                const std::uint8_t opcode = Trait::Opcode;
                std::uint32_t size = device.GetTransferSize(opcode);
                if (size == 0) {
                    size = Trait::DefaultTransferSize;
                    device.SetTransferSize(opcode, size);
                    // Only controllers beyond 32 logical or 128 physical
                    // drives answer with records longer than the default.
                    if (Trait::SizeField != 0 && (device.GetMaxLogicalDrives() > 32 ||
                                                  device.GetMaxPhysicalDrives() > 128)) {
                        r.data = dataBuffer.Get();
                        r.dataLength = static_cast<std::uint32_t>(dataBuffer.Size());
                        if (device.Send(*this)) {
                            const std::uint32_t reported = D::ReportedSize<Trait>(dataBuffer);
                            if (reported != 0) {
                                size = reported;
                            }
                        }
                        device.SetTransferSize(opcode, size);
                    }
                }
                D::Grow(dataBuffer, size);
            }
            r.data = dataBuffer.Get();
            r.dataLength = static_cast<std::uint32_t>(dataBuffer.Size());
        }
        r.transferLengthOverride = transferLengthOverride;
        return device.Send(*this);
    }
};

template <class Trait> LogicalDriveCommand<Trait>::~LogicalDriveCommand() {}

template <class Trait> class SenseLogicalDriveCommand : public LogicalDriveCommand<Trait> {
public:
    explicit SenseLogicalDriveCommand(std::uint16_t drive, std::uint32_t lengthOverride = 0)
        : LogicalDriveCommand<Trait>(drive, lengthOverride) {}
    ~SenseLogicalDriveCommand() override {}

protected:
    void ConvertIn() override {}
};

template <class Trait> class SetLogicalDriveCommand : public LogicalDriveCommand<Trait> {
public:
    explicit SetLogicalDriveCommand(std::uint16_t drive, std::uint32_t lengthOverride = 0)
        : LogicalDriveCommand<Trait>(drive, lengthOverride) {}
    ~SetLogicalDriveCommand() override {}

protected:
    void ConvertOut() override {}
};

// ---- sub-command wrappers ---------------------------------------------------

// Sends the sub-command N in the request word (CDB byte 5).
template <class Base, class Trait, int N> class SubCommandWrapper : public Base {
public:
    SubCommandWrapper() : Base() {}
    ~SubCommandWrapper() override {}

protected:
    bool Send(BMICDevice& device) override {
        this->requestWord = static_cast<std::uint32_t>(N);
        return Base::Send(device);
    }
};

template <class Base, class Trait, int N>
class SenseEncryptionClass : public SubCommandWrapper<Base, Trait, N> {};
template <class Base, class Trait, int N>
class SenseManagedSEDClass : public SubCommandWrapper<Base, Trait, N> {};
template <class Base, class Trait, int N>
class SenseOFAClass : public SubCommandWrapper<Base, Trait, N> {};
template <class Base, class Trait, int N>
class SenseBPDiscoveryProtocolClass : public SubCommandWrapper<Base, Trait, N> {};
