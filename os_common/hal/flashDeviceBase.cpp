/*
 * Gives a flashable node its default answers and its log stream. Both narrower write overloads
 * pass their bytes on to the 64-bit one, which appends them to the log that print shows indented
 * under the device. setRuvadEzoe asks the virtual supportsRuvadEzoe, so each subclass decides
 * which modes it takes.
 */
#include "os_common/hal/flashDeviceBase.h"

#include <cstring>

#include "os_common/generic/stringUtils.h"

namespace hal {

// A new node starts with NotChosen (2) until setRuvadEzoe or setFlashMode sets a mode.
FlashDeviceBase::FlashDeviceBase(const std::string& id, StorageApiInterface* hwInterface)
    : DeviceBase(id, hwInterface), flashMode(NotChosen) {}

FlashDeviceBase::~FlashDeviceBase() = default;

std::string FlashDeviceBase::print() const {
    std::string text = DeviceBase::print();
    if (!log.empty()) {
        std::string body = log;
        // Each newline gains the indent, so a log "a\nb" prints as "\tLog:\n\t  a\n\t  b\n".
        replaceAll(body, "\n", "\n\t  ");
        text += "\tLog:\n\t  ";
        text += body;
        text += "\n";
    }
    return text;
}

bool FlashDeviceBase::confirmFirmwareVersion(const std::string&) {
    return false;
}

bool FlashDeviceBase::supportsRuvadEzoe(std::int32_t) const {
    return false;
}

bool FlashDeviceBase::setRuvadEzoe(std::int32_t mode, bool force) {
    const bool supported = supportsRuvadEzoe(mode);
    // With force an unsupported mode is stored, yet false is still returned.
    if (supported || force) {
        flashMode = mode;
    }
    return supported;
}

std::int64_t FlashDeviceBase::write(const void* data, std::uint64_t length) {
    if (data == nullptr) {
        return -1;
    }
    log.append(static_cast<const char*>(data), static_cast<std::size_t>(length));
    return static_cast<std::int64_t>(length);
}

std::int32_t FlashDeviceBase::write(const char* text) {
    if (text == nullptr) {
        return -1;
    }
    // strlen sets the length, so only the text before its first zero byte is appended.
    return static_cast<std::int32_t>(
        write(static_cast<const void*>(text), static_cast<std::uint64_t>(std::strlen(text))));
}

std::int32_t FlashDeviceBase::write(const void* data, std::int32_t length) {
    // A rejection here returns 0, not -1 as in the other overloads.
    if (data == nullptr || length < 0) {
        return 0;
    }
    return static_cast<std::int32_t>(write(data, static_cast<std::uint64_t>(length)));
}

} // namespace hal
