#pragma once

// What the drive and tape flash tests share: a drive of the tree whose SCSI
// access records every CDB it receives instead of sending it, the debug log
// while a test reads it, and the request's image and action arguments.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "projects/COMMANDMOD/core/commandrecords.h"
#include "projects/COMMON/debuglog.h"
#include "projects/COMMON/outputstream.h"
#include "projects/QUORMOD/core/attributevalue.h"
#include "projects/QUORMOD/core/deviceoperation.h"

namespace ScsiFlashTest {

// One command as the drive received it.
struct Received {
    std::vector<std::uint8_t> cdb;
    std::uint32_t length = 0;
    const void* data = nullptr;
    std::uint32_t timeout = 0;
};

// `Base` with its sends recorded; the send numbered `failAt` (0-based) ends
// in CHECK CONDITION, sense 5/`kFailAsc`/00.
template <class Base, std::uint8_t kFailAsc> class Recording : public Base {
public:
    template <class... Args> explicit Recording(Args... args) : Base(args...) {}
    bool Send(ScsiCommand& command) override {
        Interface::SysMod::Command::ScsiRequest& r = command.GetRequest();
        Received s;
        s.cdb.assign(r.cdb, r.cdb + r.cdbLength);
        s.length = r.dataLength;
        s.data = r.data;
        s.timeout = r.timeout;
        if (static_cast<int>(sent.size()) == failAt) {
            r.scsiStatus = 2;
            if (r.sense != nullptr && r.senseLength >= 14) {
                r.sense[0] = 0x70;
                r.sense[2] = 0x05;
                r.sense[7] = 6;
                r.sense[12] = kFailAsc;
            }
        }
        sent.push_back(s);
        return true;
    }
    std::vector<Received> sent;
    int failAt = -1;
};

// The big-endian 24-bit field of a CDB at `at`.
inline std::uint32_t Get24(const std::vector<std::uint8_t>& cdb, std::size_t at) {
    return (std::uint32_t(cdb[at]) << 16) | (std::uint32_t(cdb[at + 1]) << 8) | cdb[at + 2];
}

// The debug log while it lives.
class FlashLog {
public:
    struct Stream : Common::OutputStream {
        void WriteData(const char* data, std::size_t& length) override {
            text.append(data, length);
        }
        std::string text;
    };
    FlashLog() : stream(new Stream()) { Common::DebugLog::AddOutputStream(0xFFFF, stream); }
    ~FlashLog() { Common::DebugLog::RemoveOutputStream(stream); }
    const std::string& Text() const { return stream->text; }
    bool Has(const std::string& what) const { return Text().find(what) != std::string::npos; }
    // How often the text occurs in the log.
    std::size_t Count(const std::string& what) const {
        std::size_t n = 0;
        for (std::size_t at = Text().find(what); at != std::string::npos;
             at = Text().find(what, at + 1)) {
            ++n;
        }
        return n;
    }

private:
    Common::shared_ptr<Stream> stream;
};

// The image's address as the request's text gives it.
inline std::string ImageAddress(const std::vector<std::uint8_t>& image) {
    return std::to_string(reinterpret_cast<std::uintptr_t>(image.data()));
}

inline void AddArg(Core::DeviceOperation& op, const char* name, const std::string& text) {
    op.AddArgument(Core::DeviceOperation::EnAction(), name, Core::AttributeValue(text));
}

} // namespace ScsiFlashTest
