// The engine's flash tasks as an install runs them: the host flash of an
// array controller or an enclosure processor and the drive flash, each over
// a device of the simulated machine's tree (built afresh per input, through
// the real storage API, from a small machine: an array controller with
// drives and an enclosure processor, and a host bus adapter with drives; or
// from the default machine). The task picks its image from a folder holding
// one file whose name and bytes come from the input (the folder walk, the
// name's fields, the image's header and its decoding), and every device
// request from the task on is answered from the input (see answerStream.h:
// a failed answer comes back as CHECK CONDITION).
// The input: one byte choosing the task (low two bits: a controller, an
// enclosure processor, a drive at once, a drive deferred), the device (bits
// 2..5, counted among the tree's devices of that kind), for a drive its
// instruction image instead of the task (bit 6, see zoridImage) and the
// default machine (bit 7); one byte of the file name's length and the name
// (a name with a "/" or "\" is taken as is: the folder walk sees only what
// the folder holds), two bytes of the image's length (little-endian) and the
// image, then the answers.

#include "fuzz/fuzzTarget.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/answerStream.h"
#include "os_common/flash/diskFlashTask.h"
#include "os_common/flash/hostFlashTask.h"
#include "os_common/flash/zorid/cvZorid.h"
#include "os_common/hal/deviceTreeBuilder.h"
#include "os_common/hal/flashDevice.h"
#include "os_common/hal/storageApiExtension.h"
#include "os_common/hal/storageApiQuor.h"
#include "os_common/image/fwImage.h"
#include "os_common/threads/heartbeat.h"
#include "os_common/xml/file/taskXmlHandler.h"
#include "platform/EventLog.h"
#include "projects/COMMANDMOD/core/commandcache.h"
#include "sim/Machine.h"
#include "tests/os_common/flash/flashTaskSupport.h"

namespace fuzz_flash_tasks {

using QuorApi = hal::StorageApiExtension<hal::StorageApiQuor>;

struct Root : hal::FlashDeviceBase {
    Root() : hal::FlashDeviceBase(std::string(), nullptr) {}
    ~Root() override { deleteTree(); }
};

// The tree's devices of one kind, depth first.
void collect(hal::DeviceBase* node, int kind, std::vector<hal::FlashDeviceBase*>& found) {
    for (hal::DeviceBase* child : node->getChildren()) {
        auto* device = dynamic_cast<hal::FlashDeviceBase*>(child);
        const bool drive = dynamic_cast<hal::FlashDevice::Disk*>(child) != nullptr;
        if (device != nullptr && (kind == -1 ? drive : child->isOfType(kind)))
            found.push_back(device);
        collect(child, kind, found);
    }
}

// The image folder, emptied and holding the one file of the input.
std::string imageFolder(const std::string& name, const std::uint8_t* image, std::size_t size) {
    static const std::string folder = [] {
        const std::string marker = cpfuzz::scratchFile("flash-tasks-marker", nullptr, 0);
        return std::filesystem::path(marker).parent_path().string() + "/flash-task-images";
    }();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::create_directories(folder, ignored);
    std::string safe = name;
    for (char& c : safe)
        if (c == '/' || c == '\\' || c == '\0')
            c = '_';
    if (safe.empty() || safe == "." || safe == "..")
        safe = "image.bin";
    std::ofstream(folder + "/" + safe, std::ios::binary)
        .write(reinterpret_cast<const char*>(image), static_cast<std::streamsize>(size));
    return folder;
}

void noSleep(std::uint32_t) {}

class InputImage : public ImageInterface {
public:
    InputImage(const std::uint8_t* data, std::size_t size) : bytes(data, data + size) {}
    const std::uint8_t* getData() override { return bytes.empty() ? nullptr : bytes.data(); }
    std::uint64_t getSize() override { return bytes.size(); }
    const std::uint8_t* applyOperator(ImageOperator&) override { return nullptr; }

private:
    std::vector<std::uint8_t> bytes;
};

class DiscardingPrinter : public PrintInterface {
public:
    using PrintInterface::write;
    std::int32_t write(const char* text) override {
        return static_cast<std::int32_t>(std::strlen(text));
    }
};

// The drive's instruction image built from the input's image, printed, and
// handed to the drive's controller to queue, with the controller's record
// and copy of it read back. The name's first byte picks the script's mode,
// its second the immediate flag (bit 0) and the small head limit (bit 1);
// the rest of the name is the component's version.
void zoridImage(hal::FlashDevice::Disk& disk, const std::string& name, const std::uint8_t* data,
                std::size_t size) {
    static const std::int32_t modes[] = {5, 7, 0x0D, 0x0E, 0x0F, 3};
    const std::int32_t mode = modes[(name.empty() ? 0u : std::uint8_t(name[0])) % 6u];
    const unsigned flags = name.size() > 1 ? std::uint8_t(name[1]) : 0u;
    const std::string version = name.size() > 2 ? name.substr(2) : std::string("2.00");
    InputImage image(data, size);
    FlashTaskFakes::VersionXml xml(version);
    Corvane::CVZorid zorid;
    zorid.setClock([](std::tm& now) {
        now = std::tm();
        now.tm_year = 126;
        now.tm_mday = 14;
        return true;
    });
    DiscardingPrinter printer;
    try {
        zorid.build(&disk, xml, &image, version, mode, (flags & 1u) != 0,
                    flags & 2u ? Corvane::CVZorid::kSmallHeadLimit
                               : Corvane::CVZorid::getHeadLimit(disk));
    } catch (const std::exception&) {
        return;
    }
    zorid.dump(printer);
    Corvane::CVZorid::dump(zorid.getBuffer(), static_cast<std::uint32_t>(zorid.getSize()), printer);
    hal::StorageApiInterface* api = disk.getHwInterface();
    const std::string id = disk.getId();
    HeartbeatStub heartbeat;
    if (!api->BMIC_WriteDeferredUpdate(id, zorid.getBuffer(),
                                       static_cast<std::uint64_t>(zorid.getSize()), heartbeat))
        return;
    std::vector<std::uint8_t> record(156);
    std::uint64_t length = record.size();
    if (api->BMIC_SenseDeferredUpdateStatus(id, record.data(), &length))
        Corvane::CVZorid::dump(record.data(), static_cast<std::uint32_t>(record.size()), printer);
    std::uint8_t* held = nullptr;
    if (api->BMIC_ReadDeferredUpdate(id, &held, &length) && held != nullptr)
        Corvane::CVZorid::dump(held, static_cast<std::uint32_t>(length), printer);
    delete[] held;
}

} // namespace fuzz_flash_tasks

CP_FUZZ_TARGET(flash_tasks) {
    namespace F = fuzz_flash_tasks;
    if (size < 4)
        return 0;
    std::size_t at = 0;
    const unsigned choice = data[at++];
    const std::size_t nameLength = data[at++];
    if (at + nameLength + 2 > size)
        return 0;
    const std::string name(reinterpret_cast<const char*>(data + at), nameLength);
    at += nameLength;
    std::size_t imageLength = data[at] | static_cast<std::size_t>(data[at + 1]) << 8;
    at += 2;
    if (imageLength > size - at)
        imageLength = size - at;
    const std::uint8_t* image = data + at;
    at += imageLength;

    // The machine: the top bit of the choice takes the default simulated
    // machine (drives of every kind below a RAID controller, a CSMI adapter
    // and NVMe); it is loaded again only when an input asks for the other.
    static const char* const machines[] = {CP_FUZZ_MACHINES "/flash-host.json",
                                           CP_FUZZ_MACHINES "/../../../sim/machines/default.json"};
    static int loaded = -1;
    const int machine = choice >> 7 & 1;
    if (machine != loaded) {
        sim::Machine::load(machines[machine]);
        loaded = machine;
    }
    static const bool started = (hal::StorageApiQuor::configureLibrary(), true);
    (void)started;
    FlashTaskFakes::QuietEventLog events;
    platform::EventLog* previousLog = platform::setEventLog(&events);
    Corvane::FlashTask::interruptRequested = 0;
    const std::string folder = F::imageFolder(name, image, imageLength);
    CommandCache::ResetForTesting();
    {
        cpfuzz::NoWaits noWaits;
        // The tree as discovery finds it on the simulated machine.
        F::QuorApi* api = F::QuorApi::getInstance();
        api->reenumerateAll();
        F::Root root;
        hal::DeviceTreeBuilder(api).build(root);

        static const int kinds[] = {hal::DeviceBase::Controller, hal::DeviceBase::Sep, -1, -1};
        std::vector<hal::FlashDeviceBase*> devices;
        F::collect(&root, kinds[choice & 3u], devices);
        if (!devices.empty()) {
            hal::FlashDeviceBase* device = devices[(choice >> 2 & 15u) % devices.size()];
            if ((choice & 3u) >= 2)
                device->setFlashMode((choice & 3u) == 3 ? hal::FlashDeviceBase::Deferred
                                                        : hal::FlashDeviceBase::Immediate);
            cpfuzz::DebugLogShare debugLog(size);
            cpfuzz::AnswerStream stream(data + at, size - at);
            cpfuzz::StreamDeviceIo driver(stream, true);
            FlashTaskFakes::LinesLogger logger;
            FlashTaskFakes::VersionXml xml("2.00");
            Corvane::TaskXmlHandler taskXml;
            FlashTaskFakes::SetOptions options;
            auto* disk = dynamic_cast<hal::FlashDevice::Disk*>(device);
            if ((choice & 0x40u) != 0 && disk != nullptr) {
                F::zoridImage(*disk, name, image, imageLength);
            } else if ((choice & 3u) < 2) {
                Corvane::HostFlashTask task({device}, Corvane::Decoder(1, 2), folder, xml, taskXml,
                                            logger, options);
                task.setSleep(F::noSleep);
                task.run();
            } else {
                Corvane::DiskFlashTask task({device}, Corvane::Decoder(1, 2), folder, xml, taskXml,
                                            logger, options);
                task.run();
            }
        }
        F::QuorApi::deleteInstance();
    }
    CommandCache::ResetForTesting();
    platform::setEventLog(previousLog);
    return 0;
}
