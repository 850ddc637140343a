#pragma once

// Shared helpers of the command layer tests: a machine loaded for one test,
// a counting wrapper around the device I/O backend that captures the CDBs of
// CISS pass-throughs, recorded sleeps and a captured debug log.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/DeviceIo.h"
#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/COMMON/clock.h"
#include "projects/COMMON/debuglog.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/SYSMOD/core/miniportbuffers.h"
#include "sim/Machine.h"

namespace CommandLayerTest {

// What one CISS pass-through carried.
struct Sent {
    std::vector<std::uint8_t> cdb;
    std::uint32_t dataLength = 0;
};

class CountingDeviceIo : public platform::DeviceIo {
public:
    CountingDeviceIo() : previous(platform::setDeviceIo(this)) {}
    ~CountingDeviceIo() override { platform::setDeviceIo(previous); }

    platform::DeviceHandle createFileA(const std::string& path, std::uint32_t access,
                                       std::uint32_t share, std::uint32_t disposition,
                                       std::uint32_t flags, std::uint32_t& lastError) override {
        return platform::systemDeviceIo().createFileA(path, access, share, disposition, flags,
                                                      lastError);
    }
    bool deviceIoControl(platform::DeviceHandle handle, std::uint32_t code, void* in,
                         std::uint32_t inLength, void* out, std::uint32_t outLength,
                         std::uint32_t& returned, std::uint32_t& lastError) override {
        record(in, inLength);
        // Taken out before it runs, so that the sends it makes pass by.
        std::function<void()> hook;
        hook.swap(beforeNextSend);
        if (hook) {
            hook();
        }
        return platform::systemDeviceIo().deviceIoControl(handle, code, in, inLength, out,
                                                          outLength, returned, lastError);
    }

    // Sends of several threads are counted one at a time.
    void record(const void* in, std::uint32_t inLength) {
        std::lock_guard<std::mutex> hold(mutex);
        ++calls;
        using Interface::SysMod::CISS_PASS_THROUGH;
        if (in != nullptr && inLength >= sizeof(CISS_PASS_THROUGH)) {
            CISS_PASS_THROUGH pt;
            std::memcpy(&pt, in, sizeof pt);
            if (std::memcmp(pt.Header.Signature, Interface::SysMod::kCissSignature, 7) == 0) {
                Sent s;
                s.cdb.assign(pt.Cdb, pt.Cdb + pt.CdbLength);
                s.dataLength = pt.Header.Length - static_cast<std::uint32_t>(
                                                      sizeof(CISS_PASS_THROUGH) -
                                                      sizeof(Interface::SysMod::SRB_IO_CONTROL));
                sent.push_back(s);
            }
        }
    }
    bool closeHandle(platform::DeviceHandle handle) override {
        return platform::systemDeviceIo().closeHandle(handle);
    }

    int calls = 0;
    std::vector<Sent> sent;
    // Runs once, on the next send, just before that send reaches the device:
    // where a test makes something happen while a command is on its way.
    std::function<void()> beforeNextSend;

private:
    std::mutex mutex;
    platform::DeviceIo* previous;
};

// Sleeps recorded instead of slept.
class RecordedSleeps {
public:
    RecordedSleeps() : previous(Common::SetSleepFunction(&Record)) { waits().clear(); }
    ~RecordedSleeps() { Common::SetSleepFunction(previous); }
    static std::vector<std::uint32_t>& waits() {
        static std::vector<std::uint32_t> w;
        return w;
    }

private:
    static void Record(std::uint32_t ms) { waits().push_back(ms); }
    Common::SleepFunction previous;
};

// Every debug-log entry while it lives.
class CapturedLog {
public:
    struct Stream : Common::OutputStream {
        void WriteData(const char* data, std::size_t& length) override {
            text.append(data, length);
        }
        std::string text;
    };
    CapturedLog() : stream(new Stream) { Common::DebugLog::AddOutputStream(0xFFFFFFFFu, handle()); }
    ~CapturedLog() { Common::DebugLog::RemoveOutputStream(handle()); }
    // How often the text occurs in the log.
    int Count(const std::string& what) const {
        int n = 0;
        for (std::size_t at = stream->text.find(what); at != std::string::npos;
             at = stream->text.find(what, at + 1))
            ++n;
        return n;
    }
    const std::string& Text() const { return stream->text; }

private:
    Common::shared_ptr<Common::OutputStream> handle() const { return shared; }
    Stream* stream;
    Common::shared_ptr<Common::OutputStream> shared{stream};
};

// The address text of the CISS controller behind a simulated adapter.
inline std::string ControllerAddress(const std::string& path, const std::string& baseId) {
    Interface::SysMod::DeviceAddressLines lines;
    lines[Interface::SysMod::kLineBaseId] = baseId;
    lines[Interface::SysMod::kLineNodePath] = path;
    lines[Interface::SysMod::kLineProtocol] = "0";
    lines[Interface::SysMod::kLineProtocolAddress] = "CISS:0000000000000000";
    lines[Interface::SysMod::kLineDeviceKind] = "ARRAY_CONTROLLER";
    lines[Interface::SysMod::kLineParentProtocolAddress] = "CISS:0000000000000000";
    return Interface::SysMod::JoinAddress(lines);
}

// A test on the command-layer machine, with the cache reset around it.
class MachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/command-layer.json");
        CommandCache::ResetForTesting();
    }
    void TearDown() override {
        CommandCache::ResetForTesting();
        sim::Machine::unload();
    }
};

} // namespace CommandLayerTest
