#pragma once

// Shared set-up of the flash tests on a simulated machine: a copy of a
// fixture machine file of the test's own (tests/fixtures/machineFile.h), the
// array controller and CSMI adapter the SEP tests place their SEPs below, the
// action arguments of a request and what the adapters were sent.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/COMMANDMOD/core/commandstatus.h"
#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/SYSMOD/core/addressmap.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/hostbusadapter.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/sep.h"
#include "sim/Machine.h"
#include "tests/fixtures/CommandLayerSupport.h"
#include "tests/fixtures/machineFile.h"

namespace FlashMachineTest {

using Device = Common::shared_ptr<Core::Device>;
// Action arguments by name, in the order a request gives them.
using Args = std::vector<std::pair<std::string, std::string>>;

inline void SetText(Core::Device& device, const char* name, const std::string& value) {
    Core::AttributeSubscriber::SetStringAttribute(device, name, value);
}

inline std::string StatusOf(const Core::OperationReturn& result) {
    return result.GetAttribute(Interface::QUORMod::ATTR_NAME_STATUS);
}

inline void AddAction(Core::DeviceOperation& op, const std::string& name,
                      const std::string& value) {
    op.AddArgument(Core::DeviceOperation::ACTION_VALUE, name, Core::AttributeValue(value));
}

// The image in memory as the storage API passes it: its address and size.
inline void AddImage(Core::DeviceOperation& op, const char* addressName, const char* sizeName,
                     const std::vector<std::uint8_t>& image) {
    AddAction(op, addressName, std::to_string(reinterpret_cast<std::uintptr_t>(image.data())));
    AddAction(op, sizeName, std::to_string(image.size()));
}

// The decimal text of `value` + 2^`power` (32 or 64): a number that a
// reader keeping only the low bits takes for `value`.
inline std::string WrappingText(std::uint64_t value, int power) {
    std::string sum = power == 32 ? "4294967296" : "18446744073709551616";
    const std::string low = std::to_string(value);
    int carry = 0;
    for (std::size_t i = 0; i < sum.size(); ++i) {
        const std::size_t at = sum.size() - 1 - i;
        const int digit =
            (sum[at] - '0') + carry + (i < low.size() ? low[low.size() - 1 - i] - '0' : 0);
        sum[at] = static_cast<char>('0' + digit % 10);
        carry = digit / 10;
    }
    return carry != 0 ? "1" + sum : sum;
}

inline Args Plus(Args args, const Args& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The recorded sleeps apart from the 50 ms pauses between download pieces.
inline std::vector<std::uint32_t> LongSleeps() {
    std::vector<std::uint32_t> found;
    for (std::uint32_t ms : CommandLayerTest::RecordedSleeps::waits())
        if (ms != 50)
            found.push_back(ms);
    return found;
}

// The WRITE BUFFER CDBs sent through a controller, in order.
inline std::vector<std::vector<std::uint8_t>>
WriteBuffersOf(const CommandLayerTest::CountingDeviceIo& io) {
    std::vector<std::vector<std::uint8_t>> found;
    for (const CommandLayerTest::Sent& s : io.sent)
        if (!s.cdb.empty() && s.cdb[0] == 0x3B)
            found.push_back(s.cdb);
    return found;
}

// The controller commands written (CDB 0x27), by their opcode.
inline std::vector<int> ControllerWritesOf(const CommandLayerTest::CountingDeviceIo& io) {
    std::vector<int> found;
    for (const CommandLayerTest::Sent& s : io.sent)
        if (s.cdb.size() > 6 && s.cdb[0] == 0x27)
            found.push_back(s.cdb[6]);
    return found;
}

inline int CountControlCode(const CommandLayerTest::CountingDeviceIo& io, std::uint32_t code) {
    int n = 0;
    for (std::uint32_t c : io.controlCodes)
        n += c == code ? 1 : 0;
    return n;
}

// A flash test on its own copy of a fixture machine file, with the tree the
// test builds and the image it flashes.
class MachineFile : public machinefiletest::MachineFile {
protected:
    using machinefiletest::MachineFile::MachineFile;

    Device root = Schema::ModRoot::Create();
    std::vector<std::uint8_t> image;
};

// A machine with an array controller at \\.\Scsi0: and a CSMI adapter at
// \\.\Scsi1:, both in the tree, for the SEPs the tests place below them.
class SepMachine : public MachineFile {
protected:
    using MachineFile::MachineFile;

    void SetUp() override {
        // The status name of the download a simulated SEP refuses (ASCQ 0),
        // as the library's start names every ASCQ of it. A row of its own:
        // the registration test expects to start the library itself.
        static const bool registered = [] {
            SCSIStatus::RegisterStatusName(
                SCSIStatus::AnyCommandStatus, 0x02, 0x05, 0x2C, 0x00,
                Interface::QUORMod::ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR);
            return true;
        }();
        (void)registered;
        MachineFile::SetUp();
        namespace AC = Interface::ZivozudIzo::ArrayController;
        namespace HB = Interface::ZivozudIzo::HostBusAdapter;
        controllerAddress = CommandLayerTest::DeviceAddressText(
            "\\\\.\\Scsi0:", "0", "CISS:0000000000000000", "ARRAY_CONTROLLER");
        controller = Common::shared_ptr<Schema::ArrayController>(
            new Schema::ArrayController(controllerAddress, 32, 128, "K"));
        SetText(*controller, Interface::QUORMod::ATTR_NAME_TYPE,
                AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER);
        root->AddDevice(controller);
        hba =
            Common::shared_ptr<Schema::HostBusAdapter>(new Schema::HostBusAdapter("\\\\.\\Scsi1:"));
        SetText(*hba, Interface::QUORMod::ATTR_NAME_TYPE, HB::ATTR_VALUE_TYPE_HBA);
        SetText(*hba, HB::ATTR_NAME_ADAPTER_TYPE, HB::ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA);
        root->AddDevice(hba);
    }

    // The SEP behind the controller with that device number, as discovery
    // places it, described by `describe` before it joins the tree.
    Device ControllerSepAt(std::uint16_t number,
                           const std::function<void(Core::Device&)>& describe) {
        Interface::SysMod::AddressMap addresses(controllerAddress);
        for (auto it = addresses.Begin(6); it != addresses.End(6); ++it) {
            if (Schema::SEP(*it, false, "").GetDeviceNumber() != number)
                continue;
            Device sep(new Schema::SEP(*it, false, ""));
            describe(*sep);
            controller->AddDevice(sep);
            CommandCache::ResetForTesting();
            return sep;
        }
        ADD_FAILURE() << "no SEP " << number;
        return Device();
    }
    // The SEP of that SAS address behind the adapter.
    Device HbaSepAt(const std::string& sas, const std::function<void(Core::Device&)>& describe) {
        Device sep(new Schema::SEP(
            CommandLayerTest::DeviceAddressText("\\\\.\\Scsi1:", "3", "CSMI:0:" + sas, "SEP"), true,
            sas));
        describe(*sep);
        hba->AddDevice(sep);
        return sep;
    }

    std::string controllerAddress;
    Common::shared_ptr<Schema::ArrayController> controller;
    Common::shared_ptr<Schema::HostBusAdapter> hba;
};

} // namespace FlashMachineTest
