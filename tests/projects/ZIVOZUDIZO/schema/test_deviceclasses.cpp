/*
 * Runs every schema device class through one table of rows, then checks keys, copies and operation
 * dispatch in separate tests. Each row builds a device and attaches it below a parent taken from a
 * fresh Tree. The Tree holds a root, an array controller and an adapter; a volume sits below the
 * adapter, and an array with a logical drive below the controller. Each row then checks the
 * device's type, published attributes and key, its sameness against a twin and a near twin, and
 * its clone. Keys are read after attaching, because most begin with an ancestor's key, as
 * AC:K,PY:0 begins with the controller's AC:K.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <zlib.h>

#include "projects/QUORMOD/core/eventdelta.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/schema/array.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/diskextent.h"
#include "projects/ZIVOZUDIZO/schema/drivecage.h"
#include "projects/ZIVOZUDIZO/schema/expander.h"
#include "projects/ZIVOZUDIZO/schema/externalarraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/failedarraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/hostbusadapter.h"
#include "projects/ZIVOZUDIZO/schema/logicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/mirrorgroup.h"
#include "projects/ZIVOZUDIZO/schema/nonravelinphysicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/paritygroup.h"
#include "projects/ZIVOZUDIZO/schema/phy.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/port.h"
#include "projects/ZIVOZUDIZO/schema/remotevolume.h"
#include "projects/ZIVOZUDIZO/schema/sensor.h"
#include "projects/ZIVOZUDIZO/schema/sep.h"
#include "projects/ZIVOZUDIZO/schema/slot.h"
#include "projects/ZIVOZUDIZO/schema/storageenclosure.h"
#include "projects/ZIVOZUDIZO/schema/storagevolume.h"
#include "projects/ZIVOZUDIZO/schema/tapedrive.h"
#include "projects/ZIVOZUDIZO/schema/tasks.h"
#include "projects/ZIVOZUDIZO/schema/ubmbackplane.h"
#include "tests/projects/ZIVOZUDIZO/schema/schemafixture.h"

namespace {

using SchemaTest::Address;
using SchemaTest::DevicePtr;
namespace QM = Interface::QUORMod;
namespace Z = Interface::ZivozudIzo;

using Attributes = std::map<std::string, std::string>;

// Takes ownership of device and sets each given attribute as plain text, in the map's key order,
// so a row can give a device the identity attributes its key is built from.
DevicePtr Published(Core::Device* device, const Attributes& attributes) {
    DevicePtr pointer(device);
    for (const auto& a : attributes) {
        pointer->SetAttribute(Core::Attribute(a.first, Core::AttributeValue(a.second)));
    }
    return pointer;
}

// Returns the decimal text of zlib's crc32 over the bytes of text, starting from 0, in the form
// the adapter and drive keys below expect.
std::string Crc(const std::string& text) {
    return std::to_string(
        crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

// Where a device of a row hangs when its key is read.
enum class Place { Alone, BelowController, BelowAdapter, BelowVolume, BelowLogicalDrive };

// One device class case. make builds the device under test, and key is its expected key once
// attached at place. published lists the attribute values it must carry besides the type. twin
// must compare as twinIsSame says, and nearTwin must never compare as the same.
struct ClassRow {
    const char* label;
    std::function<DevicePtr()> make;
    Place place;
    const char* type;
    std::string key;
    Attributes published; // besides the type
    std::function<DevicePtr()> twin;
    bool twinIsSame;
    std::function<DevicePtr()> nearTwin;
};

// The Tree's controller, its logical drive and the SEP rows share this base id.
const std::string controllerAddress = Address("ctl-base-1", 0, "");

// The parents of the rows, attached as the discoveries attach them.
struct Tree {
    // Identity K gives the controller the key AC:K, which begins every BelowController key in the
    // rows.
    DevicePtr controller{new Schema::ArrayController(controllerAddress, 32, 128, "K")};
    // The WWN port W1 gives the adapter the key HBA:W1, which the volume keys begin with.
    DevicePtr adapter{Published(new Schema::HostBusAdapter(Address("hba-base", 0, "")),
                                {{Z::HostBusAdapter::ATTR_NAME_WWN_PORT, "W1"}})};
    DevicePtr volume;
    DevicePtr array;
    DevicePtr logicalDrive;
    DevicePtr root;

    // The parents are attached top down, so each already has its place in the tree when a child is
    // added below it. The logical drive hangs below the array, yet its key, AC:K,LD:5 as ldKey
    // states, holds no array part.
    Tree() {
        root = SchemaTest::RootWith({controller, adapter});
        volume = DevicePtr(new Schema::StorageVolume(Address("hba-base", 4, "V"), "VOL", "M", "S",
                                                     "\\\\.\\PhysicalDrive4"));
        adapter->AddDevice(volume);
        array = DevicePtr(new Schema::Array(
            0, LogicalDriveMap(), PhysicalDriveMap(), PhysicalDriveMap(), PhysicalDriveMap(),
            PhysicalDriveMap(), PhysicalDriveMap(), Schema::Array::AddressList(), 0, false));
        controller->AddDevice(array);
        logicalDrive = DevicePtr(new Schema::LogicalDrive(5, Address("ctl-base-1", 5, "")));
        array->AddDevice(logicalDrive);
    }

    // Alone gives an empty pointer: the row's device stays detached and its key is read as it
    // stands.
    DevicePtr ParentFor(Place place) {
        switch (place) {
        case Place::BelowController:
            return controller;
        case Place::BelowAdapter:
            return adapter;
        case Place::BelowVolume:
            return volume;
        case Place::BelowLogicalDrive:
            return logicalDrive;
        default:
            return DevicePtr();
        }
    }
};

// Sets bit d % 8 of byte d / 8 on a map of default length; drive 4, for instance, is bit 4 of byte
// 0.
PhysicalDriveMap MapWithDrives(std::initializer_list<unsigned> drives) {
    PhysicalDriveMap map;
    for (unsigned d : drives) {
        map.GetData()[d / 8] |= static_cast<unsigned char>(1u << (d % 8));
    }
    return map;
}

// Mode 1 is published as the roaming spare rebuild mode, which the array row expects.
DevicePtr NewClassArray(std::uint16_t number, std::initializer_list<unsigned> dataDrives) {
    return DevicePtr(new Schema::Array(number, LogicalDriveMap(), MapWithDrives(dataDrives),
                                       PhysicalDriveMap(), PhysicalDriveMap(), PhysicalDriveMap(),
                                       PhysicalDriveMap(), Schema::Array::AddressList(), 1, false));
}

// Built anew on each call. The lambdas capture the address texts and drive lists by value, because
// they run after this function has returned. Only the key lambda of the drive outside the
// controllers captures by reference, and it runs at once.
std::vector<ClassRow> Rows() {
    const std::string sepAddress = Address("ctl-base-1", 7, "5000ABCD");
    const std::string nr1 = Address("hba-base", 2, "D2");
    const std::string nvme = Address("nvme-base", 0, "");
    const std::string hbaVolume = "HBA:W1";
    const std::string volumeKey = hbaVolume + ",SV:VOL\\\\.\\PhysicalDrive4";
    const std::string ldKey = "AC:K,LD:5";
    Schema::MirrorGroup::DriveList drives;
    drives.PushBack(3);
    Schema::ParityGroup::DriveList parity;
    parity.PushBack(3);
    return {
        {"failed controller",
         [] { return DevicePtr(new Schema::FailedArrayController("K")); },
         Place::Alone,
         "ATTR_VALUE_TYPE_FAILED_ARRAY_CONTROLLER",
         "FAC:K",
         {},
         [] { return DevicePtr(new Schema::FailedArrayController("K")); },
         true,
         // The working controller of the same identity is another class.
         [] { return DevicePtr(new Schema::ArrayController("a", 32, 128, "K")); }},
        {"array controller",
         [] { return DevicePtr(new Schema::ArrayController("a", 32, 128, "K")); },
         Place::Alone,
         "ATTR_VALUE_TYPE_ARRAY_CONTROLLER",
         "AC:K",
         {},
         [] { return DevicePtr(new Schema::ArrayController("b", 64, 256, "K")); },
         true,
         // An identity that only begins with the other is another controller.
         [] { return DevicePtr(new Schema::ArrayController("a", 32, 128, "K2")); }},
        {"slot",
         [] { return DevicePtr(new Schema::Slot("PCIe 1")); },
         Place::Alone,
         "ATTR_VALUE_TYPE_SLOT",
         "Slot:PCIe 1",
         {},
         [] { return DevicePtr(new Schema::Slot("PCIe 1")); },
         true,
         [] { return DevicePtr(new Schema::Slot("PCIe 2")); }},
        {"phy 0",
         [] { return DevicePtr(new Schema::Phy(0)); },
         Place::BelowController,
         "ATTR_VALUE_TYPE_PHY",
         "AC:K,PY:0",
         {{Z::Phy::ATTR_NAME_PHY_NUMBER, "0"}},
         [] { return DevicePtr(new Schema::Phy(0)); },
         true,
         [] { return DevicePtr(new Schema::Phy(1)); }},
        {"phy 65535",
         [] { return DevicePtr(new Schema::Phy(65535)); },
         Place::BelowController,
         "ATTR_VALUE_TYPE_PHY",
         "AC:K,PY:65535",
         {{Z::Phy::ATTR_NAME_PHY_NUMBER, "65535"}},
         [] { return DevicePtr(new Schema::Phy(65535)); },
         true,
         [] { return DevicePtr(new Schema::Phy(6553)); }},
        // A rediscovered sensor, task or UBM backplane is "xxx" until attached;
        // its own field still finds its attached self.
        {"sensor",
         [] { return DevicePtr(new Schema::Sensor("x", 3)); },
         Place::BelowController,
         "ATTR_VALUE_TYPE_SENSOR",
         "AC:K,Sensor:3",
         {},
         [] { return DevicePtr(new Schema::Sensor("x", 3)); },
         true,
         [] { return DevicePtr(new Schema::Sensor("x", 4)); }},
        {"task",
         [] { return DevicePtr(new Schema::Tasks("x", "SurfaceScan")); },
         Place::BelowController,
         "ATTR_VALUE_TYPE_TASK",
         "AC:K,Task:SurfaceScan",
         {},
         [] { return DevicePtr(new Schema::Tasks("x", "SurfaceScan")); },
         true,
         [] { return DevicePtr(new Schema::Tasks("x", "Other")); }},
        {"UBM backplane",
         [] { return DevicePtr(new Schema::UBMBackplane("x", "7:0")); },
         Place::BelowController,
         "ATTR_VALUE_TYPE_UBM_BACKPLANE",
         "AC:K,UBMBackplane:7:0",
         {},
         [] { return DevicePtr(new Schema::UBMBackplane("x", "7:0")); },
         true,
         [] { return DevicePtr(new Schema::UBMBackplane("x", "7:1")); }},
        {"disk extent",
         [] { return DevicePtr(new Schema::DiskExtent(2, 0, 0, "C:\\", "Part", false)); },
         Place::BelowVolume,
         "ATTR_VALUE_TYPE_DISK_EXTENT",
         volumeKey + ",DE:2",
         {{Z::DiskExtent::ATTR_NAME_DISK_EXTENT_SIZE, "0"},
          {Z::DiskExtent::ATTR_NAME_DISK_EXTENT_OFFSET, "0"},
          {Z::DiskExtent::ATTR_NAME_DISK_EXTENT_NAME, "Part"},
          {Z::DiskExtent::ATTR_NAME_DISK_EXTENT_MOUNT_POINT, "C:\\"},
          {Z::DiskExtent::ATTR_NAME_DISK_EXTENT_WINDOWS_DYNAMIC_DISK,
           "ATTR_VALUE_DISK_EXTENT_WINDOWS_DYNAMIC_DISK_FALSE"}},
         [] { return DevicePtr(new Schema::DiskExtent(2, 9, 9, "D:\\", "Other", true)); },
         true,
         [] { return DevicePtr(new Schema::DiskExtent(3, 0, 0, "C:\\", "Part", false)); }},
        {"port",
         [] { return DevicePtr(new Schema::Port("x", 0)); },
         Place::BelowController,
         "ATTR_VALUE_TYPE_PORT",
         "AC:K,Port:0",
         {},
         [] { return DevicePtr(new Schema::Port("y", 0)); },
         true,
         [] { return DevicePtr(new Schema::Port("x", 1)); }},
        {"tape drive",
         [] { return DevicePtr(new Schema::TapeDrive(Address("b", 0, ""), 65535)); },
         Place::BelowController,
         "ATTR_VALUE_TYPE_TAPE_DRIVE",
         "AC:K,TD:65535",
         {{Z::TapeDrive::ATTR_NAME_DEVICE_NUMBER, "65535"}},
         [] { return DevicePtr(new Schema::TapeDrive(Address("c", 0, ""), 65535)); },
         true,
         [] { return DevicePtr(new Schema::TapeDrive(Address("b", 0, ""), 0)); }},
        {"storage volume",
         [] {
             // The key puts ABC and the access name together with no separator, after HBA:W1 and
             // ,SV:.
             return DevicePtr(new Schema::StorageVolume(Address("b", 1, ""), "ABC", "Model", "SN1",
                                                        "\\\\.\\PhysicalDrive1"));
         },
         Place::BelowAdapter,
         "ATTR_VALUE_TYPE_STORAGE_VOLUME",
         hbaVolume + ",SV:ABC\\\\.\\PhysicalDrive1",
         {{Z::StorageVolume::ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER, "ABC"},
          {Z::StorageVolume::ATTR_NAME_VOLUME_MODEL, "Model"},
          {Z::StorageVolume::ATTR_NAME_VOLUME_SERIAL_NUMBER, "SN1"},
          {Z::StorageVolume::ATTR_NAME_DRIVE_ACCESS_NAME, "\\\\.\\PhysicalDrive1"}},
         // Blanks around the access name do not make another volume.
         [] {
             // Model M2 and serial SN2 differ too, so neither takes part in the identity; the
             // unique identifier and the trimmed access name do.
             return DevicePtr(new Schema::StorageVolume(Address("b", 1, ""), "ABC", "M2", "SN2",
                                                        " \\\\.\\PhysicalDrive1 "));
         },
         true,
         [] {
             // Only the unique identifier differs, ABD against ABC.
             return DevicePtr(new Schema::StorageVolume(Address("b", 1, ""), "ABD", "Model", "SN1",
                                                        "\\\\.\\PhysicalDrive1"));
         }},
        {"expander",
         [] { return DevicePtr(new Schema::Expander(Address("b", 12, "E1"))); },
         Place::BelowController,
         "ATTR_VALUE_TYPE_EXPANDER",
         "AC:K,E:12",
         {{Z::Expander::ATTR_NAME_DEVICE_NUMBER, "12"}},
         // Only the base id and the protocol address identify it.
         [] { return DevicePtr(new Schema::Expander(Address("b", 13, "E1", "slot 9"))); },
         true,
         [] { return DevicePtr(new Schema::Expander(Address("other", 12, "E1"))); }},
        {"adapter by node name",
         [] {
             // The key is HBA:, the CRC of the node name, a colon and the IDE channel; the WWN
             // port given here plays no part in it.
             return Published(new Schema::HostBusAdapter(Address("b", 0, "")),
                              {{Z::HostBusAdapter::ATTR_NAME_DEVICE_NODE_NAME, "PCI\\VEN_1"},
                               {Z::HostBusAdapter::ATTR_NAME_DEVICE_IDE_CHANNEL, "1"},
                               {Z::HostBusAdapter::ATTR_NAME_WWN_PORT, "ignored"}});
         },
         Place::Alone,
         "ATTR_VALUE_TYPE_HBA",
         "HBA:" + Crc("PCI\\VEN_1") + ":1",
         {},
         [] {
             // Base id c against b, and no WWN port: with the node name and channel equal, neither
             // decides sameness.
             return Published(new Schema::HostBusAdapter(Address("c", 0, "")),
                              {{Z::HostBusAdapter::ATTR_NAME_DEVICE_NODE_NAME, "PCI\\VEN_1"},
                               {Z::HostBusAdapter::ATTR_NAME_DEVICE_IDE_CHANNEL, "1"}});
         },
         true,
         [] {
             // Without the IDE channel the identity differs.
             return Published(new Schema::HostBusAdapter(Address("b", 0, "")),
                              {{Z::HostBusAdapter::ATTR_NAME_DEVICE_NODE_NAME, "PCI\\VEN_1"}});
         }},
        {"adapter by PCI parts",
         [] {
             // The key is the PCI bus and function joined by an underscore, 5_0; the device id is
             // left out.
             return Published(new Schema::HostBusAdapter(Address("b", 0, "")),
                              {{Z::HostBusAdapter::ATTR_NAME_PCI_BUS, "5"},
                               {Z::HostBusAdapter::ATTR_NAME_PCI_FUNCTION, "0"},
                               {Z::HostBusAdapter::ATTR_NAME_DEVICE_ID, "ignored"}});
         },
         Place::Alone,
         "ATTR_VALUE_TYPE_HBA",
         "HBA:5_0",
         {},
         [] {
             return Published(new Schema::HostBusAdapter(Address("b", 0, "")),
                              {{Z::HostBusAdapter::ATTR_NAME_PCI_BUS, "5"},
                               {Z::HostBusAdapter::ATTR_NAME_PCI_FUNCTION, "0"}});
         },
         true,
         [] {
             // Bus 6 instead of 5 makes another adapter.
             return Published(new Schema::HostBusAdapter(Address("b", 0, "")),
                              {{Z::HostBusAdapter::ATTR_NAME_PCI_BUS, "6"},
                               {Z::HostBusAdapter::ATTR_NAME_PCI_FUNCTION, "0"}});
         }},
        // Adapters without identity attributes keep apart by their base ids.
        {"adapter without identity",
         [] { return DevicePtr(new Schema::HostBusAdapter(Address("base-A", 0, ""))); },
         Place::Alone,
         "ATTR_VALUE_TYPE_HBA",
         "HBA::Fallthru:base-A",
         {},
         [] { return DevicePtr(new Schema::HostBusAdapter(Address("base-A", 3, "x"))); },
         true,
         [] { return DevicePtr(new Schema::HostBusAdapter(Address("base-B", 0, ""))); }},
        {"remote volume number only",
         [] {
             // The key is RV:, the empty unique identifier, then ,V: and the volume number.
             return Published(new Schema::RemoteVolume(),
                              {{Z::RemoteVolume::ATTR_NAME_VOLUME_NUMBER, "2"}});
         },
         Place::Alone,
         "ATTR_VALUE_TYPE_REMOTE_VOLUME",
         "RV:,V:2",
         {},
         [] {
             return Published(new Schema::RemoteVolume(),
                              {{Z::RemoteVolume::ATTR_NAME_VOLUME_NUMBER, "2"}});
         },
         true,
         [] {
             // The same text 2 given as a unique identifier instead of a volume number does not
             // match.
             return Published(new Schema::RemoteVolume(),
                              {{Z::RemoteVolume::ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER, "2"}});
         }},
        {"remote volume bare",
         [] { return DevicePtr(new Schema::RemoteVolume()); },
         Place::Alone,
         "ATTR_VALUE_TYPE_REMOTE_VOLUME",
         "RV:",
         {},
         [] { return DevicePtr(new Schema::RemoteVolume()); },
         true,
         [] {
             // A volume number of 0 is not taken for an unset one.
             return Published(new Schema::RemoteVolume(),
                              {{Z::RemoteVolume::ATTR_NAME_VOLUME_NUMBER, "0"}});
         }},
        // Device 12 of box 3 and device 1 of box 23 no longer share a key.
        {"external controller 12/3",
         [] {
             // The key is EAC:, the device number, a colon and the box index. With the colon, 12:3
             // and 1:23 stay apart, where joining them plainly would give 123 for both. The twin,
             // device 40 with no box index, is still the same, while the near twins differ only in
             // base id or protocol address and are not.
             return Published(
                 new Schema::ExternalArrayController(Address("b", 12, "X")),
                 {{Z::ExternalArrayController::ATTR_NAME_REMOTE_ENCLOSURE_BOX_INDEX, "3"}});
         },
         Place::BelowController,
         "ATTR_VALUE_TYPE_EXTERNAL_ARRAY_CONTROLLER",
         "AC:K,EAC:12:3",
         {{Z::ExternalArrayController::ATTR_NAME_DEVICE_NUMBER, "12"}},
         [] { return DevicePtr(new Schema::ExternalArrayController(Address("b", 40, "X"))); },
         true,
         [] { return DevicePtr(new Schema::ExternalArrayController(Address("c", 12, "X"))); }},
        {"external controller 1/23",
         [] {
             // Device 1 in box 23 is told from device 12 in box 3 only by the colon in the key.
             return Published(
                 new Schema::ExternalArrayController(Address("b", 1, "Y")),
                 {{Z::ExternalArrayController::ATTR_NAME_REMOTE_ENCLOSURE_BOX_INDEX, "23"}});
         },
         Place::BelowController,
         "ATTR_VALUE_TYPE_EXTERNAL_ARRAY_CONTROLLER",
         "AC:K,EAC:1:23",
         {{Z::ExternalArrayController::ATTR_NAME_DEVICE_NUMBER, "1"}},
         [] { return DevicePtr(new Schema::ExternalArrayController(Address("b", 1, "Y"))); },
         true,
         [] { return DevicePtr(new Schema::ExternalArrayController(Address("b", 1, "Z"))); }},
        {"external controller without box",
         [] { return DevicePtr(new Schema::ExternalArrayController(Address("b", 3, "Q"))); },
         Place::BelowController,
         "ATTR_VALUE_TYPE_EXTERNAL_ARRAY_CONTROLLER",
         "AC:K,EAC:3:noRemoteBoxIndex",
         {{Z::ExternalArrayController::ATTR_NAME_DEVICE_NUMBER, "3"}},
         [] { return DevicePtr(new Schema::ExternalArrayController(Address("b", 3, "Q"))); },
         true,
         [] { return DevicePtr(new Schema::ExternalArrayController(Address("b", 3, "R"))); }},
        {"SEP by text",
         [sepAddress] { return DevicePtr(new Schema::SEP(sepAddress, true, "5000ABCD")); },
         Place::BelowController,
         "ATTR_VALUE_TYPE_SEP",
         "AC:K,S:5000ABCD",
         {{Z::SEP::ATTR_NAME_DEVICE_NUMBER, "7"}},
         [] {
             // The SEP key is S: and the text when the flag is set, else S: and the device number
             // 7. This twin, with another device number, a slot text and no flag, is still the
             // same, because base id and protocol address match.
             return DevicePtr(
                 new Schema::SEP(Address("ctl-base-1", 8, "5000ABCD", "s"), false, ""));
         },
         true,
         [] {
             // Another base id, ctl-base-2, makes another SEP.
             return DevicePtr(
                 new Schema::SEP(Address("ctl-base-2", 7, "5000ABCD"), true, "5000ABCD"));
         }},
        {"SEP by number",
         [sepAddress] { return DevicePtr(new Schema::SEP(sepAddress, false, "")); },
         Place::BelowController,
         "ATTR_VALUE_TYPE_SEP",
         "AC:K,S:7",
         {{Z::SEP::ATTR_NAME_DEVICE_NUMBER, "7"}},
         [sepAddress] { return DevicePtr(new Schema::SEP(sepAddress, false, "")); },
         true,
         [] {
             // Protocol address 5000ABCE against 5000ABCD makes another SEP, though base id and
             // device number match.
             return DevicePtr(new Schema::SEP(Address("ctl-base-1", 7, "5000ABCE"), false, ""));
         }},
        {"enclosure",
         [] { return DevicePtr(new Schema::StorageEnclosure(1, "SN-E", "ABC")); },
         Place::BelowController,
         "ATTR_VALUE_TYPE_STORAGE_ENCLOSURE",
         "AC:K,SE:ABC",
         {{Z::StorageEnclosure::ATTR_NAME_BOX, "1"},
          {Z::StorageEnclosure::ATTR_NAME_SERIAL_NUMBER, "SN-E"}},
         [] { return DevicePtr(new Schema::StorageEnclosure(2, "other", "ABC")); },
         true,
         [] { return DevicePtr(new Schema::StorageEnclosure(1, "SN-E", "ABD")); }},
        {"enclosure without identity",
         [] { return DevicePtr(new Schema::StorageEnclosure(0, "", "")); },
         Place::BelowController,
         "ATTR_VALUE_TYPE_STORAGE_ENCLOSURE",
         "AC:K,SE:",
         {{Z::StorageEnclosure::ATTR_NAME_BOX, "0"}},
         [] { return DevicePtr(new Schema::StorageEnclosure(0, "", "")); },
         true,
         [] { return DevicePtr(new Schema::StorageEnclosure(0, "", " ")); }},
        {"drive outside the controllers",
         [nr1, nvme] { return DevicePtr(new Schema::NonRavelinPhysicalDrive(nr1, nvme)); },
         Place::BelowAdapter,
         "ATTR_VALUE_TYPE_NON_RAVELIN_PHYSICAL_DRIVE",
         [&] {
             // The expected key pads the two joined addresses with NUL bytes up to 1024 bytes and
             // takes the CRC of all 1024, not of the text alone. The lambda runs at once, so the
             // row stores the resulting text.
             std::string padded(1024, '\0');
             const std::string text = nr1 + nvme;
             padded.replace(0, text.size(), text);
             return "NONRNPD:" + Crc(padded);
         }(),
         {},
         [nr1, nvme] { return DevicePtr(new Schema::NonRavelinPhysicalDrive(nr1, nvme)); },
         true,
         [nr1, nr2 = Address("nvme-base-2", 0, "")] {
             // A different second address makes a different drive.
             return DevicePtr(new Schema::NonRavelinPhysicalDrive(nr1, nr2));
         }},
        {"physical drive",
         [] { return DevicePtr(new Schema::PhysicalDrive(Address("b", 12, "P"), 12, 5, 0)); },
         Place::BelowController,
         "ATTR_VALUE_TYPE_PHYSICAL_DRIVE",
         "AC:K,PD:12.0",
         {{Z::PhysicalDrive::ATTR_NAME_DEVICE_NUMBER, "12"},
          {Z::PhysicalDrive::ATTR_NAME_LUN_NUMBER, "0"},
          {Z::PhysicalDrive::ATTR_NAME_DRIVE_TYPE, "ATTR_VALUE_DRIVE_TYPE_DATA"}},
         // Only the device number is compared, not the LUN.
         [] { return DevicePtr(new Schema::PhysicalDrive(Address("b", 12, "P"), 12, 1, 1)); },
         true,
         [] { return DevicePtr(new Schema::PhysicalDrive(Address("b", 12, "P"), 13, 5, 0)); }},
        {"array",
         [] {
             // Array number 3 gives the key part A:3.
             return NewClassArray(3, {1, 2});
         },
         Place::BelowController,
         "ATTR_VALUE_TYPE_ARRAY",
         "AC:K,A:3",
         {{Z::Array::ATTR_NAME_ARRAY_NUMBER, "3"},
          {Z::Array::ATTR_NAME_SPARE_REBUILD_MODE, "ATTR_VALUE_SPARE_REBUILD_MODE_ROAMING"}},
         // Renumbered, same data drives: the same array.
         [] {
             // Both logical maps are empty and the data maps are equal, so the differing array
             // number does not matter.
             return NewClassArray(4, {1, 2});
         },
         true,
         [] {
             // The number is the same, but the data maps differ. With both volume maps empty and
             // so equal, the arrays would still need a shared data drive, and they have none:
             // another array.
             return NewClassArray(3, {3, 4});
         }},
        {"logical drive",
         [] { return DevicePtr(new Schema::LogicalDrive(7, Address("b", 7, ""))); },
         Place::BelowController,
         "ATTR_VALUE_TYPE_LOGICAL_DRIVE",
         "AC:K,LD:7",
         {{Z::LogicalDrive::ATTR_NAME_DRIVE_NUMBER, "7"}},
         [] { return DevicePtr(new Schema::LogicalDrive(7, Address("c", 7, ""))); },
         true,
         [] { return DevicePtr(new Schema::LogicalDrive(70, Address("b", 7, ""))); }},
        {"mirror group",
         [drives] { return DevicePtr(new Schema::MirrorGroup(0, drives)); },
         Place::BelowLogicalDrive,
         "ATTR_VALUE_TYPE_MIRROR_GROUP",
         ldKey + ",MG:0",
         {{Z::MirrorGroup::ATTR_NAME_MIRROR_GROUP_NUMBER, "0"}},
         [] { return DevicePtr(new Schema::MirrorGroup(0, Schema::MirrorGroup::DriveList())); },
         true,
         // A parity group of the same number is another device.
         [parity] { return DevicePtr(new Schema::ParityGroup(0, parity)); }},
        {"parity group",
         [parity] { return DevicePtr(new Schema::ParityGroup(1, parity)); },
         Place::BelowLogicalDrive,
         "ATTR_VALUE_TYPE_PARITY_GROUP",
         ldKey + ",PG:1",
         {{Z::ParityGroup::ATTR_NAME_PARITY_GROUP_NUMBER, "1"}},
         [parity] { return DevicePtr(new Schema::ParityGroup(1, parity)); },
         true,
         [parity] { return DevicePtr(new Schema::ParityGroup(2, parity)); }},
        // Box 12 cage 1 and box 1 cage 21 on one port no longer share a key.
        {"drive cage 12/1",
         [] { return DevicePtr(new Schema::DriveCage(12, 1, "1I", PhysicalDriveMap())); },
         Place::BelowController,
         "ATTR_VALUE_TYPE_DRIVE_CAGE",
         "AC:K,DC:12:1:1I",
         {{Z::DriveCage::ATTR_NAME_PORT, "1I"}},
         [] { return DevicePtr(new Schema::DriveCage(12, 1, "1I", MapWithDrives({4}))); },
         true,
         // Port texts differing in letter case are different ports.
         [] { return DevicePtr(new Schema::DriveCage(12, 1, "1i", PhysicalDriveMap())); }},
        {"drive cage 1/21",
         [] { return DevicePtr(new Schema::DriveCage(1, 21, "1I", PhysicalDriveMap())); },
         Place::BelowController,
         "ATTR_VALUE_TYPE_DRIVE_CAGE",
         "AC:K,DC:1:21:1I",
         {{Z::DriveCage::ATTR_NAME_PORT, "1I"}},
         [] { return DevicePtr(new Schema::DriveCage(1, 21, "1I", PhysicalDriveMap())); },
         true,
         [] { return DevicePtr(new Schema::DriveCage(12, 1, "1I", PhysicalDriveMap())); }},
    };
}

// Each row gets its own Tree, so no parent carries children left by an earlier row.
TEST(DeviceClasses, TypeKeyAttributesAndSameness) {
    for (const ClassRow& row : Rows()) {
        SCOPED_TRACE(row.label);
        Tree tree;
        DevicePtr device = row.make();
        // The type is checked before attaching, so it must be set when the device is built.
        EXPECT_EQ(device->GetAttribute(QM::ATTR_NAME_TYPE), row.type);
        for (const auto& a : row.published) {
            EXPECT_EQ(device->GetAttribute(a.first), a.second) << a.first;
        }
        DevicePtr parent = tree.ParentFor(row.place);
        // Alone rows are never attached, so their keys, such as FAC:K or HBA:5_0, come from the
        // device alone.
        if (parent) {
            ASSERT_TRUE(parent->AddDevice(device));
        }
        EXPECT_EQ(device->GetUniqueId(), row.key);
        // The unique-id attribute is written only on attaching: a detached device still answers
        // its key but publishes an empty attribute.
        EXPECT_EQ(device->GetAttribute(QM::ATTR_NAME_UNIQUE_ID), parent ? row.key : "");

        // Sameness as a rediscovery asks it: the new, detached device against
        // the one in the tree.
        EXPECT_EQ(row.twin()->IsSameDevice(*device), row.twinIsSame);
        // Every near twin must fail, including those of the same class that differ in a single
        // identity field.
        EXPECT_FALSE(row.nearTwin()->IsSameDevice(*device));
        // No class takes a device of another class for itself.
        Core::Device& otherClass =
            std::string(row.type) == "ATTR_VALUE_TYPE_HBA" ? *tree.controller : *tree.adapter;
        // An adapter row is compared with the tree's controller and every other row with the
        // tree's adapter. This keeps the other device of another class, since an adapter row would
        // otherwise meet its own class.
        EXPECT_FALSE(device->IsSameDevice(otherClass));

        // A clone keeps attributes and fields, and has no parent.
        DevicePtr clone = device->Clone();
        // Clone leaves the copy detached even when the source has a parent.
        EXPECT_FALSE(clone->HasParent());
        EXPECT_EQ(clone->GetAttribute(QM::ATTR_NAME_TYPE), row.type);
    }
}

// Before attaching, the port, sensor, task and UBM backplane keys read xxx. The tape drive key
// keeps its own part after an empty controller part and a comma, and the logical drive key is its
// bare number.
TEST(DeviceClasses, ArrayControllerRelativeKeysWithoutParent) {
    // Not yet attached: "xxx"; a controller-relative key below no controller
    // starts from the empty text rather than failing.
    EXPECT_EQ(DevicePtr(new Schema::Port("x", 1))->GetKey(), "xxx");
    EXPECT_EQ(DevicePtr(new Schema::Sensor("x", 1))->GetKey(), "xxx");
    EXPECT_EQ(DevicePtr(new Schema::Tasks("x", "SurfaceScan"))->GetKey(), "xxx");
    EXPECT_EQ(DevicePtr(new Schema::UBMBackplane("x", "1:0"))->GetKey(), "xxx");
    EXPECT_EQ(DevicePtr(new Schema::TapeDrive("x", 0))->GetKey(), ",TD:0");
    EXPECT_EQ(DevicePtr(new Schema::LogicalDrive(5, "x"))->GetKey(), "5");

    // Below an adapter a port finds no array controller.
    DevicePtr adapter(new Schema::HostBusAdapter(Address("b", 0, "")));
    DevicePtr failed(new Schema::FailedArrayController("F"));
    DevicePtr root = SchemaTest::RootWith({adapter, failed});
    DevicePtr port(new Schema::Port("x", 2));
    adapter->AddDevice(port);
    EXPECT_EQ(port->GetKey(), ",Port:2");
    // A failed controller stands in for the array controller.
    DevicePtr sensor(new Schema::Sensor("x", 0));
    failed->AddDevice(sensor);
    EXPECT_EQ(sensor->GetKey(), "FAC:F,Sensor:0");
}

// A class whose refresh starts by emptying its store, handed its own
// attached object again, keeps what it had.
TEST(DeviceClasses, PublishingTheAttachedControllerAgainKeepsItsAttributes) {
    // RootWith attaches the controller. Adding it again must be refused, and must leave its type
    // and unique-id attributes and the root's single child as they were.
    DevicePtr controller(new Schema::ArrayController(Address("c", 0, ""), 32, 128, "K"));
    DevicePtr root = SchemaTest::RootWith({controller});
    ASSERT_EQ(controller->GetParent().get(), root.get());

    // AddDevice returns false for a device already in place.
    EXPECT_FALSE(root->AddDevice(controller));
    EXPECT_EQ(controller->GetAttribute(QM::ATTR_NAME_TYPE), "ATTR_VALUE_TYPE_ARRAY_CONTROLLER");
    EXPECT_EQ(controller->GetAttribute(QM::ATTR_NAME_UNIQUE_ID), "AC:K");
    // One child after the second add means no duplicate entry was made.
    EXPECT_EQ(std::distance(root->ChildrenBegin(), root->ChildrenEnd()), 1);
}

// Records each event it is told of as its qualifier and unique id; an empty record means the
// comparison reported nothing.
class CountingSubscriber : public Core::EventSubscriber {
public:
    void Notify(Core::AttributeSource& event) override {
        seen.push_back(event.GetAttribute(QM::ATTR_NAME_EVENT_QUALIFIER) + " " +
                       event.GetAttribute(QM::ATTR_NAME_UNIQUE_ID));
    }
    std::vector<std::string> seen;
};

// A copy of a subtree below the root answers the keys of its source, also
// where a key is built from an ancestor that was not copied; the tree-delta
// poller compares such a copy with the live subtree.
TEST(DeviceClasses, CopiedSubtreeKeepsTheKeysOfItsSource) {
    // Builds root and controller, then sensor, task, UBM backplane and enclosure below the
    // controller, and a SEP below the enclosure; the sensor's key needs the controller above it.
    DevicePtr controller(new Schema::ArrayController(Address("c", 0, ""), 32, 128, "K"));
    DevicePtr root = SchemaTest::RootWith({controller});
    DevicePtr sensor(new Schema::Sensor("x", 0));
    DevicePtr tasks(new Schema::Tasks("x", "SurfaceScan"));
    DevicePtr backplane(new Schema::UBMBackplane("x", "1:0"));
    DevicePtr enclosure(new Schema::StorageEnclosure(1, "S", "E1"));
    DevicePtr sep(new Schema::SEP(Address("b", 1, "S"), false, ""));
    controller->AddDevice(sensor);
    controller->AddDevice(tasks);
    controller->AddDevice(backplane);
    controller->AddDevice(enclosure);
    enclosure->AddDevice(sep);
    ASSERT_EQ(sensor->GetUniqueId(), "AC:K,Sensor:0");

    struct Case {
        const char* label;
        DevicePtr top;
    };
    // Copies are taken at four levels: the controller, a middle node, a leaf whose key comes from
    // the uncopied controller, and the whole tree.
    for (const Case& c : {Case{"controller", controller}, Case{"enclosure", enclosure},
                          Case{"sensor", sensor}, Case{"root", root}}) {
        SCOPED_TRACE(c.label);
        // The copy is detached, yet every key in it must match the source.
        DevicePtr copy = c.top->CloneTree();
        ASSERT_TRUE(copy);
        EXPECT_FALSE(copy->HasParent());
        EXPECT_EQ(copy->GetUniqueId(), c.top->GetUniqueId());
        std::vector<std::string> sourceIds, copyIds;
        // Collects unique ids depth first, each parent before its children in child order, so
        // equal lists show the same devices in the same order.
        std::function<void(Core::Device&, std::vector<std::string>&)> walk =
            [&walk](Core::Device& d, std::vector<std::string>& ids) {
                ids.push_back(d.GetUniqueId());
                for (auto it = d.ChildrenBegin(); it != d.ChildrenEnd(); ++it) {
                    walk(**it, ids);
                }
            };
        walk(*c.top, sourceIds);
        walk(*copy, copyIds);
        EXPECT_EQ(copyIds, sourceIds);

        Common::shared_ptr<CountingSubscriber> events(new CountingSubscriber());
        // The copy and the live subtree are passed in that order; any difference would reach the
        // subscriber as an event.
        EventDelta::CompareTrees(events, copy, c.top);
        EXPECT_EQ(events->seen, std::vector<std::string>());
    }
    // The copy of a copy still answers the source's keys.
    DevicePtr copy = controller->CloneTree()->CloneTree();
    EXPECT_EQ((*copy->ChildrenBegin())->GetUniqueId(), "AC:K,Sensor:0");
}

// Operations reach a device only through the visitor of its class.
class SepOnly : public Schema::VisitorSEP, public Core::DeviceOperation {
public:
    SepOnly() : Core::DeviceOperation(7) {}
    std::string GetOperationName() override { return "TEST_SEP_ONLY"; }
    int GetCategory() override { return CATEGORY_READ; }
    // The using declaration below keeps the other visit overloads of DeviceOperation visible next
    // to this override, which would otherwise hide them.
    Core::OperationReturn visit(Schema::SEP&) override {
        return Core::OperationReturn(QM::ATTR_VALUE_STATUS_SUCCESS);
    }
    using Core::DeviceOperation::visit;
};

// The SEP, whose class visitor the operation implements, reports success. The expander, whose
// visitor it does not implement, gets the status PERFORM_NOT_REACHABLE instead.
TEST(DeviceClasses, AcceptReachesOnlyTheClassVisitor) {
    Common::shared_ptr<Core::DeviceOperation> op(new SepOnly());
    DevicePtr sep(new Schema::SEP(Address("b", 1, "S"), false, ""));
    EXPECT_TRUE(sep->PerformOperation(op).IsSuccess());
    DevicePtr expander(new Schema::Expander(Address("b", 1, "S")));
    Core::OperationReturn missed = expander->PerformOperation(op);
    EXPECT_EQ(missed.GetAttribute(QM::ATTR_NAME_STATUS), "ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE");
}

} // namespace
