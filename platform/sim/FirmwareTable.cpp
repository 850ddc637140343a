/*
 * Serves the system firmware table call from the simulated machine's SMBIOS section, through the
 * one SimFirmwareTable that systemFirmwareTable hands out.
 */
#include "platform/FirmwareTable.h"

#include "platform/Module.h"
#include "sim/SmbiosSection.h"

#include <cstring>

namespace platform {

namespace {

class SimFirmwareTable : public FirmwareTable {
public:
    std::uint32_t getSystemFirmwareTable(std::uint32_t provider, std::uint32_t tableId,
                                         void* buffer, std::uint32_t size) override {
        // Only the RSMB provider with table id 0 is answered; anything else returns 0.
        if (provider != kFirmwareTableProviderRsmb || tableId != 0)
            return 0;
        const sim::SmbiosSection& smbios = sim::Machine::instance().model<sim::SmbiosSection>();
        if (!smbios.present())
            return 0;
        const std::vector<std::uint8_t>& record = smbios.record();
        const std::uint32_t needed = static_cast<std::uint32_t>(record.size());
        // The needed size is returned whether or not the data was copied. A 200-byte record with
        // size 100 returns 200 and writes nothing, so callers can ask the size first.
        if (buffer != nullptr && size >= needed && needed != 0)
            std::memcpy(buffer, record.data(), needed);
        return needed;
    }
};

} // namespace

FirmwareTable& systemFirmwareTable() {
    static platform::LibraryStatic<SimFirmwareTable> table;
    return *table;
}

} // namespace platform
