#pragma once

// A snapshot of the machine's present devices with their installed drivers.

#include "platform/DeviceSetup.h"

#include <cstdint>
#include <vector>

// One present device. A record holds data only: the set it was enumerated
// in is named but not owned, and the list that opened the set releases the
// set's driver lists, so a copy may outlive the set.
class W2KDEVINST {
public:
    W2KDEVINST();
    virtual ~W2KDEVINST();
    W2KDEVINST(const W2KDEVINST&) = default;
    W2KDEVINST& operator=(const W2KDEVINST&) = default;

    // The installed driver's install flags AND mask; 0 without a set.
    uint32_t HasDriverFlag(uint32_t mask) const;
    // SetupDiGetDeviceRegistryPropertyW of the device (its set must be open).
    int GetRegistryProperty(uint32_t property, uint32_t* type, void* buffer, uint32_t size,
                            uint32_t* required) const;

    void ClearDriver();

    platform::DevInfoSet hDevInfo;
    platform::DevInfoData DevInfoData;
    platform::DriverInfoData DrvInfoData;
    platform::DriverInfoDetail DrvInfoDetail;
    platform::DriverInstallParams DrvInstallParams;
    bool bHasDriverList; // the set holds a compatible-driver list for the device
};

class CWin2000DeviceList {
public:
    CWin2000DeviceList();
    virtual ~CWin2000DeviceList();
    CWin2000DeviceList(const CWin2000DeviceList&) = delete;
    CWin2000DeviceList& operator=(const CWin2000DeviceList&) = delete;

    int EnumeratePresentDevices();
    // Null: every class. The last result of the enumeration.
    int EnumerateClass(const platform::DeviceGuid* classGuid);
    int GetCount() const { return static_cast<int>(m_vDevices.size()); }
    W2KDEVINST* GetItem(int index);
    // The device's hardware IDs (a multi-string of size bytes): 1 when it
    // fits, else 0 with the size it needs stored back.
    int GetHardwareIds(int index, void* buffer, uint32_t* size);
    // Releases the driver lists, destroys the sets and forgets the records.
    void Clear();

private:
    std::vector<platform::DevInfoSet> m_vSets;
    std::vector<W2KDEVINST> m_vDevices;
};
