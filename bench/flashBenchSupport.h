// What the flash benchmarks share: a wall clock, a logger that formats every
// line as the real one does and keeps none, a quiet event log, a component
// version, and a drive task that flashes one image file written for the run.
#pragma once

#include "os_common/flash/diskFlashTask.h"
#include "os_common/logging/componentLogger.h"
#include "os_common/xml/file/componentXmlHandler.h"
#include "tests/fixtures/testDevices.h"
#include "tests/os_common/flash/flashTaskSupport.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace flashbench {

inline double wallSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

class FormattingLogger : public ComponentLogger {
public:
    void log(std::int32_t, const char* format, ...) override {
        char buffer[4096];
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(buffer, sizeof buffer, format, arguments);
        va_end(arguments);
    }
};

using QuietEventLog = FlashTaskFakes::QuietEventLog;

class VersionXml : public Corvane::ComponentXmlHandler {
public:
    std::string getVersion() const override { return "QJ03"; }
};

class FileDiskTask : public Corvane::DiskFlashTask {
public:
    FileDiskTask(const DeviceList& devices, Corvane::ComponentXmlHandler& xml,
                 Corvane::TaskXmlHandler& taskXml, ComponentLogger& logger, OptionParser& options,
                 const std::string& image)
        : DiskFlashTask(devices, Corvane::Decoder(1, 2), ".", xml, taskXml, logger, options),
          image(image) {}
    std::string findImageFile(hal::FlashDeviceBase*) override { return image; }
    std::string image;
};

// One adapter of SAS drives as the storage API reports them: an "HBA" id (no
// requery), drives that take WRITE BUFFER images and are flashed deferred (no
// read-back wait).
struct SasAdapter {
    explicit SasAdapter(int count)
        : count(count), id("HBA" + std::to_string(count)), controller(id, &api, "5.00") {
        api.acceptWriteBuffer = true;
        controller.controller = &controller;
        api.setType(id, "HbaAttrAdapterTypeValueGeneric");
        for (int d = 0; d < count; ++d) {
            const std::string drive = driveId(d);
            api.setType(drive, "NonRavelinDriveAttrNameType");
            api.set(drive, "PhysicalDriveAttrSerialNumber", "QJS" + std::to_string(d));
            api.set(drive, "PhysicalDriveAttrFastWrBufModes", "3");
            api.knownDevices.insert(drive);
        }
    }
    std::string driveId(int d) const { return id + ":D" + std::to_string(d); }
    // Fresh drive nodes at firmware QJ01, for each run: their logs grow with
    // every flash.
    std::vector<std::unique_ptr<devicetest::TestDisk>> makeDisks() {
        std::vector<std::unique_ptr<devicetest::TestDisk>> disks;
        for (int d = 0; d < count; ++d) {
            disks.emplace_back(
                new devicetest::TestDisk(driveId(d), &api, "QJ01", 2, "", &controller));
            disks.back()->setFlashMode(1);
        }
        return disks;
    }

    const int count;
    devicetest::TestStorageApi api;
    const std::string id;
    devicetest::TestController controller;
};

// A fresh folder holding a deferred drive image of the component's version
// ("t" disk, "v" QJ03); an empty path when it cannot be written.
inline std::filesystem::path writeDriveImage(const std::string& benchName,
                                             std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    folder = fs::temp_directory_path(error) /
             ("cp-bench-" + benchName + "-" + std::to_string(wallSeconds()));
    fs::create_directories(folder, error);
    const fs::path image = folder / "746469736b0076514a303300.bin";
    std::ofstream(image, std::ios::binary) << std::string(4096, 'F');
    if (!fs::exists(image)) {
        std::fprintf(stderr, "cannot write %s\n", image.string().c_str());
        return fs::path();
    }
    return image;
}

} // namespace flashbench
