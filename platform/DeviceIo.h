#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace platform {

// An open device as the OS hands it out (a HANDLE on Windows, carried as an
// integer so that shared code never needs the Windows headers).
using DeviceHandle = std::intptr_t;
constexpr DeviceHandle kInvalidDeviceHandle = -1;

// Values of the open, as Windows defines them.
constexpr std::uint32_t kGenericRead = 0x80000000u;
constexpr std::uint32_t kGenericWrite = 0x40000000u;
constexpr std::uint32_t kFileShareRead = 0x1;
constexpr std::uint32_t kFileShareWrite = 0x2;
constexpr std::uint32_t kOpenExisting = 3;
constexpr std::uint32_t kFileAttributeNormal = 0x80;

// Windows error codes that the device layer and the simulated machine name.
constexpr std::uint32_t kDeviceErrorInvalidFunction = 1;
constexpr std::uint32_t kDeviceErrorFileNotFound = 2;
constexpr std::uint32_t kDeviceErrorInvalidHandle = 6;
constexpr std::uint32_t kDeviceErrorInvalidData = 13;
constexpr std::uint32_t kDeviceErrorInvalidParameter = 87;
constexpr std::uint32_t kDeviceErrorBusy = 170;

// The three Windows calls that every device request goes through. Errors come
// back as the value GetLastError() gives right after the call, so that no
// caller depends on thread-local state.
class DeviceIo {
public:
    virtual ~DeviceIo() = default;

    // CreateFileA without security attributes and template. Returns the
    // handle, or kInvalidDeviceHandle with lastError set.
    virtual DeviceHandle createFileA(const std::string& path, std::uint32_t desiredAccess,
                                     std::uint32_t shareMode, std::uint32_t creationDisposition,
                                     std::uint32_t flagsAndAttributes,
                                     std::uint32_t& lastError) = 0;

    // DeviceIoControl without an overlapped structure. On success returns true
    // with lastError 0; on failure false with lastError set. bytesReturned is
    // what the driver reports, never more than outLength.
    virtual bool deviceIoControl(DeviceHandle handle, std::uint32_t controlCode, void* in,
                                 std::uint32_t inLength, void* out, std::uint32_t outLength,
                                 std::uint32_t& bytesReturned, std::uint32_t& lastError) = 0;

    // CloseHandle.
    virtual bool closeHandle(DeviceHandle handle) = 0;
};

// A lock that the calling thread holds around device requests but never
// across one: a thread that the flash pool may give up on while it waits on a
// device must hold no lock that another thread needs meanwhile. Its owner
// registers it for the calling thread with SetAsideAtDevice while it holds
// it; every device call of that thread (AtDevice) lets go of it first and
// takes it back, as deep as it was held, once the device has answered.
class AsideAtDevice {
public:
    // Lets go of the lock entirely.
    virtual void setAside() = 0;
    // Takes it back, as deep as it was held; waits while another thread has it.
    virtual void takeBack() = 0;

protected:
    ~AsideAtDevice() = default;
};

namespace detail {
struct AsideEntry {
    AsideAtDevice* item;
    const void* key;
    AsideEntry* next;
};
// The calling thread's registrations, innermost first.
inline thread_local AsideEntry* asideTop = nullptr;
// Whether the calling thread is inside a device call (its locks set aside).
inline thread_local bool atDevice = false;
} // namespace detail

// Registers the lock for the calling thread for the scope's life. A lock of
// the same key registered further out is already set aside with it: the
// inner registration adds nothing.
class SetAsideAtDevice {
public:
    SetAsideAtDevice(AsideAtDevice& item, const void* key) : entry{&item, key, detail::asideTop} {
        for (const detail::AsideEntry* e = detail::asideTop; e != nullptr; e = e->next) {
            if (e->key == key) {
                return;
            }
        }
        detail::asideTop = &entry;
        registered = true;
    }
    ~SetAsideAtDevice() {
        if (registered) {
            detail::asideTop = entry.next;
        }
    }
    SetAsideAtDevice(const SetAsideAtDevice&) = delete;
    SetAsideAtDevice& operator=(const SetAsideAtDevice&) = delete;

private:
    detail::AsideEntry entry;
    bool registered = false;
};

// The scope of a wait on a device: the calling thread's registered locks are
// let go of, innermost first, and taken back, outermost first, when it ends.
// Nested scopes let go once.
class AtDevice {
public:
    AtDevice() : outer(detail::atDevice) {
        if (outer) {
            return;
        }
        detail::atDevice = true;
        for (detail::AsideEntry* e = detail::asideTop; e != nullptr; e = e->next) {
            e->item->setAside();
        }
    }
    ~AtDevice() {
        if (outer) {
            return;
        }
        takeBack(detail::asideTop);
        detail::atDevice = false;
    }
    AtDevice(const AtDevice&) = delete;
    AtDevice& operator=(const AtDevice&) = delete;

private:
    static void takeBack(detail::AsideEntry* e) {
        if (e != nullptr) {
            takeBack(e->next);
            e->item->takeBack();
        }
    }
    const bool outer;
};

// The backend of this build: the real calls (windows) or the simulated
// machine (native).
DeviceIo& systemDeviceIo();

namespace detail {
inline std::atomic<DeviceIo*> deviceIoOverride{nullptr};
}

// Puts another implementation in place of the backend (nullptr restores the
// backend) and returns the one it replaced. Meant for tests.
inline DeviceIo* setDeviceIo(DeviceIo* replacement) {
    return detail::deviceIoOverride.exchange(replacement);
}

// The implementation that device requests use now.
inline DeviceIo& deviceIo() {
    DeviceIo* o = detail::deviceIoOverride.load();
    return o ? *o : systemDeviceIo();
}

// Each call is a wait on a device: the calling thread's registered locks are
// set aside meanwhile (AtDevice).
inline DeviceHandle createFileA(const std::string& path, std::uint32_t desiredAccess,
                                std::uint32_t shareMode, std::uint32_t creationDisposition,
                                std::uint32_t flagsAndAttributes, std::uint32_t& lastError) {
    const AtDevice waiting;
    return deviceIo().createFileA(path, desiredAccess, shareMode, creationDisposition,
                                  flagsAndAttributes, lastError);
}

inline bool deviceIoControl(DeviceHandle handle, std::uint32_t controlCode, void* in,
                            std::uint32_t inLength, void* out, std::uint32_t outLength,
                            std::uint32_t& bytesReturned, std::uint32_t& lastError) {
    const AtDevice waiting;
    return deviceIo().deviceIoControl(handle, controlCode, in, inLength, out, outLength,
                                      bytesReturned, lastError);
}

inline bool closeHandle(DeviceHandle handle) {
    const AtDevice waiting;
    return deviceIo().closeHandle(handle);
}

} // namespace platform
