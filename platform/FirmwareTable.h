#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

// The provider signature of the raw SMBIOS table ('RSMB').
constexpr std::uint32_t kFirmwareTableProviderRsmb = 0x52534D42u;

// GetSystemFirmwareTable: the size in bytes of the firmware table the
// provider and id name. The table is copied into the buffer only when it fits
// (size at least the table's); a buffer that is too small, or none, gets
// nothing and the answer is the size it needs. 0 when there is no such table.
class FirmwareTable {
public:
    virtual ~FirmwareTable() = default;
    virtual std::uint32_t getSystemFirmwareTable(std::uint32_t provider, std::uint32_t tableId,
                                                 void* buffer, std::uint32_t size) = 0;
};

// The backend of this build: the real call (windows) or the simulated
// machine's `smbios` section (native).
FirmwareTable& systemFirmwareTable();

namespace detail {
inline std::atomic<FirmwareTable*> firmwareTableOverride{nullptr};
}

// Puts another implementation in place of the backend (nullptr restores it)
// and returns the one it replaced. Meant for tests.
inline FirmwareTable* setFirmwareTable(FirmwareTable* replacement) {
    return detail::firmwareTableOverride.exchange(replacement);
}

inline std::uint32_t getSystemFirmwareTable(std::uint32_t provider, std::uint32_t tableId,
                                            void* buffer, std::uint32_t size) {
    FirmwareTable* o = detail::firmwareTableOverride.load();
    return (o ? *o : systemFirmwareTable()).getSystemFirmwareTable(provider, tableId, buffer, size);
}

} // namespace platform
