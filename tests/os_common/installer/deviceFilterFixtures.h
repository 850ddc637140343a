#pragma once

// Devices, trees and an installer for the tests of the device filters, the
// flashable finder and the choice of flash candidates.

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../../fixtures/installerFiles.h"
#include "../../fixtures/testDevices.h"
#include "os_common/hal/flashDevice.h"
#include "os_common/installer/installer.h"
#include "os_common/logging/componentLogger.h"

namespace filtertest {

// A test device that supports exactly the flash modes the test lists.
template <class Base> class ModalDevice : public Base {
public:
    using Base::Base;
    bool supportsRuvadEzoe(std::int32_t mode) const override {
        return this->getHwInterface() != nullptr && modes.count(mode) != 0;
    }
    std::set<std::int32_t> modes = {hal::FlashDeviceBase::Immediate,
                                    hal::FlashDeviceBase::Deferred};
};

using Controller = ModalDevice<devicetest::TestController>;
using Sep = ModalDevice<devicetest::TestSep>;
using Disk = ModalDevice<devicetest::TestDisk>;
using Other = ModalDevice<devicetest::TestOther>;

constexpr std::int32_t sas = hal::FlashDevice::Disk::Sas;
constexpr std::int32_t sata = hal::FlashDevice::Disk::Sata;
constexpr std::int32_t nvme = hal::FlashDevice::Disk::Nvme;
constexpr std::int32_t otherInterface = hal::FlashDevice::Disk::OtherInterface;

// Builds devices below a root the caller holds. Nodes are created with new:
// the root's holder deletes the tree (an installer does), or the tree frees
// them itself when told to.
class TreeBuilder {
public:
    TreeBuilder(devicetest::TestStorageApi& api, hal::DeviceBase& root, bool ownsNodes)
        : api(api), root(root), ownsNodes(ownsNodes) {}
    ~TreeBuilder() {
        if (ownsNodes) {
            root.deleteTree();
        }
    }
    TreeBuilder(const TreeBuilder&) = delete;
    TreeBuilder& operator=(const TreeBuilder&) = delete;

    // The market name gives the description "<name> in Slot <slot>".
    Controller* controller(const std::string& id, const std::string& productId,
                           const std::string& marketName = "Array Ctrl: Ravelin K100",
                           hal::DeviceBase* parent = nullptr) {
        auto* device = new Controller(id, &api, "1.00", productId);
        api.setType(id, "CtrlAttrNameType");
        api.set(id, "CtrlAttrMarketName", marketName);
        api.set(id, "CtrlAttrSlot", "1");
        return attach(device, parent);
    }
    Sep* sep(const std::string& id, const std::string& productId, hal::DeviceBase* parent) {
        auto* device = new Sep(id, &api, "2.00", productId);
        api.setType(id, "SEPAttrNameType");
        return attach(device, parent);
    }
    // A drive of the maker (vendor value set), SPC level 6, of kind 4 unless
    // the type's short name says otherwise.
    Disk* disk(const std::string& id, std::int32_t interfaceClass, const std::string& productId,
               hal::DeviceBase* parent, const std::string& typeName = "PhysicalDriveAttrNameType") {
        auto* device = new Disk(id, &api, "QJD1", interfaceClass, productId, parent);
        api.setType(id, typeName);
        api.set(id, "PhysicalDriveAttrVendor", api.PhysicalDriveAttrVendorValueQJ);
        api.set(id, "PhysicalDriveAttrSPCRev", "6");
        return attach(device, parent);
    }
    Other* other(const std::string& id, hal::DeviceBase* parent) {
        return attach(new Other(id, &api, "1.00"), parent);
    }
    // A device that the storage API cannot reach.
    Other* unreachable(const std::string& id, hal::DeviceBase* parent) {
        return attach(new Other(id, nullptr, "1.00"), parent);
    }

    void setBadStatus(const hal::DeviceBase* device) {
        const std::int32_t kind = device->getDeviceType();
        if (kind == hal::DeviceBase::Controller) {
            api.set(device->getId(), "CtrlAttrStatus", "FAILED");
        } else if (kind == hal::DeviceBase::Sep) {
            api.set(device->getId(), "SEPAttrStatus", "FAILED");
        } else {
            api.set(device->getId(), "PhysicalDriveAttrStatus", "FAILED");
        }
    }

    devicetest::TestStorageApi& api;

private:
    template <class T> T* attach(T* device, hal::DeviceBase* parent) {
        (parent != nullptr ? parent : &root)->addChild(device);
        return device;
    }

    hal::DeviceBase& root;
    bool ownsNodes;
};

// Keeps every log call with its stream flags.
class RecordingLogger : public ComponentLogger {
public:
    void log(std::int32_t flags, const char* format, ...) override {
        va_list arguments;
        va_start(arguments, format);
        va_list copy;
        va_copy(copy, arguments);
        const int length = std::vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        std::string text(length > 0 ? static_cast<std::size_t>(length) + 1 : 1, '\0');
        std::vsnprintf(&text[0], text.size(), format, arguments);
        va_end(arguments);
        text.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
        lines.emplace_back(flags, text);
    }
    // Everything logged with exactly these flags, in order.
    std::string with(std::int32_t flags) const {
        std::string text;
        for (const auto& line : lines) {
            if (line.first == flags) {
                text += line.second;
            }
        }
        return text;
    }
    std::string all() const {
        std::string text;
        for (const auto& line : lines) {
            text += line.second;
        }
        return text;
    }
    std::vector<std::pair<std::int32_t, std::string>> lines;
};

// An installer whose road statuses a test sets and whose options it parses;
// the component brings version "QJD5" unless told otherwise.
class TestInstaller : public Corvane::Installer {
public:
    explicit TestInstaller(ComponentLogger* logger, const std::string& version = "QJD5")
        : Installer(logger) {
        registerOptions();
        const std::string text = installertest::componentXmlWith(" 1.20 build7", version);
        getComponentXmlHandler().parseString(text.c_str());
    }
    void setRoadStatuses(std::int32_t tessaro, std::int32_t nvmeBoot) {
        tessaroStatus = tessaro;
        nvmeBootStatus = nvmeBoot;
    }
    std::int32_t getTessaroStatus() const { return tessaroStatus; }
    std::int32_t getNvmeBootStatus() const { return nvmeBootStatus; }
    // Options as on the command line, without the program name.
    void useOptions(const std::vector<std::string>& words) {
        std::vector<std::string> texts = {"host.exe"};
        texts.insert(texts.end(), words.begin(), words.end());
        std::vector<const char*> pointers;
        for (const std::string& text : texts) {
            pointers.push_back(text.c_str());
        }
        parseOptions(static_cast<std::int32_t>(pointers.size()), pointers.data());
    }
};

inline std::set<std::string> idsOf(const hal::DeviceSet& devices) {
    std::set<std::string> ids;
    for (const hal::DeviceBase* device : devices) {
        ids.insert(device->getId());
    }
    return ids;
}

inline TessaroDriveRecord tessaroDrive(const std::string& model, const std::string& serial,
                                       const std::string& firmware = "QJD1") {
    TessaroDriveRecord drive;
    drive.setModel(model);
    drive.setSerialNumber(serial);
    drive.setFirmwareVersion(firmware);
    drive.setControllerModel("Tessaro T8");
    drive.setControllerSerial("CS1");
    drive.setSlotNumber(3);
    return drive;
}

inline MavrelDrive nvmeBootDrive(const std::string& model, const std::string& serial,
                                 const std::string& firmware = "QJD1") {
    MavrelDrive drive("", "");
    drive.setModel(model);
    drive.setSerial(serial);
    drive.setFirmwareVersion(firmware);
    return drive;
}

// Empties both road inventories when the test ends.
class RoadReset {
public:
    RoadReset() { clear(); }
    ~RoadReset() { clear(); }
    RoadReset(const RoadReset&) = delete;
    RoadReset& operator=(const RoadReset&) = delete;

private:
    static void clear() {
        TessaroInventory::shutdown();
        NvmeBootInventory::shutdown();
    }
};

} // namespace filtertest
