/*
 * Opens an OS device node from an address or a path, keeps the OS error of a failed open, and
 * closes the handle when the DeviceNode is destroyed. DeviceIoControlRetry sends one control
 * request through such a handle and repeats it only while the driver answers busy. Between tries
 * it sleeps through a function pointer held atomically, which SetRetrySleep swaps so that tests
 * can record the waits instead of sleeping.
 */
#include "projects/SYSMOD/core/devicenode.h"

#include "projects/COMMON/clock.h"
#include "projects/COMMON/debuglog.h"

#include <atomic>

namespace Interface {
namespace SysMod {

namespace {

const char kCsmiDeviceMarker[] = ":CSMIDEVID:";

void RealSleep(std::uint32_t milliseconds) {
    Common::Sleep(milliseconds);
}

std::atomic<RetrySleepFunction> retrySleep{&RealSleep};

} // namespace

DeviceNode::DeviceNode(const DeviceAddressLines& lines, bool readOnly)
    : protocol(lines[kLineProtocol]) {
    // Passes 0 as the flags and attributes, unlike the path constructor, which passes the normal
    // file attribute.
    Open(lines[kLineNodePath], readOnly, 0);
}

DeviceNode::DeviceNode(const std::string& path, bool readOnly) {
    Open(path, readOnly, platform::kFileAttributeNormal);
}

DeviceNode::~DeviceNode() {
    if (IsOpen()) {
        platform::closeHandle(handle);
        handle = platform::kInvalidDeviceHandle;
    }
}

// The error and handle are reset first, so after a failed open IsOpen is false and GetLastError
// holds the OS code.
void DeviceNode::Open(const std::string& path, bool readOnly, std::uint32_t flagsAndAttributes) {
    lastError = 0;
    handle = platform::kInvalidDeviceHandle;
    std::string opened = path;
    std::size_t marker = opened.find(kCsmiDeviceMarker);
    // Everything from the marker to the end is dropped: "X:CSMIDEVID:7" opens "X".
    if (marker != std::string::npos)
        opened.erase(marker);
    const std::uint32_t access =
        readOnly ? platform::kGenericRead : (platform::kGenericRead | platform::kGenericWrite);
    std::uint32_t error = 0;
    handle =
        platform::createFileA(opened, access, platform::kFileShareRead | platform::kFileShareWrite,
                              platform::kOpenExisting, flagsAndAttributes, error);
    if (handle == platform::kInvalidDeviceHandle) {
        lastError = error;
        Common::DebugLog::Printf(0x11F0, "Error opening node (%s). Code: 0x%08X", opened.c_str(),
                                 static_cast<unsigned>(error));
    }
}

bool DeviceIoControlRetry(platform::DeviceHandle handle, std::uint32_t controlCode, void* in,
                          std::uint32_t inLength, void* out, std::uint32_t outLength,
                          std::uint32_t& bytesReturned, std::uint32_t& lastError, int attempts) {
    // k counts the busy answers so far; an attempts value of 1 or less still makes one call and
    // never sleeps.
    for (int k = 0;;) {
        lastError = 0;
        std::uint32_t error = 0;
        if (platform::deviceIoControl(handle, controlCode, in, inLength, out, outLength,
                                      bytesReturned, error))
            return true;
        lastError = error;
        if (error != platform::kDeviceErrorBusy)
            return false;
        ++k;
        if (k >= attempts)
            return false;
        // With 10 attempts there are at most nine waits, k = 1 to 9: 1+2+4+8+5×10 = 65 seconds in
        // all.
        std::uint32_t wait = 10000;
        if (k <= 4)
            wait = 1000u << (k - 1);
        retrySleep.load()(wait);
    }
}

RetrySleepFunction SetRetrySleep(RetrySleepFunction sleep) {
    // A null argument installs RealSleep, never null, so the load in DeviceIoControlRetry always
    // finds a function to call.
    return retrySleep.exchange(sleep ? sleep : &RealSleep);
}

} // namespace SysMod
} // namespace Interface
