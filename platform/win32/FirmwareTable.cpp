/*
 * Passes raw firmware table requests to GetSystemFirmwareTable through one shared object.
 */
#include "platform/FirmwareTable.h"

#include <windows.h>

namespace platform {

namespace {

class Win32FirmwareTable : public FirmwareTable {
public:
    std::uint32_t getSystemFirmwareTable(std::uint32_t provider, std::uint32_t tableId,
                                         void* buffer, std::uint32_t size) override {
        // Returns the bytes written, the size needed when buffer is too small, or zero on failure.
        return GetSystemFirmwareTable(provider, tableId, buffer, size);
    }
};

} // namespace

FirmwareTable& systemFirmwareTable() {
    static Win32FirmwareTable table;
    return table;
}

} // namespace platform
