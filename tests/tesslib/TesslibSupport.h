#pragma once

// A scripted stand-in for the controller driver, the priorities, COM and the
// sleeps of the Tessaro client library, so that its tests run without a
// machine in both builds.

#include "platform/Com.h"
#include "platform/DeviceIo.h"
#include "platform/Priority.h"
#include "tesslib/CSLDebug.h"
#include "tesslib/CSLSystem.h"
#include "tesslib/SLCommands.h"
#include "tesslib/SLOs.h"
#include "tesslib/TfiIoctl.h"
#include "tesslib/tesslib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace tesslibtest {

using Bytes = std::vector<std::uint8_t>;

inline std::uint32_t Get32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline std::uint16_t Get16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline void Put32(std::uint8_t* p, std::uint32_t v) {
    std::memcpy(p, &v, 4);
}
inline void Put16(std::uint8_t* p, std::uint16_t v) {
    std::memcpy(p, &v, 2);
}

// One simulated controller behind a port: what its driver answers.
struct FakeController {
    int kind = 0;               // 0 hardware RAID, 1 software RAID, -1 none
    std::uint32_t location = 0; // driver location word
    std::uint32_t tieBreak = 0; // PCI information word at 80
    Bytes ctrlInfo = Bytes(SL_CTRL_INFO_SIZE, 0);
    Bytes driverInfo = Bytes(SL_DRIVER_INFO_SIZE, 0);
    std::uint8_t driverIdStatus = 0; // status of the driver controller-id request
    std::uint8_t ctrlInfoStatus = 0;
    bool inquiryFails = false;
    Bytes inquiry;                     // raw inquiry reply; built from kind when empty
    std::uint32_t inquiryReturned = 0; // bytes returned; the whole reply when 0
};

// Stands in for the device calls while it lives.
class FakeDriver : public platform::DeviceIo {
public:
    // A frame on its way to the driver: the buffer as the library sent it.
    struct Frame {
        platform::DeviceHandle handle;
        std::uint32_t code;
        Bytes in;
        const void* pointer;
        std::uint32_t inLength, outLength;
    };
    // Answers a miniport call in place; returns 0 or a Windows error.
    using Script = std::function<std::uint32_t(std::uint8_t* buffer, std::uint32_t size)>;

    FakeDriver() : previous(platform::setDeviceIo(this)) {}
    ~FakeDriver() override { platform::setDeviceIo(previous); }

    platform::DeviceHandle createFileA(const std::string& path, std::uint32_t, std::uint32_t share,
                                       std::uint32_t, std::uint32_t,
                                       std::uint32_t& lastError) override {
        std::lock_guard<std::mutex> g(lock);
        opens.push_back(path);
        shares.push_back(share);
        int port = -1;
        std::sscanf(path.c_str(), "\\\\.\\scsi%d:", &port);
        auto denied = openErrors.find(port);
        if (denied != openErrors.end()) {
            lastError = denied->second;
            return platform::kInvalidDeviceHandle;
        }
        if (!controllers.count(port) && !script) {
            lastError = 2;
            return platform::kInvalidDeviceHandle;
        }
        lastError = 0;
        return 0x100 + port;
    }

    bool deviceIoControl(platform::DeviceHandle handle, std::uint32_t code, void* in,
                         std::uint32_t inLength, void* out, std::uint32_t outLength,
                         std::uint32_t& returned, std::uint32_t& lastError) override {
        Script s;
        {
            std::lock_guard<std::mutex> g(lock);
            Frame f{handle, code, Bytes(), in, inLength, outLength};
            if (in && inLength)
                f.in.assign(static_cast<std::uint8_t*>(in),
                            static_cast<std::uint8_t*>(in) + inLength);
            frames.push_back(std::move(f));
            s = script;
        }
        if (onCall)
            onCall();
        returned = 0;
        const int port = static_cast<int>(handle - 0x100);
        if (code == 0x4100C) {
            lastError = inquiry(port, static_cast<std::uint8_t*>(out), outLength, returned);
            return lastError == 0;
        }
        auto* buffer = static_cast<std::uint8_t*>(out);
        lastError = s ? s(buffer, outLength) : answer(port, buffer, outLength);
        if (lastError == 0)
            returned = outLength;
        return lastError == 0;
    }

    bool closeHandle(platform::DeviceHandle handle) override {
        std::lock_guard<std::mutex> g(lock);
        closes.push_back(handle);
        return true;
    }

    // The miniport frames sent (control code 0x4D008), in order.
    std::vector<Frame> miniportFrames() const {
        std::vector<Frame> out;
        for (const auto& f : frames)
            if (f.code == Interface::SysMod::kIoctlScsiMiniport)
                out.push_back(f);
        return out;
    }

    // The default controller: answers the driver requests and the controller
    // reads the library's start makes; every other opcode succeeds with no data.
    std::uint32_t answer(int port, std::uint8_t* b, std::uint32_t size) {
        auto it = controllers.find(port);
        if (it == controllers.end())
            return 1;
        const FakeController& c = it->second;
        std::memcpy(b + 4, "TSRLOGIC", 8);
        b[4] = 'X'; // the driver replaces the signature
        Put32(b + 20, 0);
        std::uint8_t* data = b + TFI_DATA_OFFSET;
        const std::uint32_t room = size - TFI_DATA_OFFSET;
        auto give = [&](const Bytes& bytes) {
            const std::uint32_t n = std::min<std::uint32_t>(room, bytes.size());
            std::memcpy(data, bytes.data(), n);
            Put32(b + 48, n);
        };
        if (b[28] != TFI_CMD_DCMD)
            return 0;
        switch (Get32(b + 52)) {
        case TFI_OPCODE_DRIVER_CTRL_ID: {
            Bytes w(4);
            Put32(w.data(), c.location);
            give(w);
            b[30] = c.driverIdStatus;
            break;
        }
        case TFI_OPCODE_PCI_INFO: {
            Bytes pci(SL_PCI_INFO_SIZE);
            Put32(pci.data(), (c.location >> 8) & 0xFF);
            Put32(pci.data() + 80, c.tieBreak);
            give(pci);
            break;
        }
        case TFI_OPCODE_CTRL_INFO:
            give(c.ctrlInfo);
            b[30] = c.ctrlInfoStatus;
            break;
        case TFI_OPCODE_DRIVER_VERSION:
            give(c.driverInfo);
            break;
        default:
            break;
        }
        return 0;
    }

    std::uint32_t inquiry(int port, std::uint8_t* out, std::uint32_t size,
                          std::uint32_t& returned) {
        auto it = controllers.find(port);
        if (it == controllers.end() || it->second.inquiryFails)
            return 1;
        const FakeController& c = it->second;
        Bytes reply = c.inquiry;
        if (reply.empty()) {
            // One bus with one unit that marks the controller's kind.
            reply.assign(64, 0);
            reply[0] = 1;
            reply[4] = c.kind < 0 ? 0 : 1;
            Put32(reply.data() + 8, 16);
            reply[16] = c.kind == 1 ? 3 : 1;
            reply[17] = c.kind == 1 ? 3 : 0x40;
        }
        returned = c.inquiryReturned ? c.inquiryReturned : static_cast<std::uint32_t>(reply.size());
        returned = std::min<std::uint32_t>(returned, size);
        std::memcpy(out, reply.data(), std::min<std::size_t>(reply.size(), size));
        return 0;
    }

    std::map<int, FakeController> controllers;
    std::map<int, std::uint32_t> openErrors;
    Script script; // in place of the controllers, for every miniport call
    std::function<void()> onCall;
    std::vector<std::string> opens;
    std::vector<std::uint32_t> shares;
    std::vector<Frame> frames;
    std::vector<platform::DeviceHandle> closes;
    std::mutex lock;

private:
    platform::DeviceIo* previous;
};

// Records the priority calls; the starting values and failures are set by the test.
class FakePriority : public platform::Priority {
public:
    FakePriority() : previous(platform::setPriority(this)) {}
    ~FakePriority() override { platform::setPriority(previous); }

    std::int32_t threadPriority() override { return thread; }
    bool setThreadPriority(std::int32_t p, std::uint32_t& lastError) override {
        calls.push_back("thread " + std::to_string(p));
        if (threadError) {
            lastError = threadError;
            return false;
        }
        thread = p;
        return true;
    }
    std::uint32_t priorityClass() override { return cls; }
    bool setPriorityClass(std::uint32_t c, std::uint32_t& lastError) override {
        std::ostringstream s;
        s << "class 0x" << std::hex << c;
        calls.push_back(s.str());
        if (classError) {
            lastError = classError;
            return false;
        }
        cls = c;
        return true;
    }

    std::int32_t thread = 0;
    std::uint32_t cls = platform::kNormalPriorityClass;
    std::uint32_t threadError = 0, classError = 0;
    std::vector<std::string> calls;

private:
    platform::Priority* previous;
};

class FakeCom : public platform::Com {
public:
    FakeCom() : previous(platform::setCom(this)) {}
    ~FakeCom() override { platform::setCom(previous); }
    std::int32_t initializeMultithreaded() override {
        ++starts;
        return startResult;
    }
    std::int32_t initializeSecurity(std::uint32_t a, std::uint32_t i, std::uint32_t c) override {
        security.push_back({a, i, c});
        return securityResult;
    }
    void uninitialize() override { ++stops; }

    std::int32_t startResult = 0, securityResult = 0;
    int starts = 0, stops = 0;
    std::vector<std::vector<std::uint32_t>> security;

private:
    platform::Com* previous;
};

// Records the library's sleeps instead of sleeping.
class RecordedSleeps {
public:
    RecordedSleeps() : previous(SLSetSleepFunction(&Record)) { waits().clear(); }
    ~RecordedSleeps() { SLSetSleepFunction(previous); }
    static std::vector<std::uint32_t>& waits() {
        static std::vector<std::uint32_t> w;
        return w;
    }

private:
    static void Record(std::uint32_t ms) { waits().push_back(ms); }
    SLSleepFunction previous;
};

// Tells a test, without waiting on the clock, when a thread blocks on one of
// the watched library mutexes because another thread holds it. Tests mark
// their own events with Mark; a wait ends at whichever comes first.
class MutexWaits {
public:
    explicit MutexWaits(std::vector<SLMutexHandle> watched)
        : watched(std::move(watched)), previous(SLSetMutexWaitHook(&Seen)) {
        current() = this;
    }
    ~MutexWaits() {
        SLSetMutexWaitHook(previous);
        current() = nullptr;
    }
    void Mark(const std::string& event) {
        std::lock_guard<std::mutex> g(lock);
        events.push_back(event);
        changed.notify_all();
    }
    bool Marked(const std::string& event) {
        std::lock_guard<std::mutex> g(lock);
        return std::find(events.begin(), events.end(), event) != events.end();
    }
    // True when a thread blocked on a watched mutex before `event` was marked;
    // false when the event came first. The time limit only turns a hang (a
    // caller stuck on some other lock) into a failure; a passing test never
    // comes near it.
    bool BlockedBeforeEvent(const std::string& event) {
        std::unique_lock<std::mutex> g(lock);
        const bool decided = changed.wait_for(g, std::chrono::minutes(1), [&] {
            return blocked || std::find(events.begin(), events.end(), event) != events.end();
        });
        if (!decided)
            ADD_FAILURE() << "no caller blocked and no \"" << event << "\" within a minute";
        return blocked;
    }

private:
    static std::atomic<MutexWaits*>& current() {
        static std::atomic<MutexWaits*> w{nullptr};
        return w;
    }
    static void Seen(SLMutexHandle m) {
        MutexWaits* self = current();
        if (!self)
            return;
        std::lock_guard<std::mutex> g(self->lock);
        if (std::find(self->watched.begin(), self->watched.end(), m) != self->watched.end()) {
            self->blocked = true;
            self->changed.notify_all();
        }
    }

    std::vector<SLMutexHandle> watched;
    SLMutexWaitHook previous;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> events;
    bool blocked = false;
};

// A fresh folder that is the current folder while it lives.
class TempFolder {
public:
    TempFolder() {
        static std::atomic<int> counter{0};
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // A name of its own: another run of the same test, from another
        // build on the same machine, may use the temporary folder as well.
        std::string name = std::string("tesslib-") + (info ? info->name() : "x") + "-" +
                           std::to_string(std::random_device()()) + "-" + std::to_string(counter++);
        for (auto& ch : name)
            if (ch == '/')
                ch = '_';
        path = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
        previous = std::filesystem::current_path();
        std::filesystem::current_path(path);
    }
    ~TempFolder() {
        std::filesystem::current_path(previous);
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(path / name, std::ios::binary) << text;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path / name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(path / name); }

    std::filesystem::path path;

private:
    std::filesystem::path previous;
};

// The library's state between tests: stopped, with nothing left over.
inline void ResetLibrary() {
    if (CSLSystem_GetInitialized()) {
        SLLibCommandBlock exitBlock{};
        exitBlock.cmd = SL_EXIT_LIB;
        ProcessLibCommand(&exitBlock);
    }
    CSLSystem_CleanUp();
    CSLSystem_SetCount(0);
    CSLSystem_SetInitialized(0);
    CSLSystem_SetOob(0);
    CSLDebug_CleanUp();
    SLSetExtSupport(0);
    SLSetAllocationFailure(-1);
}

// Fakes installed, a temporary current folder whose configuration file keeps
// the log there, and the library stopped at the end.
class TesslibTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetLibrary();
        folder.write("tesslibconf.ini", config());
    }
    void TearDown() override { ResetLibrary(); }
    virtual std::string config() const { return "DEBUGLEVEL=2\nDEBUGDIR=.\n"; }

    std::string log() const { return folder.read("tesslibdebug.txt"); }

    std::uint32_t Start(std::uint8_t extSupport = 1, SLCtrlList* out = nullptr) {
        SLCtrlList list{};
        SLLibCommandBlock b{};
        b.cmd = SL_INIT_LIB;
        b.startFlags = extSupport;
        b.dataSize = sizeof list;
        b.pData = &list;
        const std::uint32_t rval = ProcessLibCommand(&b);
        if (out)
            *out = list;
        return rval;
    }

    std::uint32_t Command(std::uint8_t type, std::uint8_t cmd, std::uint32_t ctrlId, void* data,
                          std::uint32_t size, SLLibCommandBlock* block = nullptr) {
        SLLibCommandBlock local{};
        SLLibCommandBlock& b = block ? *block : local;
        b.cmdType = type;
        b.cmd = cmd;
        b.ctrlId = ctrlId;
        b.dataSize = size;
        b.pData = data;
        return ProcessLibCommand(&b);
    }

    TempFolder folder;
    FakeDriver driver;
    FakePriority priority;
    FakeCom com;
    RecordedSleeps sleeps;
};

} // namespace tesslibtest
