#pragma once

#include "tests/fixtures/recordedSleeps.h"

#include "platform/DeviceIo.h"
#include "projects/SYSMOD/core/devicenode.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace sysmodtest {

using ::RecordedSleeps;

using Bytes = std::vector<std::uint8_t>;

// Stands in for the device calls while it lives: records every open and
// control call and answers them by script, in both builds.
class FakeDeviceIo : public platform::DeviceIo {
public:
    struct Open {
        std::string path;
        std::uint32_t access, share, disposition, flags;
    };
    struct Call {
        platform::DeviceHandle handle;
        std::uint32_t code;
        Bytes in; // the input bytes as the driver would have received them
        std::uint32_t inLength, outLength;
        const void* inPointer;
        const void* outPointer;
    };
    // Answers one call: may change `out` (outLength bytes); returns 0 or an
    // error, and sets the bytes returned.
    using Answer =
        std::function<std::uint32_t(const Call& call, std::uint8_t* out, std::uint32_t& returned)>;

    FakeDeviceIo() : previous(platform::setDeviceIo(this)) {}
    ~FakeDeviceIo() override { platform::setDeviceIo(previous); }

    platform::DeviceHandle createFileA(const std::string& path, std::uint32_t access,
                                       std::uint32_t share, std::uint32_t disposition,
                                       std::uint32_t flags, std::uint32_t& lastError) override {
        opens.push_back({path, access, share, disposition, flags});
        lastError = openError;
        return openError ? platform::kInvalidDeviceHandle : kHandle;
    }

    bool deviceIoControl(platform::DeviceHandle handle, std::uint32_t code, void* in,
                         std::uint32_t inLength, void* out, std::uint32_t outLength,
                         std::uint32_t& bytesReturned, std::uint32_t& lastError) override {
        Call call{handle, code, Bytes(), inLength, outLength, in, out};
        if (in && inLength)
            call.in.assign(static_cast<std::uint8_t*>(in),
                           static_cast<std::uint8_t*>(in) + inLength);
        calls.push_back(call);
        bytesReturned = outLength;
        lastError = 0;
        if (answer)
            lastError = answer(calls.back(), static_cast<std::uint8_t*>(out), bytesReturned);
        if (lastError)
            bytesReturned = 0;
        return lastError == 0;
    }

    bool closeHandle(platform::DeviceHandle handle) override {
        closes.push_back(handle);
        return true;
    }

    static constexpr platform::DeviceHandle kHandle = 0x1234;
    std::uint32_t openError = 0;
    Answer answer;
    std::vector<Open> opens;
    std::vector<Call> calls;
    std::vector<platform::DeviceHandle> closes;

private:
    platform::DeviceIo* previous;
};

// Little-endian writers for the expected buffers of the golden-byte tests.
inline void Put8(Bytes& b, std::size_t offset, std::uint8_t v) {
    b.at(offset) = v;
}
inline void Put16(Bytes& b, std::size_t offset, std::uint16_t v) {
    b.at(offset) = static_cast<std::uint8_t>(v);
    b.at(offset + 1) = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(Bytes& b, std::size_t offset, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.at(offset + i) = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void PutBytes(Bytes& b, std::size_t offset, const Bytes& v) {
    for (std::size_t i = 0; i < v.size(); ++i)
        b.at(offset + i) = v[i];
}
inline void PutText(Bytes& b, std::size_t offset, const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i)
        b.at(offset + i) = static_cast<std::uint8_t>(s[i]);
}
inline std::uint32_t Get32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The SRB_IO_CONTROL header as the wire carries it.
inline void PutHeader(Bytes& b, const std::string& signature, std::uint32_t timeout,
                      std::uint32_t code, std::uint32_t length) {
    Put32(b, 0, 28);
    PutText(b, 4, signature);
    Put32(b, 12, timeout);
    Put32(b, 16, code);
    Put32(b, 20, 0);
    Put32(b, 24, length);
}

// Address lines with the node path and protocol text set.
inline Interface::SysMod::DeviceAddressLines NodeLines(const std::string& path,
                                                       const std::string& protocol = "") {
    Interface::SysMod::DeviceAddressLines lines;
    lines[Interface::SysMod::kLineNodePath] = path;
    lines[Interface::SysMod::kLineProtocol] = protocol;
    return lines;
}

} // namespace sysmodtest

#include "projects/COMMON/debuglog.h"

namespace sysmodtest {

// Keeps what the debug log writes for the given categories while it lives.
class CollectedLog {
public:
    explicit CollectedLog(unsigned int mask) : stream(sink = new Sink) {
        Common::DebugLog::AddOutputStream(mask, stream);
    }
    ~CollectedLog() { Common::DebugLog::RemoveOutputStream(stream); }
    const std::string& text() const { return sink->text; }

private:
    struct Sink : Common::OutputStream {
        void WriteData(const char* data, std::size_t& length) override {
            text.append(data, length);
        }
        std::string text;
    };
    Sink* sink;
    Common::shared_ptr<Common::OutputStream> stream;
};

} // namespace sysmodtest
