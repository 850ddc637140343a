/*
 * Builds a list of the present devices of one setup class, or of all classes, each with its
 * installed driver's data, install parameters and details. EnumerateClass opens a device
 * information set, keeps it in m_vSets, and appends one W2KDEVINST record per device, each holding
 * a copy of the set handle. Clear destroys each record's driver list before the sets those records
 * point into, and the destructor calls Clear. A record whose driver cannot be read keeps default
 * driver fields.
 */
#include "Source/Win2000DeviceList.h"

W2KDEVINST::W2KDEVINST() : hDevInfo(nullptr), bHasDriverList(false) {}

W2KDEVINST::~W2KDEVINST() = default;

void W2KDEVINST::ClearDriver() {
    DrvInfoData = platform::DriverInfoData();
    DrvInfoDetail = platform::DriverInfoDetail();
    DrvInstallParams = platform::DriverInstallParams();
}

uint32_t W2KDEVINST::HasDriverFlag(uint32_t mask) const {
    // Without a device set no flag is reported, even when the driver parameters hold some.
    if (!hDevInfo)
        return 0;
    return DrvInstallParams.flags & mask;
}

int W2KDEVINST::GetRegistryProperty(uint32_t property, uint32_t* type, void* buffer, uint32_t size,
                                    uint32_t* required) const {
    uint32_t t = 0, r = 0, error = 0;
    bool ok = platform::setupDiGetDeviceRegistryProperty(hDevInfo, DevInfoData, property, t, buffer,
                                                         size, r, error);
    if (type)
        *type = t;
    if (required)
        *required = r;
    return ok ? 1 : 0;
}

CWin2000DeviceList::CWin2000DeviceList() = default;

CWin2000DeviceList::~CWin2000DeviceList() {
    Clear();
}

int CWin2000DeviceList::EnumeratePresentDevices() {
    return EnumerateClass(nullptr);
}

int CWin2000DeviceList::EnumerateClass(const platform::DeviceGuid* classGuid) {
    uint32_t error = 0;
    // Without a class every class is enumerated; in both cases only present devices are listed.
    uint32_t flags = platform::kDigcfPresent | (classGuid ? 0 : platform::kDigcfAllClasses);
    platform::DevInfoSet set = platform::setupDiGetClassDevs(classGuid, flags, error);
    if (!set)
        return 0;
    // The set is kept for Clear even when the loop below ends in an error.
    m_vSets.push_back(set);
    int result = 1;
    for (uint32_t index = 0;; ++index) {
        W2KDEVINST record;
        record.hDevInfo = set;
        if (!platform::setupDiEnumDeviceInfo(set, index, record.DevInfoData, error)) {
            // The walk ends at the first index the set does not give. Only the no-more-items end
            // counts as success, and the records gathered so far stay either way.
            result = error == platform::kErrorNoMoreItems ? 1 : 0;
            break;
        }
        // Only the installed driver: the compatible-driver list then holds it alone.
        platform::DeviceInstallParams params;
        bool ok = platform::setupDiGetDeviceInstallParams(set, &record.DevInfoData, params, error);
        if (ok) {
            params.flagsEx |= platform::kDiFlagsExInstalledDriver;
            ok = platform::setupDiSetDeviceInstallParams(set, &record.DevInfoData, params, error);
        }
        if (ok) {
            ok = platform::setupDiBuildDriverInfoList(set, &record.DevInfoData,
                                                      platform::kSpditCompatDriver, error);
            // Set at once so that Clear destroys the list even when a later step fails.
            record.bHasDriverList = ok;
        }
        if (ok)
            ok = platform::setupDiEnumDriverInfo(set, &record.DevInfoData,
                                                 platform::kSpditCompatDriver, 0,
                                                 record.DrvInfoData, error);
        if (ok) {
            platform::DriverInstallParams installParams;
            if (platform::setupDiGetDriverInstallParams(set, &record.DevInfoData,
                                                        record.DrvInfoData, installParams, error))
                record.DrvInstallParams = installParams;
            platform::DriverInfoDetail detail;
            // The detail is kept on success and on an insufficient-buffer failure; any other
            // failure leaves it default.
            if (platform::setupDiGetDriverInfoDetail(set, &record.DevInfoData, record.DrvInfoData,
                                                     detail, error) ||
                error == platform::kErrorInsufficientBuffer)
                record.DrvInfoDetail = detail;
        } else {
            // Any failed step leaves all three driver fields default-constructed.
            record.ClearDriver();
        }
        m_vDevices.push_back(record);
    }
    return result;
}

W2KDEVINST* CWin2000DeviceList::GetItem(int index) {
    // The pointer points into m_vDevices, so a later enumeration that adds records can move it.
    if (index < 0 || index >= GetCount())
        return nullptr;
    return &m_vDevices[static_cast<size_t>(index)];
}

int CWin2000DeviceList::GetHardwareIds(int index, void* buffer, uint32_t* size) {
    W2KDEVINST* record = GetItem(index);
    if (!record || !size)
        return 0;
    uint32_t type = 0, required = 0;
    if (record->GetRegistryProperty(platform::kSpdrpHardwareId, &type, buffer, *size, &required)) {
        // The bytes the property filled, so that a reader stays within them.
        if (required < *size)
            *size = required;
        return 1;
    }
    // On failure the size can only grow, to the bytes needed, so the caller can retry with a
    // buffer that large.
    if (required > *size)
        *size = required;
    return 0;
}

void CWin2000DeviceList::Clear() {
    // Each record's driver list is released once, by the list that opened
    // its set, while the set is still alive.
    for (auto& record : m_vDevices)
        if (record.bHasDriverList && record.hDevInfo) {
            platform::setupDiDestroyDriverInfoList(record.hDevInfo, &record.DevInfoData,
                                                   platform::kSpditCompatDriver);
            record.bHasDriverList = false;
        }
    m_vDevices.clear();
    for (auto set : m_vSets)
        platform::setupDiDestroyDeviceInfoList(set);
    m_vSets.clear();
}
