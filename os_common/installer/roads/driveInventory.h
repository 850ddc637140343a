#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

class ComponentLogger;

// A drive's flash status until the flash run sets one. No exit status has this
// value, so a drive that was never flashed maps to no update-manager status
// and can never read as a success (0 would).
constexpr std::int32_t unsetFlashStatus = -1;

// The drives one boot road found and the sets the installer sorts them into.
template <typename Record> class DriveInventory {
public:
    using DriveList = std::list<Record>;
    using DriveVector = std::vector<Record>;

    // Not owned.
    ComponentLogger* logger = nullptr;
    // Every drive found, in the order found.
    DriveList drives;
    // Drives whose model the component supports.
    DriveVector candidates;
    // Candidates left alone because they are up to date or newer.
    DriveVector upToDate;
    DriveVector newer;
    // The drives to flash, in flash order.
    DriveVector toFlash;
    // Drives whose model the component does not list.
    DriveVector unsupported;

protected:
    DriveInventory() = default;
};

// Keeps the one process-wide inventory of a road: created on first use,
// freed by shutdown, created again, empty, by the next use.
template <typename Inventory> class InventoryHolder {
public:
    // make creates the inventory; the inventory's own members can reach its
    // constructor.
    template <typename Make> static Inventory* instance(Make make) {
        std::lock_guard<std::mutex> hold(mutex());
        if (!slot())
            slot().reset(make());
        return slot().get();
    }

    static void shutdown() {
        std::unique_ptr<Inventory> gone;
        {
            std::lock_guard<std::mutex> hold(mutex());
            gone.swap(slot());
        }
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::unique_ptr<Inventory>& slot() {
        static std::unique_ptr<Inventory> s;
        return s;
    }
};
