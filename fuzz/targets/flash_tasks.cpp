// The engine's flash tasks as an install runs them: the host flash of an
// array controller or an enclosure processor and the drive flash, each over
// a device of the simulated machine's tree (built afresh per input, through
// the real storage API, from a small machine: an array controller with
// drives and an enclosure processor, and a host bus adapter with drives). The task picks its image
// from a folder holding one file whose name and bytes come from the input
// (the folder walk, the name's fields, the image's header and its decoding),
// and every device request from the task on is answered from the input (see
// answerStream.h: a failed answer comes back as CHECK CONDITION).
// The input: one byte choosing the task (low two bits: a controller, an
// enclosure processor, a drive at once, a drive deferred) and the device
// (the rest, counted among the tree's devices of that kind), one byte of
// the file name's length and the name (a name with a "/" or "\" is taken as
// is: the folder walk sees only what the folder holds), two bytes of the
// image's length (little-endian) and the image, then the answers.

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
#include "os_common/hal/deviceTreeBuilder.h"
#include "os_common/hal/flashDevice.h"
#include "os_common/hal/storageApiExtension.h"
#include "os_common/hal/storageApiQuor.h"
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
            hal::FlashDeviceBase* device = devices[(choice >> 2 & 31u) % devices.size()];
            if ((choice & 3u) == 3)
                device->setFlashMode(hal::FlashDeviceBase::Deferred);
            cpfuzz::DebugLogShare debugLog(size);
            cpfuzz::AnswerStream stream(data + at, size - at);
            cpfuzz::StreamDeviceIo driver(stream, true);
            FlashTaskFakes::LinesLogger logger;
            FlashTaskFakes::VersionXml xml("2.00");
            Corvane::TaskXmlHandler taskXml;
            FlashTaskFakes::SetOptions options;
            if ((choice & 3u) < 2) {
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
