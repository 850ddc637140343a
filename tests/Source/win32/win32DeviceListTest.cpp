/*
 * Runs device enumeration against the real system: the present-device list and the base
 * component's list must both build, an index equal to the count yields null, and a made-up
 * hardware ID matches nothing.
 */
#include "Source/Win2000DeviceList.h"
#include "Source/basecomp.h"

#include <gtest/gtest.h>

#include <vector>

// The present-device list over the real SetupAPI, read-only.

namespace {

TEST(Win32DeviceList, Builds) {
    CWin2000DeviceList list;
    EXPECT_EQ(1, list.EnumeratePresentDevices());
    for (int i = 0; i < list.GetCount(); ++i) {
        std::vector<char16_t> ids(1024);
        // The size goes in as bytes, not characters: 1024 units of two bytes give 2048.
        uint32_t size = static_cast<uint32_t>(ids.size() * sizeof(char16_t));
        list.GetHardwareIds(i, ids.data(), &size); // devices without IDs answer 0
    }
    EXPECT_EQ(nullptr, list.GetItem(list.GetCount()));
    CBaseComponent component;
    EXPECT_EQ(1, component.BuildPnPDeviceList());
    EXPECT_EQ(0, component.FindPnPDevice(u"PCI\\VEN_FFFE&DEV_FFFE", nullptr));
}

} // namespace
