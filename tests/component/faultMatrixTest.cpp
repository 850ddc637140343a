// Every flash road against every fault a device or its image file can show,
// each a whole Install of the component on the simulated machine. The table
// of outcomes is also in the README (between the fault-matrix marks); the test
// compares the two, and with CP_WRITE_FAULT_MATRIX=1 in the environment it
// writes the README's table instead.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "component/componentMain.h"
#include "component/exports.h"
#include "component/loadEntry.h"
#include "os_common/exception_handling/exitStatus.h"
#include "os_common/installer/roads/tessaroInventory.h"
#include "os_common/logging/componentLogger.h"
#include "projects/COMMON/clock.h"
#include "tests/fixtures/componentFolder.h"
#include "tests/fixtures/firmwareFileNames.h"
#include "tests/fixtures/installerFiles.h"

#include <nlohmann/json.hpp>

#include "sim/Machine.h"

namespace faultmatrix {

namespace fs = std::filesystem;
using nlohmann::json;

// The image every road of the example component takes.
const char* const kImage = "EX0900JFAKE_QJD9.bin";

// One road: the part of the default machine it keeps, its device's running
// revision after the run (read from the saved machine, after a restart that
// makes any staged image run), and the name the summary gives the device.
struct Road {
    std::string name;
    std::function<void(json&)> keep;
    std::function<std::string(const json&)> revision;
    std::string oldRevision;
    std::string device;
};

json& tessaroDrive(json& machine) {
    return machine["adapters"][0]["tessaro"]["drives"][0];
}

// Only the Tessaro adapter, with the one drive of the given index.
std::function<void(json&)> keepTessaroDrive(std::size_t index) {
    return [index](json& machine) {
        json kept;
        for (const json& adapter : machine["adapters"]) {
            if (adapter.contains("tessaro")) {
                kept = adapter;
            }
        }
        json drive = kept["tessaro"]["drives"][index];
        kept["tessaro"]["drives"] = json::array({drive});
        machine["adapters"] = json::array({kept});
        for (const char* section : {"disks", "volumes", "nvmeBoot"}) {
            machine.erase(section);
        }
    };
}

// The roads of the flash engine itself: the RAID controller, the drives
// behind it and behind the host bus adapter, the NVMe drive.
std::vector<Road> engineRoads();

// The given roads with the engine's after the last Tessaro road.
std::vector<Road> withEngineRoads(std::vector<Road> roads) {
    auto at = roads.begin();
    while (at != roads.end() && at->name.compare(0, 8, "Tessaro ") == 0) {
        ++at;
    }
    const std::vector<Road> engine = engineRoads();
    roads.insert(at, engine.begin(), engine.end());
    return roads;
}

// The enclosure processors, the SES enclosure and the deferred drive update
// run through the engine's flash tasks on the RAID controller's adapter or the
// host bus adapter.
namespace enclosures {

const char* const kControllerPath = "\\\\.\\Scsi0:";
const char* const kHbaPath = "\\\\.\\Scsi1:";
const char* const kSep = "0000000000001B01";
// A second processor of the same product, in the internal enclosure, so
// that one run flashes both.
const char* const kSecondSep = "0000000000001D01";
const char* const kDeferredDrive = "0000000000000901";
const char* const kEnclosure = "500605B0000F0001";
const char* const kExpander = "500605B0000F0000";

// The example folder's images, by what they target.
const char* const kSepImage = "7473657000695441524e2d5834312d410076312e3330.bin";
const char* const kEnclosureImage = "747365700076312e3230.bin";
const char* const kDiskImage = "746469736b0076514a4439.bin";
const char* const kControllerImage = "746374726c0076514a4439.bin";

// Only the adapter of the given path, with only the devices whose address
// (LUN or SAS) is listed.
void keepAdapter(json& machine, const char* path, const std::vector<std::string>& addresses) {
    json kept;
    for (const json& adapter : machine["adapters"]) {
        if (adapter["path"] == path) {
            kept = adapter;
        }
    }
    json devices = json::array();
    for (const json& device : kept["devices"]) {
        for (const std::string& address : addresses) {
            if (device.value("lunAddress", "") == address ||
                device.value("sasAddress", "") == address) {
                devices.push_back(device);
            }
        }
    }
    kept["devices"] = devices;
    // The logical drives were built on drives that are left out.
    kept.erase("logicalDevices");
    machine["adapters"] = json::array({kept});
    for (const char* section : {"disks", "volumes", "nvmeBoot"}) {
        machine.erase(section);
    }
}

json& device(json& machine, const std::string& address) {
    for (json& each : machine["adapters"][0]["devices"]) {
        if (each.value("lunAddress", "") == address || each.value("sasAddress", "") == address) {
            return each;
        }
    }
    throw std::runtime_error("no device " + address + " in the fault matrix's machine");
}

// The running revision of the adapter's device of that address.
std::string revisionIn(const json& adapter, const std::string& address) {
    for (const json& each : adapter["devices"]) {
        if (each.value("lunAddress", "") == address || each.value("sasAddress", "") == address) {
            return each.contains("ata") ? each["ata"]["firmware"].get<std::string>()
                                        : each["inquiry"]["revision"].get<std::string>();
        }
    }
    return "(gone)";
}

std::string revision(const json& machine, const std::string& address) {
    return revisionIn(machine["adapters"][0], address);
}

// A copy of the controller's processor in the internal enclosure (box 1),
// device number 29, with its own world-wide id and serial number.
void addSecondSep(json& machine) {
    json second = device(machine, kSep);
    second["lunAddress"] = kSecondSep;
    second["identifyPhysical"]["serial"] = "SEPSER-29";
    second["identifyPhysical"]["wwid"] = "50000C7A10000B29";
    second["identifyPhysical"]["connector"] = "1I";
    second["identifyPhysical"]["box"] = 1;
    second["identifyPhysical"]["fields"] = json::array({{{"at", 1220}, {"u8", 0}}});
    machine["adapters"][0]["devices"].push_back(second);
}

// The road's own folder: the controller's model left out of the component's
// supported devices (so that the controller itself is not flashed) and only
// the road's image beside the component's files.
std::function<void(const fs::path&)> onlyImage(const std::string& image) {
    return [image](const fs::path& folder) {
        for (const char* each : {kSepImage, kEnclosureImage, kDiskImage, kControllerImage}) {
            if (image != each) {
                fs::remove(folder / each);
            }
        }
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("CP", 0) != 0 || entry.path().extension() != ".xml") {
                continue;
            }
            std::string xml = componenttest::readFile(entry.path());
            const std::string key = "<sw_key name=\"3245C7A1\">";
            const std::size_t at = xml.find(key);
            const std::size_t from = xml.rfind("<sw_keys_and>", at);
            const std::string close = "</sw_keys_and>";
            const std::size_t to = xml.find(close, at) + close.size();
            xml.erase(from, to - from);
            installertest::writeFile(entry.path(), xml);
        }
    };
}

// S-record text of the given number of download blocks: each block 176
// records of 64 bytes (exactly the 0x2C00 bytes a block gathers), then an end
// record.
std::string sRecords(std::size_t blocks) {
    const char* const hex = "0123456789ABCDEF";
    std::string text;
    std::uint16_t address = 0;
    for (std::size_t record = 0; record < blocks * 176; ++record, address += 26) {
        std::vector<std::uint8_t> bytes = {0x1D, static_cast<std::uint8_t>(address >> 8),
                                           static_cast<std::uint8_t>(address & 0xFF)};
        for (int i = 0; i < 26; ++i) {
            bytes.push_back(static_cast<std::uint8_t>(record + i));
        }
        unsigned sum = 0;
        for (std::uint8_t b : bytes) {
            sum += b;
        }
        bytes.push_back(static_cast<std::uint8_t>(~sum & 0xFF));
        text += "S1";
        for (std::uint8_t b : bytes) {
            text += hex[b >> 4];
            text += hex[b & 15];
        }
        text += "\r\n";
    }
    return text + "S9030000FC\r\n";
}

} // namespace enclosures

const std::vector<Road>& roads() {
    static const std::vector<Road> all = withEngineRoads({
        {"Tessaro SAS drive", keepTessaroDrive(0),
         [](const json& m) {
             return m["adapters"][0]["tessaro"]["drives"][0]["inquiry"]["revision"]
                 .get<std::string>();
         },
         "A1B2", "Drive 0:252:0"},
        {"Tessaro SATA drive", keepTessaroDrive(1),
         [](const json& m) {
             return m["adapters"][0]["tessaro"]["drives"][0]["ata"]["firmware"].get<std::string>();
         },
         "S100", "Drive 0:252:2"},
        // A four-character running revision, so that a download may carry
        // the same one back.
        {"Tessaro NVMe drive",
         [](json& machine) {
             keepTessaroDrive(2)(machine);
             tessaroDrive(machine)["nvme"]["firmware"] = "NV14";
         },
         [](const json& m) {
             return m["adapters"][0]["tessaro"]["drives"][0]["nvme"]["firmware"].get<std::string>();
         },
         "NV14", "Drive 0:252:1"},
        {"NVMe boot tool",
         [](json& machine) {
             machine["adapters"] = json::array();
             machine.erase("disks");
             machine.erase("volumes");
         },
         [](const json& m) { return m["nvmeBoot"]["drives"][0]["firmware"].get<std::string>(); },
         "0107", "Drive:HB1000A"},
        {"SEP below a controller",
         [](json& machine) {
             enclosures::keepAdapter(machine, enclosures::kControllerPath, {enclosures::kSep});
         },
         [](const json& m) { return enclosures::revision(m, enclosures::kSep); }, "1.2",
         "SEP TARN-X41-A"},
        // The first processor takes the fault; the second one's revision
        // follows after the blank.
        {"SEPs in a batch",
         [](json& machine) {
             enclosures::keepAdapter(machine, enclosures::kControllerPath, {enclosures::kSep});
             enclosures::addSecondSep(machine);
         },
         [](const json& m) {
             return enclosures::revision(m, enclosures::kSep) + " " +
                    enclosures::revision(m, enclosures::kSecondSep);
         },
         "1.2 1.30", "SEP TARN-X41-A"},
        {"SES enclosure",
         [](json& machine) {
             enclosures::keepAdapter(machine, enclosures::kHbaPath,
                                     {enclosures::kExpander, enclosures::kEnclosure});
         },
         [](const json& m) { return enclosures::revision(m, enclosures::kEnclosure); }, "1.10",
         "SEP VELD-TWR-8LFF"},
        {"deferred drive update",
         [](json& machine) {
             enclosures::keepAdapter(machine, enclosures::kControllerPath,
                                     {enclosures::kDeferredDrive});
             // Four characters, so that a download may carry the same one
             // back.
             enclosures::device(machine, enclosures::kDeferredDrive)["ata"]["firmware"] = "QJ71";
         },
         [](const json& m) { return enclosures::revision(m, enclosures::kDeferredDrive); }, "QJ71",
         "Drive 1E:2:4"},
    });
    return all;
}

// What a fault does to the machine or to the component folder before the
// run, and while it runs.
const std::vector<std::string>& faults() {
    static const std::vector<std::string> all = {
        "none",
        "rejects download",
        "stops answering",
        "check condition mid",
        "short middle piece",
        "short last piece",
        "refused last piece, deferred error",
        "refused last piece, data protect",
        "aborted transfer on the last piece",
        "gone before flash",
        "gone during flash",
        "old revision",
        "other revision",
        "power lost",
        "image empty",
        "image truncated",
        "image too large",
        "image unreadable",
        "image changed",
    };
    return all;
}

// One cell: how the fault is made on this road and how the run must end. A
// cell without a machine setup cannot be made: its message says why.
struct Cell {
    std::string road;
    std::string fault;
    std::function<void(json&)> machine;
    std::function<void(const fs::path&)> folder;
    // The engine's exit status, the Install status, a part of the message.
    int engineStatus = 0;
    int installStatus = 0;
    std::string message;
    // The revision the device runs after the run and a reboot; empty: the
    // road's old one.
    std::string revision;
};

void writeImage(const fs::path& folder, std::size_t size) {
    installertest::writeFile(folder / kImage, std::string(size, '\x5A'));
}

const std::string kFailedTo = "Device flashing failed to ";

// ---- The engine's roads ---------------------------------------------------

// The RAID controller's adapter, the host bus adapter, their expander and
// the images are the ones the enclosure roads name; the NVMe drive has an
// adapter of its own.
const char* const kNvmeAdapter = "\\\\.\\Scsi3:";

std::function<void(json&)> keepAdapter(const char* path, std::vector<std::string> addresses) {
    return [path, addresses](json& machine) { enclosures::keepAdapter(machine, path, addresses); };
}

// Only the NVMe drive's adapter, and the drive as the operating system
// shows it.
void keepNvmeAdapter(json& machine) {
    const json disk = machine["disks"][0];
    const json volume = machine["volumes"][0];
    keepAdapter(kNvmeAdapter, {})(machine);
    machine["disks"] = json::array({disk});
    machine["volumes"] = json::array({volume});
}

json& engineDevice(json& machine) {
    return machine["adapters"][0]["devices"][0];
}

std::string engineDeviceRevision(const json& m) {
    return m["adapters"][0]["devices"][0]["inquiry"]["revision"].get<std::string>();
}

// The SAS drive of the host bus adapter with the download modes its
// download page (VPD D0h byte 53) offers: 0x88 lets the engine choose
// mode 7, 0x10 mode 5, 0x03 mode 0Eh.
std::function<void(json&)> keepHbaSasDrive(const char* modes) {
    return [modes](json& machine) {
        keepAdapter(enclosures::kHbaPath, {"5000C7A1000F0001", enclosures::kExpander})(machine);
        std::string page = engineDevice(machine)["pages"]["vpd"]["D0"].get<std::string>();
        page.replace(2 * 53, 2, modes);
        engineDevice(machine)["pages"]["vpd"]["D0"] = page;
    };
}

// The SATA drive of the host bus adapter, which offers only the download in
// pieces (sub-command 3): its identify device data log (30h) lists that one
// way in the capabilities page (page 3, the qword at byte 16: valid, bit 32),
// so that the engine has no second way to fall back to.
void keepHbaSataDrive(json& machine) {
    keepAdapter(enclosures::kHbaPath, {"5000C7A1000F0004", enclosures::kExpander})(machine);
    json& logs = engineDevice(machine)["ata"]["logs"];
    std::string directory = logs["00"].get<std::string>();
    directory.replace(2 * 2 * 0x30, 4, "0100");
    logs["00"] = directory;
    std::string capabilities(2 * 512, '0');
    // The page header: revision 1, page 3, bit 63 set.
    capabilities.replace(0, 16, "0100030000000080");
    capabilities.replace(2 * 16, 16, "0000000001000080");
    logs["30/03"] = capabilities;
}

std::vector<Road> engineRoads() {
    return {
        // Nothing behind the controller, so that it is the one device.
        {"RAID controller", keepAdapter(enclosures::kControllerPath, {}),
         [](const json& m) {
             return m["adapters"][0]["controller"]["identify"]["firmwareVersion"]
                 .get<std::string>();
         },
         "1.60", "QJ Ravelin X900 Controller in Slot 3"},
        // The controller already runs the component's version, so that only
        // its drive is flashed.
        {"SAS drive, mode 7 (controller)",
         [](json& machine) {
             keepAdapter(enclosures::kControllerPath, {"0000000000000001"})(machine);
             machine["adapters"][0]["controller"]["identify"]["firmwareVersion"] = "QJD9";
         },
         engineDeviceRevision, "QJD1", "Drive 1I:1:1"},
        {"SAS drive, mode 5 (HBA)", keepHbaSasDrive("10"), engineDeviceRevision, "QJ10",
         "Drive SN0F0001"},
        {"SAS drive, mode 0Eh (HBA)", keepHbaSasDrive("03"), engineDeviceRevision, "QJ10",
         "Drive SN0F0001"},
        {"SATA drive, DOWNLOAD MICROCODE (HBA)", keepHbaSataDrive,
         [](const json& m) {
             return m["adapters"][0]["devices"][0]["ata"]["firmware"].get<std::string>();
         },
         "QJ50QJ51", "Drive QJSA0004"},
        // The drive as the operating system shows it, too.
        {"NVMe drive, download and commit", keepNvmeAdapter,
         [](const json& m) { return m["adapters"][0]["nvme"]["firmware"].get<std::string>(); },
         "QJ20", "Drive QJNV0001"},
    };
}

void writeNamedImage(const fs::path& folder, const char* name, std::size_t size) {
    installertest::writeFile(folder / name, std::string(size, '\x5A'));
}

// A CHECK CONDITION for every command whose CDB starts with `cdb`.
void checkConditionOn(json& device, const std::string& cdb, int senseKey, int asc) {
    device["faults"]["checkCondition"] =
        json::array({{{"cdb", cdb}, {"senseKey", senseKey}, {"asc", asc}}});
}

// What a drive or controller answers for a unit that is no longer there:
// ILLEGAL REQUEST, LOGICAL UNIT NOT SUPPORTED.
constexpr int kIllegalRequest = 5;
constexpr int kUnitGone = 0x25;
constexpr int kHardwareError = 4;
constexpr int kInternalTargetFailure = 0x44;
constexpr int kAbortedCommand = 0x0B;
// DATA PROTECT, WRITE PROTECTED.
constexpr int kDataProtect = 7;
constexpr int kWriteProtected = 0x27;
// With ABORTED COMMAND: INFORMATION UNIT iuCRC ERROR DETECTED, the write data
// did not arrive intact.
constexpr int kIuCrcError = 0x47;
constexpr int kIuCrcErrorQualifier = 0x03;

// Parts of the message Install returns.
const std::string kFatal = "A fatal error occurred.";
const std::string kReboot = "A reboot is required to complete update.";
const std::string kUpdated = "NDU flashing completed successfully";

void addEngineRoadCells(std::vector<Cell>& all) {
    const auto add = [&all](Cell cell) { all.push_back(std::move(cell)); };
    const auto none = [](json&) {};
    const auto same = [](const fs::path&) {};
    // The image faults, alike on every road but for the file, the size a
    // road refuses as too large and how a short image ends: a road that
    // cannot read the drive back before the reboot ends waiting for it.
    const auto imageFaults = [&add, none, same](const std::string& road, const char* image,
                                                std::size_t tooLarge, bool deferred) {
        // The controller refuses an image of the wrong size; a drive's image
        // whose pieces the commands cannot address is refused before its
        // first piece, as an invalid command.
        const int tooLargeStatus = image == enclosures::kControllerImage ? 107 : 140;
        // The engine cannot read the file: an internal error.
        add({road, "image empty", none,
             [image](const fs::path& f) { writeNamedImage(f, image, 0); }, 150, 0, kFatal, ""});
        add({road, "image truncated", none,
             [image](const fs::path& f) { writeNamedImage(f, image, 256); }, deferred ? 21 : 107,
             deferred ? 2 : 0, deferred ? kReboot : kFatal, ""});
        if (tooLarge == 0) {
            add({road, "image too large", nullptr, same, 0, 0,
                 "the road addresses images of any size a file can have", ""});
        } else {
            add({road, "image too large", none,
                 [image, tooLarge](const fs::path& f) { writeNamedImage(f, image, tooLarge); },
                 tooLargeStatus, 0, kFatal, ""});
        }
        add({road, "image unreadable", none,
             [image](const fs::path& f) {
                 fs::remove(f / image);
                 fs::create_directory(f / image);
             },
             150, 0, kFatal, ""});
    };

    // The RAID controller collects its image in 16 KiB segments, writes it
    // into its other ROM image and runs it from the next start.
    {
        const std::string road = "RAID controller";
        const auto flash = [](json& m) -> json& { return m["adapters"][0]["controller"]["flash"]; };
        add({road, "none", none, same, 21, 2, kReboot, "QJD9"});
        // A controller without a version to write refuses the flash command.
        add({road, "rejects download", [flash](json& m) { flash(m)["newVersion"] = ""; }, same, 107,
             0, kFatal, ""});
        // Three segments; the second (count 3, index 2) ends with CHECK
        // CONDITION.
        add({road, "check condition mid",
             [flash](json& m) {
                 flash(m)["imageSize"] = 3 * 16384;
                 checkConditionOn(m["adapters"][0]["controller"], "270000000302D2", kHardwareError,
                                  kInternalTargetFailure);
             },
             [](const fs::path& f) { writeNamedImage(f, enclosures::kControllerImage, 3 * 16384); },
             107, 0, kFatal, ""});
        add({road, "gone before flash",
             [](json& m) {
                 checkConditionOn(m["adapters"][0]["controller"], "270000000101D2", kIllegalRequest,
                                  kUnitGone);
             },
             same, 107, 0, kFatal, ""});
        // The image runs from the next start: the run ends waiting for it,
        // whatever version the controller wrote.
        add({road, "old revision", [flash](json& m) { flash(m)["newVersion"] = "1.60"; }, same, 21,
             2, kReboot, ""});
        add({road, "other revision", [flash](json& m) { flash(m)["newVersion"] = "ZZ99"; }, same,
             21, 2, kReboot, "ZZ99"});
        imageFaults(road, enclosures::kControllerImage, 0x1000000 + 16384, false);
    }

    // The SAS and SATA drives: WRITE BUFFER in 32 KiB pieces (mode 5 in one
    // command), ATA DOWNLOAD MICROCODE in pieces of 64 blocks.
    struct DriveRoad {
        std::string name;
        std::string device;
        std::string oldRevision;
        // CDB starts: every download command, the first, the one at 32 KiB.
        std::string every;
        std::string first;
        std::string middle;
        bool sata;
        // An image one piece past the last offset the road can address.
        std::size_t tooLarge;
        // Flashed deferred through the controller: nothing is read back
        // before the reboot.
        bool deferred;
    };
    const DriveRoad drives[] = {
        {"SAS drive, mode 7 (controller)", "Drive 1I:1:1", "QJD1", "3B07", "3B0700000000",
         "3B0700008000", false, 0x1000000 + 32768, true},
        {"SAS drive, mode 5 (HBA)", "Drive SN0F0001", "QJ10", "3B05", "3B0500000000", "", false,
         0x1000000, false},
        {"SAS drive, mode 0Eh (HBA)", "Drive SN0F0001", "QJ10", "3B0E", "3B0E00000000",
         "3B0E00008000", false, 0x1000000 + 32768, false},
        {"SATA drive, DOWNLOAD MICROCODE (HBA)", "Drive QJSA0004", "QJ50QJ51", "850A06000300",
         "850A060003000800000000", "850A060003004000000040", true, 0x2000000 + 32768, false},
    };
    for (const DriveRoad& d : drives) {
        const bool sata = d.sata;
        const auto downloadSize = [sata](json& m, std::size_t size) {
            (sata ? engineDevice(m)["ata"]["download"] : engineDevice(m)["download"])["imageSize"] =
                size;
        };
        const auto newRevision = [sata](json& m, const std::string& revision) {
            (sata ? engineDevice(m)["ata"]["download"]
                  : engineDevice(m)["download"])["newRevision"] = revision;
        };
        const int waits = d.deferred ? 21 : 107;
        const int waitsInstall = d.deferred ? 2 : 0;
        const std::string waitsMessage = d.deferred ? kReboot : kFatal;
        add({d.name, "none", none, same, d.deferred ? 21 : 20, d.deferred ? 2 : 1,
             d.deferred ? kReboot : kUpdated, "QJD9"});
        // A SAS drive refuses the image with ILLEGAL REQUEST; a SATA drive
        // aborts the command, as its translation reports it.
        add({d.name, "rejects download",
             [d](json& m) {
                 if (d.sata) {
                     checkConditionOn(engineDevice(m), d.every, kAbortedCommand, 0);
                 } else {
                     engineDevice(m)["faults"]["rejectDownload"] = true;
                 }
             },
             same, 107, 0, kFatal, ""});
        if (d.middle.empty()) {
            add({d.name, "check condition mid", nullptr, same, 0, 0,
                 "mode 5 sends the whole image in one command: there is no middle piece", ""});
        } else {
            add({d.name, "check condition mid",
                 [d, downloadSize](json& m) {
                     downloadSize(m, 3 * 32768);
                     checkConditionOn(engineDevice(m), d.middle, kHardwareError,
                                      kInternalTargetFailure);
                 },
                 [](const fs::path& f) { writeNamedImage(f, enclosures::kDiskImage, 3 * 32768); },
                 107, 0, kFatal, ""});
        }
        add({d.name, "gone before flash",
             [d](json& m) {
                 checkConditionOn(engineDevice(m), d.first, kIllegalRequest, kUnitGone);
             },
             same, 107, 0, kFatal, ""});
        // Read back at once, or (deferred) not before the reboot.
        add({d.name, "old revision", [d, newRevision](json& m) { newRevision(m, d.oldRevision); },
             same, waits, waitsInstall, waitsMessage, ""});
        add({d.name, "other revision", [newRevision](json& m) { newRevision(m, "ZZ99"); }, same,
             waits, waitsInstall, waitsMessage, "ZZ99"});
        imageFaults(d.name, enclosures::kDiskImage, d.tooLarge, d.deferred);
    }

    // The NVMe drive takes Firmware Image Download pieces and a Firmware
    // Commit; the image runs from the next start.
    {
        const std::string road = "NVMe drive, download and commit";
        const auto nvme = [](json& m) -> json& { return m["adapters"][0]["nvme"]; };
        add({road, "none", none, same, 21, 2, kReboot, "QJD9"});
        // The commit refuses the image: invalid firmware image.
        add({road, "rejects download",
             [nvme](json& m) {
                 nvme(m)["faults"]["completionStatus"] = json::array({1, 0x07});
                 nvme(m)["faults"]["completionStatusOpcode"] = 0x10;
             },
             same, 107, 0, kFatal, ""});
        add({road, "check condition mid", nullptr, same, 0, 0,
             "NVMe commands end with a completion status, never CHECK CONDITION", ""});
        add({road, "gone before flash",
             [nvme](json& m) {
                 nvme(m)["faults"]["completionStatus"] = json::array({0, 0x0B});
                 nvme(m)["faults"]["completionStatusOpcode"] = 0x11;
             },
             same, 107, 0, kFatal, ""});
        // The committed image waits for the reboot: its revision cannot be
        // read before.
        add({road, "old revision", [nvme](json& m) { nvme(m)["download"]["newRevision"] = "QJ20"; },
             same, 21, 2, kReboot, ""});
        add({road, "other revision",
             [nvme](json& m) { nvme(m)["download"]["newRevision"] = "ZZ99"; }, same, 21, 2, kReboot,
             "ZZ99"});
        // Firmware Image Download counts dwords in 32 bits: no image file
        // is too large for it; the drive judges the image at the commit.
        imageFaults(road, enclosures::kDiskImage, 0, false);
    }
}

struct Outcome {
    int engineStatus = -1;
    int installStatus = -1;
    std::string message;
    std::string log;
    std::string revision;
    // Properties 5 (install state) and 3 (current version) as the update
    // manager reads them before and after Install, when the steps ask for
    // them.
    std::int32_t stateBefore = -1;
    std::string versionBefore;
    std::int32_t installState = -1;
    std::string currentVersion;
    // The revision the road's device runs in the machine saved after the
    // run, before any reboot (filled by run()).
    std::string savedRevision;
};

// Properties 5 and 3 as the update manager reads them.
void readProperties(std::int32_t& state, std::string& version) {
    EXPECT_EQ(1, GetProperty(5, &state, 4, nullptr));
    std::vector<char16> text(64, 0);
    EXPECT_EQ(1, GetProperty(3, text.data(), 64, nullptr));
    version = componenttest::narrow(text.data());
}

// ---- Downloads cut short and images changed under the run ----

// What a cell does beyond its machine and folder: after discovery (the
// library is loaded) and before Install, and after the run with the machine
// restarted (a second run that must flash the device).
struct Steps {
    // The host's command line: the component's options follow its name.
    std::vector<std::u16string> arguments = {u"host"};
    std::function<void(const fs::path&)> afterDiscovery;
    std::function<void(const std::string& machinePath, const fs::path& folder)> afterRestart;
    // Whether the outcome reads the install state and current version after
    // Install.
    bool properties = false;
};

// The revision and status a second run must end with after the power came
// back; set by interruptionCells() for each "power lost" cell.
struct SecondRun {
    int engineStatus;
    int installStatus;
    std::string revision;
};

const std::vector<std::string>& interruptionFaults() {
    static const std::vector<std::string> all = {"stops answering", "gone during flash",
                                                 "power lost", "image changed"};
    return all;
}

// The device key of each interruption.
const char* interruptionKey(const std::string& fault) {
    if (fault == "stops answering") {
        return "stopAnsweringAfter";
    }
    return fault == "gone during flash" ? "goneAfter" : "powerLossAfter";
}

// The image each road flashes from, when it is not the component's.
std::string roadImage(const std::string& road) {
    if (road == "SEP below a controller" || road == "SEPs in a batch") {
        return enclosures::kSepImage;
    }
    if (road == "SES enclosure") {
        return enclosures::kEnclosureImage;
    }
    if (road == "RAID controller") {
        return enclosures::kControllerImage;
    }
    for (const Road& engine : engineRoads()) {
        if (engine.name == road) {
            return enclosures::kDiskImage;
        }
    }
    return road == "deferred drive update" ? enclosures::kDiskImage : kImage;
}

// Three 32 KiB pieces, so that the second one is cut.
constexpr std::size_t kThreePieces = 3 * 32768;

// As many bytes as the road's image, but other ones: what a file that was
// replaced after discovery holds. The processors' S-record text keeps its
// form: one block fewer, and the end record.
std::function<void(const fs::path&)> changeImage(const std::string& road) {
    const std::string name = roadImage(road);
    return [name](const fs::path& folder) {
        if (name == enclosures::kSepImage) {
            installertest::writeFile(folder / name, enclosures::sRecords(1));
            return;
        }
        std::string bytes = componenttest::readFile(folder / name);
        for (char& c : bytes) {
            c = static_cast<char>(~c);
        }
        installertest::writeFile(folder / name, bytes);
    };
}

std::vector<Cell> interruptionCells() {
    std::vector<Cell> all;
    // The Tessaro drives: the image in three pieces, the second one cut.
    for (const auto& road : {std::make_pair(std::string("Tessaro SAS drive"), "0:252:0"),
                             std::make_pair(std::string("Tessaro SATA drive"), "0:252:2"),
                             std::make_pair(std::string("Tessaro NVMe drive"), "0:252:1")}) {
        const std::string failed = kFailedTo + "Drive " + road.second;
        for (const std::string& fault : interruptionFaults()) {
            if (fault == "image changed") {
                all.push_back(
                    {road.first, fault, [](json&) {}, [](const fs::path&) {}, 106, 0, failed, ""});
                continue;
            }
            const char* key = interruptionKey(fault);
            all.push_back({road.first, fault,
                           [key](json& m) {
                               json& drive = tessaroDrive(m);
                               drive["download"]["imageSize"] = kThreePieces;
                               if (drive.contains("ata")) {
                                   drive["ata"]["download"]["imageSize"] = kThreePieces;
                               }
                               drive["faults"][key] = 1;
                           },
                           [](const fs::path& f) { writeImage(f, kThreePieces); }, 106, 0, failed,
                           ""});
        }
    }
    // The NVMe boot tool hands the drive the image in one go.
    const std::string boot = "NVMe boot tool";
    const std::string bootFailed = kFailedTo + "Drive:HB1000A";
    for (const std::string& fault : interruptionFaults()) {
        if (fault == "image changed") {
            all.push_back(
                {boot, fault, [](json&) {}, [](const fs::path&) {}, 106, 0, bootFailed, ""});
            continue;
        }
        const char* key = interruptionKey(fault);
        all.push_back({boot, fault,
                       [key](json& m) { m["nvmeBoot"]["drives"][0]["faults"][key] = 0; },
                       [](const fs::path&) {}, 106, 0, bootFailed, ""});
    }
    return all;
}

// The enclosure processors, the SES enclosure and the deferred drive update:
// the image in several download segments, the second one cut. Interruption
// cells only; "image changed" is made by the component's image name, which
// these roads do not read.
void addEnclosureInterruptionCells(std::vector<Cell>& all) {
    using namespace enclosures;
    const std::string records = sRecords(3);
    struct Row {
        std::string road;
        std::string image;
        std::string faulted;
        std::string message;
        std::string untouched;
        std::function<void(json&)> pieces;
        std::function<void(const fs::path&)> image3;
    };
    const std::vector<Row> rows = {
        {"SEP below a controller", kSepImage, kSep, "SEP TARN-X41-A", "1.2",
         [records](json& m) { device(m, kSep)["download"]["imageSize"] = records.size(); },
         [records](const fs::path& f) { installertest::writeFile(f / kSepImage, records); }},
        {"SEPs in a batch", kSepImage, kSep, "SEP TARN-X41-A", "1.2 1.30",
         [records](json& m) {
             device(m, kSep)["download"]["imageSize"] = records.size();
             device(m, kSecondSep)["download"]["imageSize"] = records.size();
         },
         [records](const fs::path& f) { installertest::writeFile(f / kSepImage, records); }},
        {"SES enclosure", kEnclosureImage, kEnclosure, "SEP VELD-TWR-8LFF", "1.10", [](json&) {},
         [](const fs::path&) {}},
        {"deferred drive update", kDiskImage, kDeferredDrive, "Drive 1E:2:4", "QJ71",
         [](json& m) {
             json& d = device(m, kDeferredDrive);
             d["download"]["imageSize"] = kThreePieces;
             d["ata"]["download"]["imageSize"] = kThreePieces;
         },
         [](const fs::path& f) {
             installertest::writeFile(f / kDiskImage, std::string(kThreePieces, '\x5A'));
         }},
    };
    for (const Row& row : rows) {
        for (const std::string& fault : interruptionFaults()) {
            if (fault == "image changed") {
                // The refusal takes in every device of the run: neither
                // processor of a batch is flashed.
                all.push_back({row.road, fault, [](json&) {}, onlyImage(row.image), 106, 0,
                               row.message,
                               row.road == "SEPs in a batch" ? "1.2 1.2" : row.untouched});
                continue;
            }
            const char* key = interruptionKey(fault);
            const std::string faulted = row.faulted;
            const auto pieces = row.pieces;
            const auto prepare = onlyImage(row.image);
            const auto image3 = row.image3;
            all.push_back({row.road, fault,
                           [pieces, faulted, key](json& m) {
                               pieces(m);
                               device(m, faulted)["faults"][key] = 1;
                           },
                           [prepare, image3](const fs::path& f) {
                               prepare(f);
                               image3(f);
                           },
                           107, 0, row.message, row.untouched});
            if (fault != "power lost" || row.image != kSepImage) {
                continue;
            }
            // With the power gone the controller's own steps after the
            // processor's flash fail too, and outrank it in the summary (the
            // engineering log still names the processor); a batch's second
            // processor is never reached.
            all.back().engineStatus = 130;
            all.back().message = "A failure occurred when resuming hot-plug events";
            if (row.road == "SEPs in a batch") {
                all.back().revision = "1.2 1.2";
            }
        }
    }
}

// Every `goneAfter` of the machine set to 0: the device is pulled before it
// takes the first segment.
void goneBeforeTheFirstSegment(json& node) {
    if (node.is_object()) {
        if (node.contains("faults") && node["faults"].contains("goneAfter")) {
            node["faults"]["goneAfter"] = 0;
        }
        for (auto& entry : node.items()) {
            goneBeforeTheFirstSegment(entry.value());
        }
    } else if (node.is_array()) {
        for (json& each : node) {
            goneBeforeTheFirstSegment(each);
        }
    }
}

// The engine's roads: the image in three segments (the controller's of
// 16 KiB, a drive's of 32 KiB, the NVMe drive's of 4 KiB; mode 5 sends it
// in one), the interruption on the second. The roads that pull a device
// during the flash also meet one pulled before the first segment.
void addEngineInterruptionCells(std::vector<Cell>& all) {
    // The run refuses every device before any is flashed.
    const std::string kImageChanged = "(a firmware image changed)";
    struct Row {
        std::string road;
        // The device that meets the interruption.
        std::function<json&(json&)> faulted;
        std::function<void(json&)> pieces;
        std::function<void(const fs::path&)> image;
        // Segments taken before the cut.
        int after;
    };
    const auto controller = [](json& m) -> json& { return m["adapters"][0]["controller"]; };
    const auto drive = [](json& m) -> json& { return engineDevice(m); };
    const auto nvme = [](json& m) -> json& { return m["adapters"][0]["nvme"]; };
    const auto driveImage = [](const fs::path& f) {
        writeNamedImage(f, enclosures::kDiskImage, kThreePieces);
    };
    const auto drivePieces = [](json& m) {
        engineDevice(m)["download"]["imageSize"] = kThreePieces;
        if (engineDevice(m).contains("ata")) {
            engineDevice(m)["ata"]["download"]["imageSize"] = kThreePieces;
        }
    };
    const std::vector<Row> rows = {
        {"RAID controller", controller,
         [](json& m) { m["adapters"][0]["controller"]["flash"]["imageSize"] = 3 * 16384; },
         [](const fs::path& f) { writeNamedImage(f, enclosures::kControllerImage, 3 * 16384); }, 1},
        {"SAS drive, mode 7 (controller)", drive, drivePieces, driveImage, 1},
        {"SAS drive, mode 5 (HBA)", drive, drivePieces, driveImage, 0},
        {"SAS drive, mode 0Eh (HBA)", drive, drivePieces, driveImage, 1},
        {"SATA drive, DOWNLOAD MICROCODE (HBA)", drive, drivePieces, driveImage, 1},
        // Firmware Image Download in pieces of 4 KiB.
        {"NVMe drive, download and commit", nvme,
         [](json& m) { m["adapters"][0]["nvme"]["download"]["imageSize"] = 3 * 4096; },
         [](const fs::path& f) { writeNamedImage(f, enclosures::kDiskImage, 3 * 4096); }, 1},
    };
    for (const Row& row : rows) {
        for (const std::string& fault : interruptionFaults()) {
            if (fault == "image changed") {
                all.push_back({row.road, fault, [](json&) {}, [](const fs::path&) {}, 106, 0,
                               kImageChanged, ""});
                continue;
            }
            const char* key = interruptionKey(fault);
            const Row r = row;
            all.push_back({row.road, fault,
                           [r, key](json& m) {
                               r.pieces(m);
                               r.faulted(m)["faults"][key] = r.after;
                           },
                           r.image, 107, 0, kFatal, ""});
        }
    }
    // The roads whose device is pulled during the flash (set up above):
    // the same device pulled before its first segment.
    std::vector<Cell> before;
    for (const Cell& cell : all) {
        if (cell.fault != "gone during flash" || !cell.machine) {
            continue;
        }
        bool covered = false;
        for (const Cell& other : all) {
            covered = covered || (other.road == cell.road && other.fault == "gone before flash");
        }
        if (covered) {
            continue;
        }
        Cell early = cell;
        early.fault = "gone before flash";
        const auto machine = cell.machine;
        early.machine = [machine](json& m) {
            machine(m);
            goneBeforeTheFirstSegment(m);
        };
        before.push_back(std::move(early));
    }
    for (Cell& cell : before) {
        all.push_back(std::move(cell));
    }
}

const std::map<std::string, SecondRun>& secondRuns() {
    static const std::map<std::string, SecondRun> all = {
        {"Tessaro SAS drive", {0, 1, "QJD9"}},
        {"Tessaro SATA drive", {0, 1, "QJD9"}},
        {"Tessaro NVMe drive", {0, 1, "QJD9"}},
        {"NVMe boot tool", {21, 2, "QJD9"}},
        {"SEP below a controller", {21, 2, "1.30"}},
        {"SEPs in a batch", {21, 2, "1.30 1.30"}},
        {"SES enclosure", {21, 2, "1.20"}},
        {"deferred drive update", {21, 2, "QJD9"}},
        {"RAID controller", {21, 2, "QJD9"}},
        {"SAS drive, mode 7 (controller)", {21, 2, "QJD9"}},
        {"SAS drive, mode 5 (HBA)", {20, 1, "QJD9"}},
        {"SAS drive, mode 0Eh (HBA)", {20, 1, "QJD9"}},
        {"SATA drive, DOWNLOAD MICROCODE (HBA)", {20, 1, "QJD9"}},
        {"NVMe drive, download and commit", {21, 2, "QJD9"}},
    };
    return all;
}

Outcome install(const fs::path& folder, const Steps& steps);
std::string revisionAfterRestart(const Road& road, const std::string& machinePath);

Steps stepsFor(const Road& road, const std::string& fault) {
    Steps steps;
    if (fault == "image changed") {
        steps.afterDiscovery = changeImage(road.name);
    }
    const auto second = secondRuns().find(road.name);
    if (fault == "power lost" && second != secondRuns().end()) {
        const SecondRun expected = second->second;
        steps.afterRestart = [&road, expected](const std::string& machinePath,
                                               const fs::path& folder) {
            SCOPED_TRACE("the run after the power came back");
            sim::Machine::load(machinePath);
            const Outcome again = install(folder, Steps());
            EXPECT_EQ(expected.engineStatus, again.engineStatus);
            EXPECT_EQ(expected.installStatus, again.installStatus);
            EXPECT_EQ(expected.revision, revisionAfterRestart(road, machinePath));
        };
    }
    return steps;
}

// ---- end of the interruptions ----

// The enclosure processors, the SES enclosure and the deferred drive update:
// each road stages its image, which runs after the next reboot.
void addEnclosureAndDeferredCells(std::vector<Cell>& all) {
    using namespace enclosures;
    const std::string reboot = "A reboot is required to complete update.";
    struct Row {
        std::string road;
        std::string image;
        std::string faulted;
        std::string message;
        // The revisions after the reboot: with nothing wrong; with the faulted
        // device left as it was; with the faulted device at "ZZ99" (a batch
        // shows its second processor's after the blank).
        std::string updated;
        std::string untouched;
        std::string other;
        // Makes the download three pieces long and fails the middle one.
        std::function<void(json&)> threePieces;
        std::function<void(const fs::path&)> threePieceImage;
        // Whether an image cut short is staged all the same: a binary image
        // shows no end that the component could check, only the device can
        // tell, at its activation after the reboot.
        bool stagesTruncated;
        // How an image past what the road's commands can address ends.
        int tooLargeStatus;
        std::string tooLargeMessage;
    };
    const auto failMiddle = [](json& d, const char* cdb) {
        d["faults"]["checkCondition"] =
            json::array({{{"cdb", cdb}, {"senseKey", 4}, {"asc", 0x44}}});
    };
    const std::string records = sRecords(3);
    const auto writeRecords = [records](const fs::path& f) {
        installertest::writeFile(f / kSepImage, records);
    };
    const std::vector<Row> rows = {
        // S-record blocks of 0x2C00 bytes: the second fails.
        {"SEP below a controller", kSepImage, kSep, "SEP TARN-X41-A", "1.30", "1.2", "ZZ99",
         [records, failMiddle](json& m) {
             device(m, kSep)["download"]["imageSize"] = records.size();
             failMiddle(device(m, kSep), "3B0E00002C00");
         },
         writeRecords, false, 107, "SEP TARN-X41-A"},
        {"SEPs in a batch", kSepImage, kSep, "SEP TARN-X41-A", "1.30 1.30", "1.2 1.30", "ZZ99 1.30",
         [records, failMiddle](json& m) {
             device(m, kSep)["download"]["imageSize"] = records.size();
             device(m, kSecondSep)["download"]["imageSize"] = records.size();
             failMiddle(device(m, kSep), "3B0E00002C00");
         },
         writeRecords, false, 107, "SEP TARN-X41-A"},
        // Pieces of 256 bytes: the one at 2 KiB fails.
        {"SES enclosure", kEnclosureImage, kEnclosure, "SEP VELD-TWR-8LFF", "1.20", "1.10", "ZZ99",
         [failMiddle](json& m) { failMiddle(device(m, kEnclosure), "3B0E00000800"); },
         [](const fs::path&) {}, true, 107, "SEP VELD-TWR-8LFF"},
        // Pieces of 32 KiB: the one at 32 KiB fails.
        {"deferred drive update", kDiskImage, kDeferredDrive, "Drive 1E:2:4", "QJD9", "QJ71",
         "ZZ99",
         [failMiddle](json& m) {
             json& d = device(m, kDeferredDrive);
             d["download"]["imageSize"] = 3 * 32768;
             d["ata"]["download"]["imageSize"] = 3 * 32768;
             failMiddle(d, "3B0E00008000");
         },
         [](const fs::path& f) {
             installertest::writeFile(f / kDiskImage, std::string(3 * 32768, '\x5A'));
         },
         true, 140, "CDB was created with invalid parameters"},
    };
    const auto none = [](json&) {};
    for (const Row& row : rows) {
        const auto prepare = onlyImage(row.image);
        const auto folder = [prepare](std::function<void(const fs::path&)> change) {
            return [prepare, change](const fs::path& f) {
                prepare(f);
                change(f);
            };
        };
        const std::string imageName = row.image;
        const auto bytes = [imageName](std::size_t size) {
            return [imageName, size](const fs::path& f) {
                installertest::writeFile(f / imageName, std::string(size, '\x5A'));
            };
        };
        const std::string faulted = row.faulted;
        const auto newRevision = [faulted](const std::string& revision) {
            return [faulted, revision](json& m) {
                json& d = device(m, faulted);
                d["download"]["newRevision"] = revision;
                if (d.contains("ata")) {
                    d["ata"]["download"]["newRevision"] = revision;
                }
            };
        };
        const std::string oldRevision = row.untouched.substr(0, row.untouched.find(' '));
        const auto add = [&all, &row](const char* fault, std::function<void(json&)> machine,
                                      std::function<void(const fs::path&)> folderChange, int engine,
                                      int install, const std::string& message,
                                      const std::string& revision) {
            all.push_back({row.road, fault, std::move(machine), std::move(folderChange), engine,
                           install, message, revision});
        };
        const auto same = [](const fs::path&) {};
        add("none", none, folder(same), 21, 2, reboot, row.updated);
        add(
            "rejects download",
            [faulted](json& m) {
                json& d = device(m, faulted);
                d["faults"]["rejectDownload"] = true;
                if (d.contains("ata")) {
                    d["ata"]["faults"]["error"] = true;
                }
            },
            folder(same), 107, 0, row.message, row.untouched);
        add("check condition mid", row.threePieces, folder(row.threePieceImage), 107, 0,
            row.message, row.untouched);
        add("old revision", newRevision(oldRevision), folder(same), 21, 2, reboot, row.untouched);
        add("other revision", newRevision("ZZ99"), folder(same), 21, 2, reboot, row.other);
        // Both processors of a batch take the one image.
        const std::string imageRefused = row.road == "SEPs in a batch" ? "1.2 1.2" : row.untouched;
        add("image empty", none, folder(bytes(0)), 150, 0, "Failed to read FW Image", imageRefused);
        // The first 1000 bytes; in the processors' S-record text the cut
        // falls inside a line.
        const auto cut = folder([imageName](const fs::path& f) {
            const std::string whole = componenttest::readFile(f / imageName);
            installertest::writeFile(f / imageName, whole.substr(0, 1000));
        });
        if (row.stagesTruncated) {
            add("image truncated", none, cut, 21, 2, reboot, imageRefused);
        } else {
            add("image truncated", none, cut, 107, 0, row.message, imageRefused);
        }
        add("image too large", none, folder(bytes(0x1000000 + 32768)), row.tooLargeStatus, 0,
            row.tooLargeMessage, imageRefused);
        add("image unreadable", none, folder([imageName](const fs::path& f) {
                fs::remove(f / imageName);
                fs::create_directory(f / imageName);
            }),
            150, 0, "Failed to find FW Image", imageRefused);
    }
}

// Every CHECK CONDITION fault of the machine turned into the same command
// answered GOOD with CISS command status 2: the controller took the piece
// short. With `lastPiece`, the fault moves from the piece it named to that
// one, which the controller cuts before the device gets it.
void checkConditionsToUnderruns(json& node, const std::string& lastPiece = "") {
    if (node.is_object()) {
        if (node.contains("faults") && node["faults"].contains("checkCondition")) {
            json statuses = json::array();
            for (const json& each : node["faults"]["checkCondition"]) {
                if (lastPiece.empty()) {
                    statuses.push_back({{"cdb", each["cdb"]}, {"status", 2}});
                } else {
                    statuses.push_back({{"cdb", lastPiece}, {"status", 2}, {"taken", false}});
                }
            }
            node["faults"].erase("checkCondition");
            node["faults"]["commandStatus"] = statuses;
        }
        for (auto& entry : node.items()) {
            checkConditionsToUnderruns(entry.value(), lastPiece);
        }
    } else if (node.is_array()) {
        for (json& each : node) {
            checkConditionsToUnderruns(each, lastPiece);
        }
    }
}

// The roads whose controller reports no transfer cut short, and why.
const std::map<std::string, std::string>& noShortPieces() {
    static const std::map<std::string, std::string> elsewhere = {
        {"Tessaro SAS drive", "the Tessaro controller's pass-through reports no CISS status"},
        {"Tessaro SATA drive", "the Tessaro controller's pass-through reports no CISS status"},
        {"Tessaro NVMe drive", "the Tessaro controller's pass-through reports no CISS status"},
        {"SAS drive, mode 5 (HBA)", "the host bus adapter reports no CISS status"},
        {"SAS drive, mode 0Eh (HBA)", "the host bus adapter reports no CISS status"},
        {"SATA drive, DOWNLOAD MICROCODE (HBA)", "the host bus adapter reports no CISS status"},
        {"NVMe drive, download and commit", "NVMe commands end with a completion status"},
        {"NVMe boot tool", "the tool hands its drive the image in one flash"},
        {"SES enclosure", "the host bus adapter reports no CISS status"},
    };
    return elsewhere;
}

// The middle piece taken short: the roads through the RAID controller's
// pass-through meet it where "check condition mid" refuses that piece, and
// end as that cell does; the others have no controller that reports a
// transfer cut short.
void addShortMiddlePieceCells(std::vector<Cell>& all) {
    const std::map<std::string, std::string>& elsewhere = noShortPieces();
    std::vector<Cell> added;
    for (const Cell& cell : all) {
        if (cell.fault != "check condition mid") {
            continue;
        }
        Cell piece = cell;
        piece.fault = "short middle piece";
        const auto reason = elsewhere.find(cell.road);
        if (reason != elsewhere.end()) {
            piece.machine = nullptr;
            piece.message = reason->second;
        } else {
            const auto machine = cell.machine;
            piece.machine = [machine](json& m) {
                machine(m);
                checkConditionsToUnderruns(m);
            };
        }
        added.push_back(std::move(piece));
    }
    for (Cell& cell : added) {
        all.push_back(std::move(cell));
    }
}

// The last of the three pieces taken short, cut before the device got it:
// the download ends as failed there too, never as an activation whose answer
// was lost, and the device keeps its old firmware. The roads that meet it are
// those of "short middle piece", each with the CDB of its last piece.
void addShortLastPieceCells(std::vector<Cell>& all) {
    const std::map<std::string, std::string> lastPieces = {
        // Segment 3 of 3 (count and index in CDB bytes 2 to 5).
        {"RAID controller", "270000000303D2"},
        {"SAS drive, mode 7 (controller)", "3B0700010000"},
        // The third S-record block of 0x2C00 bytes.
        {"SEP below a controller", "3B0E00005800"},
        {"SEPs in a batch", "3B0E00005800"},
        {"deferred drive update", "3B0E00010000"},
    };
    const std::map<std::string, std::string>& elsewhere = noShortPieces();
    std::vector<Cell> added;
    for (const Cell& cell : all) {
        if (cell.fault != "check condition mid") {
            continue;
        }
        Cell piece = cell;
        piece.fault = "short last piece";
        const auto reason = elsewhere.find(cell.road);
        const auto last = lastPieces.find(cell.road);
        if (reason != elsewhere.end()) {
            piece.machine = nullptr;
            piece.message = reason->second;
        } else if (last == lastPieces.end()) {
            throw std::runtime_error("no last piece for the road " + cell.road);
        } else {
            const auto machine = cell.machine;
            const std::string cdb = last->second;
            piece.machine = [machine, cdb](json& m) {
                machine(m);
                checkConditionsToUnderruns(m, cdb);
            };
        }
        added.push_back(std::move(piece));
    }
    for (Cell& cell : added) {
        all.push_back(std::move(cell));
    }
}

// Every CHECK CONDITION fault of the machine moved to the command `cdb`
// names, answering it as `answer` says (its sense key, ASC, format, whether
// the error is deferred).
void checkConditionsTo(json& node, const std::string& cdb, const json& answer) {
    if (node.is_object()) {
        if (node.contains("faults") && node["faults"].contains("checkCondition")) {
            for (json& each : node["faults"]["checkCondition"]) {
                each = answer;
                each["cdb"] = cdb;
            }
        }
        for (auto& entry : node.items()) {
            checkConditionsTo(entry.value(), cdb, answer);
        }
    } else if (node.is_array()) {
        for (json& each : node) {
            checkConditionsTo(each, cdb, answer);
        }
    }
}

// The last piece refused: a deferred error (by SPC the command that gets one
// was not processed), a current DATA PROTECT, or a current ABORTED COMMAND
// naming write data the device could not receive intact (an information unit
// iuCRC error). None is an answer a device gives while it resets into new
// firmware: the download ends as failed, as "check condition mid" does, and
// the device keeps its old firmware. The roads of these columns meet each
// answer on their last piece (for mode 0Eh the last one with data: a drive
// refused only the activation after it keeps the whole image for its next
// reset).
void addRefusedLastPieceCells(std::vector<Cell>& all) {
    const std::map<std::string, std::string> lastPieces = {
        {"Tessaro SAS drive", "3B0700010000"},
        {"Tessaro NVMe drive", "3B0E00010000"},
        {"RAID controller", "270000000303D2"},
        {"SAS drive, mode 7 (controller)", "3B0700010000"},
        {"SAS drive, mode 0Eh (HBA)", "3B0E00010000"},
        // The third piece of 64 blocks, at block 80h.
        {"SATA drive, DOWNLOAD MICROCODE (HBA)", "850A060003004000000080"},
        {"SEP below a controller", "3B0E00005800"},
        {"SEPs in a batch", "3B0E00005800"},
        {"SES enclosure", "3B0E00000F00"},
        {"deferred drive update", "3B0E00010000"},
    };
    const std::map<std::string, std::string> elsewhere = {
        {"Tessaro SATA drive",
         "the drive answers both forms as an ATA command, whose registers carry no sense data"},
        {"NVMe drive, download and commit",
         "NVMe commands end with a completion status, never CHECK CONDITION"},
        {"NVMe boot tool", "the tool hands its drive the image in one flash"},
    };
    const std::vector<std::pair<std::string, json>> answers = {
        {"refused last piece, deferred error", {{"senseKey", kAbortedCommand}, {"deferred", true}}},
        {"refused last piece, data protect",
         {{"senseKey", kDataProtect}, {"asc", kWriteProtected}}},
        {"aborted transfer on the last piece",
         {{"senseKey", kAbortedCommand}, {"asc", kIuCrcError}, {"ascq", kIuCrcErrorQualifier}}},
    };
    std::vector<Cell> added;
    for (const Cell& cell : all) {
        // Mode 5 sends its image in one command: that one is the last piece,
        // refused as "rejects download" refuses it.
        const bool whole =
            cell.road == "SAS drive, mode 5 (HBA)" && cell.fault == "rejects download";
        if (cell.fault != "check condition mid" && !whole) {
            continue;
        }
        if (cell.fault == "check condition mid" && !cell.machine && !elsewhere.count(cell.road)) {
            continue;
        }
        for (const auto& answer : answers) {
            Cell piece = cell;
            piece.fault = answer.first;
            const auto reason = elsewhere.find(cell.road);
            const auto last = lastPieces.find(cell.road);
            if (reason != elsewhere.end()) {
                piece.machine = nullptr;
                piece.message = reason->second;
            } else if (whole) {
                const json entry = [&answer] {
                    json e = answer.second;
                    e["cdb"] = "3B05";
                    return e;
                }();
                piece.machine = [entry](json& m) {
                    engineDevice(m)["faults"]["checkCondition"] = json::array({entry});
                };
            } else if (last == lastPieces.end()) {
                throw std::runtime_error("no last piece for the road " + cell.road);
            } else {
                const auto machine = cell.machine;
                const std::string cdb = last->second;
                const json refusal = answer.second;
                piece.machine = [machine, cdb, refusal](json& m) {
                    machine(m);
                    checkConditionsTo(m, cdb, refusal);
                };
            }
            added.push_back(std::move(piece));
        }
    }
    for (Cell& cell : added) {
        all.push_back(std::move(cell));
    }
}

std::vector<Cell> cells() {
    std::vector<Cell> all;
    const auto add = [&all](Cell cell) { all.push_back(std::move(cell)); };
    const auto none = [](json&) {};
    const auto same = [](const fs::path&) {};
    const auto unreadable = [](const fs::path& f) {
        fs::remove(f / kImage);
        fs::create_directory(f / kImage);
    };

    // Tessaro SAS drive: WRITE BUFFER mode 7 in 32 KiB pieces behind a
    // prepare of the controller.
    const std::string sas = "Tessaro SAS drive";
    const std::string sasFailed = kFailedTo + "Drive 0:252:0";
    add({sas, "none", none, same, 0, 1, "Selected devices updated successfully.", "QJD9"});
    add({sas, "rejects download",
         [](json& m) { tessaroDrive(m)["faults"]["rejectDownload"] = true; }, same, 106, 0,
         sasFailed, ""});
    // Three pieces; the one at 32 KiB ends with CHECK CONDITION.
    add({sas, "check condition mid",
         [](json& m) {
             tessaroDrive(m)["download"]["imageSize"] = 3 * 32768;
             tessaroDrive(m)["faults"]["checkCondition"] =
                 json::array({{{"cdb", "3B0700008000"}, {"senseKey", 4}, {"asc", 0x44}}});
         },
         [](const fs::path& f) { writeImage(f, 3 * 32768); }, 106, 0, sasFailed, ""});
    // The controller no longer knows the drive when its download is prepared.
    add({sas, "gone before flash",
         [](json& m) {
             m["adapters"][0]["faults"]["commandStatus"] =
                 json::array({{{"opcode", "0x01130200"}, {"status", 0x0C}}});
         },
         same, 106, 0, sasFailed, ""});
    add({sas, "old revision", [](json& m) { tessaroDrive(m)["download"]["newRevision"] = "A1B2"; },
         same, 106, 0, sasFailed, ""});
    // The drive runs what it reports; the run still fails.
    add({sas, "other revision",
         [](json& m) { tessaroDrive(m)["download"]["newRevision"] = "ZZ99"; }, same, 106, 0,
         sasFailed, "ZZ99"});
    add({sas, "image empty", none, [](const fs::path& f) { writeImage(f, 0); }, 106, 0, sasFailed,
         ""});
    add({sas, "image truncated", none, [](const fs::path& f) { writeImage(f, 256); }, 106, 0,
         sasFailed, ""});
    add({sas, "image too large", none, [](const fs::path& f) { writeImage(f, 0x1000000 + 32768); },
         106, 0, sasFailed, ""});
    add({sas, "image unreadable", none, unreadable, 106, 0, sasFailed, ""});

    // The Tessaro SATA and NVMe drives: DOWNLOAD MICROCODE, and WRITE
    // BUFFER 0Eh with an activation, behind the same controller.
    for (const auto& road :
         {std::make_pair(std::string("Tessaro SATA drive"), std::string("0:252:2")),
          std::make_pair(std::string("Tessaro NVMe drive"), std::string("0:252:1"))}) {
        const std::string name = road.first;
        const std::string failed = kFailedTo + "Drive " + road.second;
        const bool sata = name == "Tessaro SATA drive";
        const auto newRevision = [sata](json& m, const char* revision) {
            if (sata) {
                tessaroDrive(m)["ata"]["download"]["newRevision"] = revision;
            }
            tessaroDrive(m)["download"]["newRevision"] = revision;
        };
        add({name, "none", none, same, 0, 1, "Selected devices updated successfully.", "QJD9"});
        add({name, "rejects download",
             [sata](json& m) {
                 // The SATA drive refuses both the translated WRITE BUFFER and
                 // the ATA form.
                 if (sata) {
                     tessaroDrive(m)["ata"]["faults"]["error"] = true;
                 }
                 tessaroDrive(m)["faults"]["rejectDownload"] = true;
             },
             same, 106, 0, failed, ""});
        // Three pieces; the drive refuses the one at 32 KiB. The SATA drive
        // aborts it as an ATA command, in both forms the road tries (the
        // translated WRITE BUFFER and DOWNLOAD MICROCODE); the NVMe drive
        // ends the WRITE BUFFER 0Eh piece with CHECK CONDITION.
        add({name, "check condition mid",
             [sata](json& m) {
                 json& drive = tessaroDrive(m);
                 drive["download"]["imageSize"] = kThreePieces;
                 if (sata) {
                     drive["ata"]["download"]["imageSize"] = kThreePieces;
                     drive["ata"]["faults"]["downloadErrorAt"] = 32768;
                 } else {
                     drive["faults"]["checkCondition"] =
                         json::array({{{"cdb", "3B0E00008000"}, {"senseKey", 4}, {"asc", 0x44}}});
                 }
             },
             [](const fs::path& f) { writeImage(f, kThreePieces); }, 106, 0, failed, ""});
        // A SATA download starts with its prepare, an NVMe one with offline
        // mode.
        add({name, "gone before flash",
             [sata](json& m) {
                 m["adapters"][0]["faults"]["commandStatus"] = json::array(
                     {{{"opcode", sata ? "0x01130200" : "0x01130100"}, {"status", 0x0C}}});
             },
             same, 106, 0, failed, ""});
        add({name, "old revision",
             [newRevision, sata](json& m) { newRevision(m, sata ? "S100" : "NV14"); }, same, 106, 0,
             failed, ""});
        add({name, "other revision", [newRevision](json& m) { newRevision(m, "ZZ99"); }, same, 106,
             0, failed, "ZZ99"});
        add({name, "image empty", none, [](const fs::path& f) { writeImage(f, 0); }, 106, 0, failed,
             ""});
        add({name, "image truncated", none, [](const fs::path& f) { writeImage(f, 256); }, 106, 0,
             failed, ""});
        add({name, "image too large", none,
             [](const fs::path& f) { writeImage(f, 0x1000000 + 32768); }, 106, 0, failed, ""});
        add({name, "image unreadable", none, unreadable, 106, 0, failed, ""});
    }

    addEngineRoadCells(all);

    // The NVMe boot tool stages the image; it runs after a reboot.
    const std::string boot = "NVMe boot tool";
    const std::string bootFailed = kFailedTo + "Drive:HB1000A";
    add({boot, "none", none, same, 21, 2, "A reboot is required to complete update.", "QJD9"});
    add({boot, "rejects download", [](json& m) { m["nvmeBoot"]["faults"]["flashExitStatus"] = 5; },
         same, 106, 0, bootFailed, ""});
    add({boot, "check condition mid", nullptr, same, 0, 0,
         "the tool hands its drive the image in one flash: there is no middle piece", ""});
    // The tool stages whatever the drive takes: the run cannot see the
    // revision before the reboot.
    add({boot, "old revision",
         [](json& m) { m["nvmeBoot"]["drives"][0]["download"]["newRevision"] = "0107"; }, same, 21,
         2, "A reboot is required to complete update.", ""});
    add({boot, "other revision",
         [](json& m) { m["nvmeBoot"]["drives"][0]["download"]["newRevision"] = "ZZ99"; }, same, 21,
         2, "A reboot is required to complete update.", "ZZ99"});
    add({boot, "image empty", none, [](const fs::path& f) { writeImage(f, 0); }, 106, 0, bootFailed,
         ""});
    add({boot, "image truncated", none, [](const fs::path& f) { writeImage(f, 256); }, 106, 0,
         bootFailed, ""});
    add({boot, "image too large", none, [](const fs::path& f) { writeImage(f, 1024); }, 106, 0,
         bootFailed, ""});
    add({boot, "image unreadable", none, unreadable, 106, 0, bootFailed, ""});
    addEnclosureAndDeferredCells(all);
    for (Cell& cell : interruptionCells()) {
        all.push_back(std::move(cell));
    }
    addEnclosureInterruptionCells(all);
    addEngineInterruptionCells(all);
    addShortMiddlePieceCells(all);
    addShortLastPieceCells(all);
    addRefusedLastPieceCells(all);
    return all;
}

// One Install of the component in the folder, on the loaded machine, which
// it saves; the engineering logs of the folder so far.
Outcome install(const fs::path& folder, const Steps& steps) {
    Outcome outcome;
    // What the folder's logs held before: a second run adds to them.
    std::map<fs::path, std::uintmax_t> before;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.path().extension() == ".log") {
            before[entry.path()] = entry.file_size();
        }
    }
    // The road's waits between attempts pass at once.
    const auto previousSleep = TessaroInventory::setSleep([](std::uint32_t) {});
    componentEntry::installCalled = 0;
    componentEntry::attachWithArguments(steps.arguments);
    // The flash pool looks at its tasks without waiting, on a clock that
    // stands still, and the library's own pauses pass at once.
    ComponentMain::getInstance()->getInstaller().setPoolTiming(
        [](std::uint32_t) { std::this_thread::yield(); }, []() { return 0.0; });
    const Common::SleepFunction previousPause = Common::SetSleepFunction([](std::uint32_t) {});
    if (steps.afterDiscovery) {
        steps.afterDiscovery(folder);
    }
    if (steps.properties) {
        readProperties(outcome.stateBefore, outcome.versionBefore);
    }
    std::vector<char16> message(8192, 0);
    testing::internal::CaptureStdout();
    outcome.installStatus = Install(0, 0, message.data(), 8191, nullptr);
    testing::internal::GetCapturedStdout();
    outcome.message = componenttest::narrow(message.data());
    if (steps.properties) {
        readProperties(outcome.installState, outcome.currentVersion);
    }
    sim::Machine::instance().save();
    componentEntry::processDetach();
    TessaroInventory::setSleep(previousSleep);
    Common::SetSleepFunction(previousPause);
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.path().extension() == ".log") {
            const auto old = before.find(entry.path());
            const std::string text = componenttest::readFile(entry.path());
            outcome.log += old == before.end() || old->second > text.size()
                               ? text
                               : text.substr(static_cast<std::size_t>(old->second));
        }
    }
    std::smatch found;
    if (std::regex_search(outcome.log, found, std::regex(R"(\[cleanup\] Exit Status: (\d+))"))) {
        outcome.engineStatus = std::stoi(found[1]);
    }
    return outcome;
}

// The machine file in the folder, made from the default machine with the
// change, loaded; its path.
std::string loadMachine(const fs::path& folder, const std::function<void(json&)>& change) {
    json machine;
    std::ifstream(fs::path(CP_SOURCE_DIR) / "sim" / "machines" / "default.json") >> machine;
    machine["name"] = "fault-matrix";
    change(machine);
    const std::string machinePath = (folder / "machine.json").string();
    std::ofstream(machinePath) << machine.dump(2);
    sim::Machine::load(machinePath);
    return machinePath;
}

// The saved machine after a reboot, which makes every staged image run.
json machineAfterRestart(const std::string& machinePath) {
    sim::Machine::unload();
    sim::Machine::load(machinePath);
    sim::Machine::instance().restart();
    sim::Machine::instance().save();
    json saved;
    std::ifstream(machinePath) >> saved;
    sim::Machine::unload();
    return saved;
}

const json& adapterAt(const json& machine, const char* path) {
    for (const json& adapter : machine["adapters"]) {
        if (adapter["path"] == path) {
            return adapter;
        }
    }
    throw std::runtime_error(std::string("no adapter ") + path + " in the saved machine");
}

// A reboot: a staged image runs from here on. The device's running revision,
// read from the saved machine.
std::string revisionAfterRestart(const Road& road, const std::string& machinePath) {
    return road.revision(machineAfterRestart(machinePath));
}

// index: the cell's own component name, so that runs within one second share
// no engineering log.
Outcome run(const Road& road, const Cell& cell, unsigned index) {
    componenttest::ComponentFolder folder("CP98" + std::to_string(1000 + index));
    const std::string machinePath = loadMachine(folder.path(), [&road, &cell](json& machine) {
        road.keep(machine);
        cell.machine(machine);
    });
    cell.folder(folder.path());

    const Steps steps = stepsFor(road, cell.fault);
    Outcome outcome = install(folder.path(), steps);
    json saved;
    std::ifstream(machinePath) >> saved;
    outcome.savedRevision = road.revision(saved);
    outcome.revision = revisionAfterRestart(road, machinePath);
    if (steps.afterRestart) {
        steps.afterRestart(machinePath, folder.path());
    }
    return outcome;
}

} // namespace faultmatrix

namespace faultmatrix {

// The README's table: roads down, faults across, each cell the engine's exit
// status (or a dash where no row makes the fault, n/a where the road cannot
// meet it).
std::string table(const std::map<std::pair<std::string, std::string>, std::string>& statuses) {
    std::string text = "| road |";
    std::string rule = "|---|";
    for (const std::string& fault : faults()) {
        text += " " + fault + " |";
        rule += "---|";
    }
    text += "\n" + rule + "\n";
    for (const Road& road : roads()) {
        text += "| " + road.name + " |";
        for (const std::string& fault : faults()) {
            const auto found = statuses.find({road.name, fault});
            text += " " + (found == statuses.end() ? std::string("-") : found->second) + " |";
        }
        text += "\n";
    }
    return text;
}

const char* const kBegin = "<!-- fault-matrix:begin -->\n";
const char* const kEnd = "<!-- fault-matrix:end -->";

} // namespace faultmatrix

// One run per cell; every faulted device ends failed (or, where its road only
// stages an image, waiting for the reboot) at its old revision, named in the
// message and the engineering log.
TEST(FaultMatrix, EveryRoadEndsEveryFaultWithoutSuccess) {
    using namespace faultmatrix;
    std::map<std::pair<std::string, std::string>, std::string> statuses;
    unsigned index = 0;
    for (const Road& road : roads()) {
        for (const Cell& cell : cells()) {
            if (cell.road != road.name) {
                continue;
            }
            if (!cell.machine) {
                statuses[{road.name, cell.fault}] = "n/a";
                continue;
            }
            SCOPED_TRACE(road.name + " / " + cell.fault);
            const Outcome outcome = run(road, cell, index++);
            statuses[{road.name, cell.fault}] = std::to_string(outcome.engineStatus);
            EXPECT_EQ(cell.engineStatus, outcome.engineStatus);
            EXPECT_EQ(cell.installStatus, outcome.installStatus);
            EXPECT_NE(std::string::npos, outcome.message.find(cell.message)) << outcome.message;
            if (cell.fault != "none") {
                EXPECT_NE(1, outcome.installStatus);
                EXPECT_NE(std::string::npos, outcome.log.find(road.device));
            }
            EXPECT_EQ(cell.revision.empty() ? road.oldRevision : cell.revision, outcome.revision);
        }
    }

    const fs::path readme = fs::path(CP_SOURCE_DIR) / "README.md";
    std::string text = componenttest::readFile(readme);
    const std::size_t begin = text.find(kBegin);
    const std::size_t end = text.find(kEnd);
    ASSERT_NE(std::string::npos, begin);
    ASSERT_NE(std::string::npos, end);
    const std::size_t from = begin + std::string(kBegin).size();
    const std::string built = table(statuses);
    const char* write = std::getenv("CP_WRITE_FAULT_MATRIX");
    if (write != nullptr && std::string(write) == "1") {
        text.replace(from, end - from, built);
        std::ofstream(readme, std::ios::binary) << text;
        return;
    }
    EXPECT_EQ(built, text.substr(from, end - from))
        << "The README's fault matrix differs; rewrite it with CP_WRITE_FAULT_MATRIX=1 "
           "build/native/tests/component/test_component --gtest_filter=FaultMatrix.*";
}

// ---- The silent run's version rule ----

// A silent run without /g leaves alone the drives that the discovery file
// calls a downgrade: the maker numbers a letter revision before any digit
// one, so QJ51, QJ71 and QJ20 are newer than the image's QJD9, although
// "QJD9" orders after them byte by byte. A drive the file calls an upgrade
// is flashed in the same run.
TEST(SilentRun, LeavesTheDrivesTheDiscoveryFileCallsADowngrade) {
    using namespace faultmatrix;
    componenttest::ComponentFolder folder("CP97SLNT");
    const std::string machinePath = loadMachine(folder.path(), [](json&) {});
    Steps steps;
    steps.arguments = {u"host", u"/s"};
    const Outcome outcome = install(folder.path(), steps);
    const json saved = machineAfterRestart(machinePath);

    EXPECT_EQ("QJ50QJ51",
              enclosures::revisionIn(adapterAt(saved, enclosures::kHbaPath), "5000C7A1000F0004"));
    EXPECT_EQ("QJ70QJ71", enclosures::revisionIn(adapterAt(saved, enclosures::kControllerPath),
                                                 enclosures::kDeferredDrive));
    EXPECT_EQ("QJ20", adapterAt(saved, kNvmeAdapter)["nvme"]["firmware"].get<std::string>());
    // The controller's SAS drive at QJD1 is older than the image.
    EXPECT_EQ("QJD9", enclosures::revisionIn(adapterAt(saved, enclosures::kControllerPath),
                                             "0000000000000001"));
    const std::size_t refused = outcome.log.find("have newer firmware versions");
    EXPECT_NE(std::string::npos, refused) << outcome.log;
    for (const char* drive : {"Drive QJSA0004", "Drive 1E:2:4", "Drive QJNV0001"}) {
        EXPECT_NE(std::string::npos, outcome.log.find(drive)) << drive;
    }
}

// The other way round: an enclosure at 9.50 with an image of 10.0 is an
// upgrade in the discovery file, and a silent run flashes it rather than
// refusing it as newer firmware.
TEST(SilentRun, FlashesAnEnclosureTheDiscoveryFileCallsAnUpgrade) {
    using namespace faultmatrix;
    componenttest::ComponentFolder folder("CP97SLN2");
    const std::string machinePath = loadMachine(folder.path(), [](json& machine) {
        enclosures::keepAdapter(machine, enclosures::kHbaPath,
                                {enclosures::kExpander, enclosures::kEnclosure});
        json& enclosure = enclosures::device(machine, enclosures::kEnclosure);
        enclosure["inquiry"]["revision"] = "9.50";
        enclosure["download"]["newRevision"] = "10.0";
    });
    enclosures::onlyImage(enclosures::kEnclosureImage)(folder.path());
    fs::rename(
        folder.path() / enclosures::kEnclosureImage,
        folder.path() /
            (imagetest::encodeFirmwareFields({{'t', "sep"}, {'v', "10.0"}}, false) + ".bin"));
    Steps steps;
    steps.arguments = {u"host", u"/s"};
    const Outcome outcome = install(folder.path(), steps);
    const json saved = machineAfterRestart(machinePath);

    EXPECT_EQ(21, outcome.engineStatus);
    EXPECT_EQ(2, outcome.installStatus);
    EXPECT_EQ(std::string::npos, outcome.log.find("have newer firmware versions")) << outcome.log;
    EXPECT_EQ("10.0", enclosures::revision(saved, enclosures::kEnclosure));
}

namespace faultmatrix {

// Only the Tessaro drives and the NVMe boot drive, all at the component's
// QJD9.
void roadDrivesAtTheComponentsVersion(json& machine) {
    json tessaro;
    for (const json& adapter : machine["adapters"]) {
        if (adapter.contains("tessaro")) {
            tessaro = adapter;
        }
    }
    machine["adapters"] = json::array({tessaro});
    machine.erase("disks");
    machine.erase("volumes");
    json& drives = machine["adapters"][0]["tessaro"]["drives"];
    for (json& drive : drives) {
        drive["inquiry"]["revision"] = "QJD9";
    }
    drives[1]["ata"]["firmware"] = "QJD9";
    drives[2]["nvme"]["firmware"] = "QJD9";
    machine["nvmeBoot"]["drives"][0]["firmware"] = "QJD9";
}

} // namespace faultmatrix

// The update manager runs Install only where the install state says that an
// update applies, so the state read before a silent run says whether the run
// flashes. The Tessaro drives and the NVMe boot drive are the only
// candidates, all at the component's QJD9 but for the row's one: a drive that
// reports no version is older than the image to Install, which flashes it.
// The current version read beside it still names a known version.
TEST(SilentRun, TheInstallStateSaysWhetherTheRunFlashes) {
    using namespace faultmatrix;
    const struct {
        const char* name;
        std::function<void(json&)> change;
        std::int32_t installStatus;
    } rows[] = {
        {"every version known", [](json&) {}, Corvane::UpdateManagerStatus::NotAttempted},
        {"NVMe boot drive without a version",
         [](json& machine) { machine["nvmeBoot"]["drives"][0]["firmware"] = ""; },
         Corvane::UpdateManagerStatus::RebootRequired},
        {"Tessaro drive without a revision",
         [](json& machine) { tessaroDrive(machine)["inquiry"]["revision"] = ""; },
         Corvane::UpdateManagerStatus::Success},
    };
    unsigned index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        componenttest::ComponentFolder folder("CP97SLS" + std::to_string(index++));
        const std::string machinePath = loadMachine(folder.path(), [&row](json& machine) {
            roadDrivesAtTheComponentsVersion(machine);
            row.change(machine);
        });
        Steps steps;
        steps.arguments = {u"host", u"/s"};
        steps.properties = true;
        const Outcome outcome = install(folder.path(), steps);
        const json saved = machineAfterRestart(machinePath);

        EXPECT_EQ("QJD9", outcome.versionBefore);
        EXPECT_EQ(row.installStatus, outcome.installStatus) << outcome.message;
        const bool flashed = outcome.installStatus == Corvane::UpdateManagerStatus::Success ||
                             outcome.installStatus == Corvane::UpdateManagerStatus::RebootRequired;
        EXPECT_EQ(flashed ? ZLK_STATE_OLDER_INSTALLED : ZLK_STATE_SAME_VERSION,
                  outcome.stateBefore);
        // Flashed or not, every candidate runs the component's version now.
        const json& drives = saved["adapters"][0]["tessaro"]["drives"];
        EXPECT_EQ("QJD9", drives[0]["inquiry"]["revision"].get<std::string>());
        EXPECT_EQ("QJD9", drives[1]["ata"]["firmware"].get<std::string>());
        EXPECT_EQ("QJD9", drives[2]["nvme"]["firmware"].get<std::string>());
        EXPECT_EQ("QJD9", saved["nvmeBoot"]["drives"][0]["firmware"].get<std::string>());
    }
}

// Install reads a drive's version by its last four characters, whatever its
// length, and leaves alone a drive whose last four are the image's. The
// install state read before a silent run must read every version as Install
// then does, or the update manager never runs Install for a drive that
// Install would flash (or runs it for one it leaves). Each candidate sits in
// a machine whose other candidates run the component's QJD9.
TEST(SilentRun, TheInstallStateReadsEachVersionAsInstallDoes) {
    using namespace faultmatrix;
    struct Candidate {
        const char* name;
        std::function<void(json&)> keep;
        // Where the machine holds the candidate's running version.
        std::function<json&(json&)> version;
        // Versions older than QJD9 by their last four characters.
        std::vector<std::string> older;
    };
    const Candidate candidates[] = {
        // As the default machine ships it, and a prefix of one character.
        {"the Tessaro NVMe drive",
         roadDrivesAtTheComponentsVersion,
         [](json& m) -> json& {
             return m["adapters"][0]["tessaro"]["drives"][2]["nvme"]["firmware"];
         },
         {"NV1.4.2", "XQJD8"}},
        // The controller runs the component's version: only its drive may be
        // flashed.
        {"the RAID controller's SATA drive",
         [](json& machine) {
             enclosures::keepAdapter(machine, enclosures::kControllerPath,
                                     {enclosures::kDeferredDrive});
             machine["adapters"][0]["controller"]["identify"]["firmwareVersion"] = "QJD9";
         },
         [](json& m) -> json& {
             return enclosures::device(m, enclosures::kDeferredDrive)["ata"]["firmware"];
         },
         {"QJ7QJD8"}},
        {"the adapter's NVMe drive",
         keepNvmeAdapter,
         [](json& m) -> json& { return m["adapters"][0]["nvme"]["firmware"]; },
         {"NV1.4.2"}},
    };
    unsigned index = 0;
    for (const Candidate& candidate : candidates) {
        std::vector<std::pair<std::string, bool>> rows = {{"QJD9", false}, {"QJ70QJD9", false}};
        for (const std::string& older : candidate.older) {
            rows.emplace_back(older, true);
        }
        for (const auto& row : rows) {
            const std::string& version = row.first;
            const bool older = row.second;
            SCOPED_TRACE(std::string(candidate.name) + " at " + version);
            componenttest::ComponentFolder folder("CP97" + std::to_string(4000 + index++));
            const std::string machinePath =
                loadMachine(folder.path(), [&candidate, &version](json& machine) {
                    candidate.keep(machine);
                    candidate.version(machine) = version;
                });
            Steps steps;
            steps.arguments = {u"host", u"/s"};
            steps.properties = true;
            const Outcome outcome = install(folder.path(), steps);
            json saved = machineAfterRestart(machinePath);

            const bool flashed =
                outcome.installStatus == Corvane::UpdateManagerStatus::Success ||
                outcome.installStatus == Corvane::UpdateManagerStatus::RebootRequired;
            EXPECT_TRUE(flashed ||
                        outcome.installStatus == Corvane::UpdateManagerStatus::NotAttempted)
                << outcome.installStatus << " " << outcome.message;
            EXPECT_EQ(flashed ? ZLK_STATE_OLDER_INSTALLED : ZLK_STATE_SAME_VERSION,
                      outcome.stateBefore)
                << "Install " << (flashed ? "flashed" : "left") << " the candidate";
            EXPECT_EQ(older, flashed);
            EXPECT_EQ(older ? std::string("QJD9") : version,
                      candidate.version(saved).get<std::string>());
        }
    }
}

// A processor below the RAID controller that takes its image in WRITE BUFFER
// mode 7 pieces of 4096 bytes: a 12 KiB image, one piece reported taken
// short (CISS command status 2, SCSI status GOOD). Whichever piece it is, the
// download fails there. The simulated processor has taken the bytes all the
// same: cut after the middle piece it keeps its firmware; the last piece
// completes its image, which it then runs, yet the run still fails as the
// controller reported.
TEST(FaultMatrix, APieceOfAProcessorDownloadTakenShortFailsTheRun) {
    using namespace faultmatrix;
    const std::string product = "VELD-MOD-4SFF";
    const std::string imageName = [&product] {
        const std::string fields = std::string("tsep") + '\0' + "i" + product + '\0' + "v1.30";
        const char* const hex = "0123456789abcdef";
        std::string name;
        for (const char c : fields) {
            name += hex[static_cast<unsigned char>(c) >> 4];
            name += hex[static_cast<unsigned char>(c) & 15];
        }
        return name + ".bin";
    }();
    const Road road{"SEP below a controller, mode 7",
                    [&product](json& machine) {
                        enclosures::keepAdapter(machine, enclosures::kControllerPath,
                                                {enclosures::kSep});
                        json& sep = enclosures::device(machine, enclosures::kSep);
                        sep["inquiry"]["product"] = product;
                        std::string model = "QJSEPCTL" + product;
                        model.resize(24, ' ');
                        sep["identifyPhysical"]["model"] = model;
                        sep["download"]["imageSize"] = 3 * 4096;
                    },
                    [](const json& m) { return enclosures::revision(m, enclosures::kSep); }, "1.2",
                    "SEP " + product};
    const auto folder = [&product, &imageName](const fs::path& f) {
        enclosures::onlyImage(enclosures::kSepImage)(f);
        fs::remove(f / enclosures::kSepImage);
        installertest::writeFile(f / imageName, std::string(3 * 4096, '\x5A'));
        for (const auto& entry : fs::directory_iterator(f)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("CP", 0) != 0 || entry.path().extension() != ".xml") {
                continue;
            }
            std::string xml = componenttest::readFile(entry.path());
            const std::string key = "<sw_key name=\"TARN-X41-A\">";
            const std::size_t at = xml.find(key);
            ASSERT_NE(std::string::npos, at);
            xml.replace(at, key.size(), "<sw_key name=\"" + product + "\">");
            installertest::writeFile(entry.path(), xml);
        }
    };
    struct Row {
        const char* what;
        const char* cdb; // null: no fault
        int engineStatus;
        int installStatus;
        const char* revision;
    };
    const Row rows[] = {
        {"no fault", nullptr, 21, 2, "1.30"},
        {"the middle piece", "3B0700001000", 107, 0, "1.2"},
        {"the last piece", "3B0700002000", 107, 0, "1.30"},
    };
    unsigned index = 900;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string cdb = row.cdb == nullptr ? "" : row.cdb;
        Cell cell{road.name,
                  row.what,
                  [cdb](json& m) {
                      if (!cdb.empty()) {
                          enclosures::device(m, enclosures::kSep)["faults"]["commandStatus"] =
                              json::array({{{"cdb", cdb}, {"status", 2}}});
                      }
                  },
                  folder,
                  row.engineStatus,
                  row.installStatus,
                  "",
                  row.revision};
        const Outcome outcome = run(road, cell, index++);
        EXPECT_EQ(row.engineStatus, outcome.engineStatus);
        EXPECT_EQ(row.installStatus, outcome.installStatus);
        EXPECT_EQ(row.revision, outcome.revision);
        if (row.cdb != nullptr) {
            EXPECT_NE(std::string::npos, outcome.log.find(road.device));
            EXPECT_EQ(std::string::npos, outcome.log.find("SEP flash confirmed successfully"));
        }
    }
}

namespace faultmatrix {

// After an Install without faults, on every road, the install state and the
// current version describe what the device runs at the end of the run, read
// from the saved machine before any reboot: a device that runs the new
// revision already shows it, the component's; one whose image waits for a
// reboot shows what was found at load.
TEST(FaultMatrix, PropertiesAfterInstallShowWhatTheDeviceRuns) {
    unsigned index = 0;
    for (const Road& road : roads()) {
        if (road.name == "SEPs in a batch") {
            continue; // two devices; "SEP below a controller" takes the road alone
        }
        for (const Cell& cell : cells()) {
            if (cell.road != road.name || cell.fault != "none") {
                continue;
            }
            SCOPED_TRACE(road.name);
            componenttest::ComponentFolder folder("CP96" + std::to_string(1000 + index++));
            const std::string machinePath =
                loadMachine(folder.path(), [&road, &cell](json& machine) {
                    road.keep(machine);
                    cell.machine(machine);
                });
            cell.folder(folder.path());
            Steps steps;
            steps.properties = true;
            const Outcome outcome = install(folder.path(), steps);
            json saved;
            std::ifstream(machinePath) >> saved;
            const std::string running = road.revision(saved);
            if (running == road.oldRevision) {
                EXPECT_EQ(outcome.versionBefore, outcome.currentVersion) << outcome.engineStatus;
                EXPECT_EQ(outcome.stateBefore, outcome.installState) << outcome.engineStatus;
            } else {
                EXPECT_EQ(running, outcome.currentVersion) << outcome.engineStatus;
                EXPECT_EQ(1, outcome.installState) << outcome.engineStatus; // the same version
            }
            sim::Machine::unload();
        }
    }
}

// A device that stopped answering or left during its flash is lost to the
// tree, and so may be what hangs below it. The install state and the current
// version after Install are still what the component knew of each device at
// load (no flash took effect at once), never an unknown version taken for the
// oldest: on every road the fault reaches, and on the whole default machine
// with its RAID controller stopped or pulled during its own flash, when the
// tasks of its processor and drives fail behind it.
TEST(FaultMatrix, PropertiesAfterADeviceWasLostShowWhatWasLastKnown) {
    struct Run {
        std::string what;
        std::function<void(json&)> machine;
        std::function<void(const fs::path&)> folder;
    };
    std::vector<Run> runs;
    for (const Road& road : roads()) {
        for (const Cell& cell : cells()) {
            if (cell.road == road.name &&
                (cell.fault == "stops answering" || cell.fault == "gone during flash")) {
                runs.push_back({road.name + ", " + cell.fault,
                                [keep = road.keep, fault = cell.machine](json& machine) {
                                    keep(machine);
                                    fault(machine);
                                },
                                cell.folder});
            }
        }
    }
    const auto controllerFault = [](const char* key, int after) {
        return [key, after](json& machine) {
            for (json& adapter : machine["adapters"]) {
                if (adapter["path"] == enclosures::kControllerPath) {
                    adapter["controller"]["faults"][key] = after;
                }
            }
        };
    };
    for (const auto& fault :
         {std::make_pair("stopAnsweringAfter", 0), std::make_pair("stopAnsweringAfter", 1),
          std::make_pair("goneAfter", 0)}) {
        runs.push_back({"default machine, RAID controller " + std::string(fault.first) + " " +
                            std::to_string(fault.second),
                        controllerFault(fault.first, fault.second), [](const fs::path&) {}});
    }
    unsigned index = 0;
    for (const Run& run : runs) {
        SCOPED_TRACE(run.what);
        componenttest::ComponentFolder folder("CP97" + std::to_string(1000 + index++));
        loadMachine(folder.path(), run.machine);
        run.folder(folder.path());
        Steps steps;
        steps.properties = true;
        const Outcome outcome = install(folder.path(), steps);
        EXPECT_FALSE(outcome.versionBefore.empty());
        // A SATA drive that no longer answers IDENTIFY DEVICE is still listed
        // with the revision its INQUIRY data carried: the last four of the
        // eight characters, one version as drive versions compare.
        const std::string& before = outcome.versionBefore;
        const std::string& after = outcome.currentVersion;
        EXPECT_TRUE(after == before || (before.size() == 8 && after == before.substr(4)))
            << before << " became " << after << ", status " << outcome.engineStatus;
        EXPECT_EQ(outcome.stateBefore, outcome.installState) << outcome.engineStatus;
        sim::Machine::unload();
    }
}

} // namespace faultmatrix

namespace faultmatrix {

// The last of the immediate drive's three pieces.
const char* const kImmediateLastPiece = "3B0700010000";

// Extended INQUIRY data (VPD 86h) with ACTIVATE MICROCODE 0: the drive does
// not report whether it activates new microcode before or after the
// activating command's completion.
void activationTimingUnreported(json& drive) {
    drive["pages"]["vpd"]["86"] = "0086003C" + std::string(2 * 60, '0');
}

// The same road with extended INQUIRY data (VPD 86h) of ACTIVATE MICROCODE
// 10b: the drive keeps a whole image waiting for the next hard reset or
// power on.
Road activatingAfterReset(Road road) {
    const auto keep = road.keep;
    road.keep = [keep](json& machine) {
        keep(machine);
        engineDevice(machine)["pages"]["vpd"]["86"] = "0086003C80" + std::string(2 * 59, '0');
    };
    return road;
}

// A SAS drive behind the RAID controller flashed at once (both ends take an
// image at once) in WRITE BUFFER mode 7, at SPC level 6 with microcode
// activation 0, the level at which an unconfirmed immediate flash may still
// activate at the next reboot. Its download modes page (byte 53) offers
// `modes`: 08h mode 7 alone, 0Bh mode 7 and then mode 0Eh, 03h mode 0Eh
// alone. The image is three pieces long. `version` is the INQUIRY VERSION:
// at 7 (SPC-5) the drive's modes list mode 7 once, and an unconfirmed
// mode 7 flash is a failure.
Road immediateControllerDrive(const char* modes, int version = 6) {
    const std::string drive = "0000000000000001";
    const auto keep = [drive, modes, version](json& machine) {
        keepAdapter(enclosures::kControllerPath, {drive})(machine);
        json& controller = machine["adapters"][0]["controller"];
        // Identify controller byte 268 bit 25: drives take images at once
        // (bit 31, the feature pages, as the file has).
        controller["identify"]["fields"].push_back({{"at", 268}, {"u32", 0x82000000u}});
        json& d = engineDevice(machine);
        // Identify physical drive byte 1222 bit 15: the drive takes an image
        // at once.
        d["identifyPhysical"]["fields"].push_back({{"at", 1222}, {"u16", 0x8000}});
        activationTimingUnreported(d);
        std::string page = "00D00038" + std::string(2 * 56, '0');
        page.replace(2 * 53, 2, modes);
        d["pages"]["vpd"]["D0"] = page;
        d["download"]["imageSize"] = kThreePieces;
        d["inquiry"]["version"] = version;
    };
    return {"SAS drive, mode 7 immediate (controller)", keep, engineDeviceRevision, "QJD1",
            "Drive 1I:1:1"};
}

// The host bus adapter's SAS drive, which the engine flashes at once, at the
// same SPC level and microcode activation, offering `modes` as
// keepHbaSasDrive does. The image is three pieces long.
Road immediateHbaDrive(const char* modes, int version = 6) {
    const auto keep = [modes, version](json& machine) {
        keepHbaSasDrive(modes)(machine);
        json& d = engineDevice(machine);
        activationTimingUnreported(d);
        d["download"]["imageSize"] = kThreePieces;
        d["inquiry"]["version"] = version;
    };
    return {"SAS drive, immediate (HBA)", keep, engineDeviceRevision, "QJ10", "Drive SN0F0001"};
}

// How a run on that drive ends: the engine's and Install's status, the
// revision after a reboot, the last mode tried, and whether the run took the
// drive's silence for an activation the reboot may still bring.
struct ImmediateEnd {
    int engineStatus;
    int installStatus;
    const char* revision;
    const char* lastMode;
    bool mayActivateOnReboot;
};

Outcome expectImmediateEnd(const char* what, const Road& road, std::function<void(json&)> fault,
                           const ImmediateEnd& end, unsigned index) {
    SCOPED_TRACE(what);
    const Cell cell{road.name,
                    what,
                    std::move(fault),
                    [](const fs::path& f) {
                        enclosures::onlyImage(enclosures::kDiskImage)(f);
                        writeNamedImage(f, enclosures::kDiskImage, kThreePieces);
                    },
                    end.engineStatus,
                    end.installStatus,
                    "",
                    end.revision};
    const Outcome outcome = run(road, cell, index);
    EXPECT_EQ(end.engineStatus, outcome.engineStatus) << outcome.log;
    EXPECT_EQ(end.installStatus, outcome.installStatus);
    EXPECT_EQ(end.revision, outcome.revision);
    EXPECT_NE(std::string::npos,
              outcome.log.find("Start direct immediate mode " + std::string(end.lastMode)));
    EXPECT_EQ(end.mayActivateOnReboot,
              outcome.log.find("firmware may activate on reboot") != std::string::npos);
    return outcome;
}

} // namespace faultmatrix

// The controller cuts the immediate drive's last piece before the drive gets
// it and reports SCSI GOOD with CISS command status 2: the drive has not the
// whole image and runs its old firmware. That piece's answer is no lost
// activation: the road tries mode 7 once more (the drive refuses the restart
// at offset 0), then its next mode where the drive offers one, and ends
// failed, never waiting for a reboot.
TEST(FaultMatrix, AnImmediateDownloadWhoseLastPieceIsTakenShortTriesItsNextMode) {
    using namespace faultmatrix;
    struct Row {
        const char* what;
        const char* modes;
        bool lastPieceShort;
        ImmediateEnd end;
    };
    const Row rows[] = {
        {"no fault", "08", false, {20, 1, "QJD9", "0x07", false}},
        {"last piece short, mode 7 alone", "08", true, {107, 0, "QJD1", "0x07", false}},
        {"last piece short, mode 0Eh next", "0B", true, {20, 1, "QJD9", "0x0E", false}},
    };
    unsigned index = 920;
    for (const Row& row : rows) {
        const bool cut = row.lastPieceShort;
        expectImmediateEnd(
            row.what, immediateControllerDrive(row.modes),
            [cut](json& m) {
                if (cut) {
                    engineDevice(m)["faults"]["commandStatus"] = json::array(
                        {{{"cdb", kImmediateLastPiece}, {"status", 2}, {"taken", false}}});
                }
            },
            row.end, index++);
    }
}

// The immediate drive answers its last piece with CHECK CONDITION. A deferred
// error (response code 71h or 73h) reports an earlier command's failure, and
// the command it comes with was not processed, whatever its sense key; a
// current DATA PROTECT refuses the piece. Either way the drive has not the
// whole image: the road ends failed or takes its next mode. A current
// ABORTED COMMAND without additional sense is what a drive resetting into
// the image may answer: the run cannot tell, and ends waiting for the reboot
// (the drive here did not take the piece, so it still runs its old firmware
// after it).
TEST(FaultMatrix, AnImmediateDownloadWhoseLastPieceIsRefusedTriesItsNextMode) {
    using namespace faultmatrix;
    const json deferredFixed = {{"senseKey", kAbortedCommand}, {"deferred", true}};
    const json deferredDescriptor = {
        {"senseKey", kAbortedCommand}, {"deferred", true}, {"senseFormat", "descriptor"}};
    const json dataProtect = {{"senseKey", kDataProtect}, {"asc", kWriteProtected}};
    const json abortedFixed = {{"senseKey", kAbortedCommand}};
    const json abortedDescriptor = {{"senseKey", kAbortedCommand}, {"senseFormat", "descriptor"}};
    struct Row {
        const char* what;
        const char* modes;
        json answer;
        ImmediateEnd end;
    };
    const Row rows[] = {
        {"deferred error, fixed (71h)", "08", deferredFixed, {107, 0, "QJD1", "0x07", false}},
        {"deferred error, descriptor (73h)",
         "08",
         deferredDescriptor,
         {107, 0, "QJD1", "0x07", false}},
        {"deferred error, mode 0Eh next", "0B", deferredFixed, {20, 1, "QJD9", "0x0E", false}},
        {"current DATA PROTECT", "08", dataProtect, {107, 0, "QJD1", "0x07", false}},
        {"current ABORTED COMMAND, fixed (70h)",
         "08",
         abortedFixed,
         {101, 2, "QJD1", "0x07", true}},
        {"current ABORTED COMMAND, descriptor (72h)",
         "08",
         abortedDescriptor,
         {101, 2, "QJD1", "0x07", true}},
    };
    unsigned index = 940;
    for (const Row& row : rows) {
        json entry = row.answer;
        entry["cdb"] = kImmediateLastPiece;
        expectImmediateEnd(
            row.what, immediateControllerDrive(row.modes),
            [entry](json& m) {
                engineDevice(m)["faults"]["checkCondition"] = json::array({entry});
            },
            row.end, index++);
    }
}

// The immediate drive ends its last piece with a current ABORTED COMMAND
// whose additional sense names why it did not process the piece: write data
// it could not receive intact (an information unit iuCRC error, a data phase
// error) or a reason of its own (overlapped commands). Neither is what a drive
// resetting into the image answers: the road ends failed, or takes the
// drive's next mode, and never waits for a reboot. An ABORTED COMMAND that
// names no cause still may be that reset.
TEST(FaultMatrix, AnAbortedLastPieceThatNamesItsCauseIsARefusal) {
    using namespace faultmatrix;
    const auto aborted = [](int asc, int ascq) {
        return json{{"senseKey", kAbortedCommand}, {"asc", asc}, {"ascq", ascq}};
    };
    json offsetDescriptor = aborted(0x4B, 0x05);
    offsetDescriptor["senseFormat"] = "descriptor";
    struct Row {
        const char* what;
        Road road;
        // The CDB start of the last piece.
        const char* lastPiece;
        json answer;
        ImmediateEnd end;
    };
    const Row rows[] = {
        {"HBA, mode 7, iuCRC error (47h/03h)",
         immediateHbaDrive("88"),
         kImmediateLastPiece,
         aborted(kIuCrcError, kIuCrcErrorQualifier),
         {107, 0, "QJ10", "0x07", false}},
        {"HBA, mode 5 alone, data offset error (4Bh/05h), descriptor",
         immediateHbaDrive("10"),
         "3B05",
         offsetDescriptor,
         {107, 0, "QJ10", "0x05", false}},
        {"controller, mode 7, too much write data (4Bh/02h)",
         immediateControllerDrive("08"),
         kImmediateLastPiece,
         aborted(0x4B, 0x02),
         {107, 0, "QJD1", "0x07", false}},
        {"HBA, mode 7, overlapped commands (4Eh/00h)",
         immediateHbaDrive("88"),
         kImmediateLastPiece,
         aborted(0x4E, 0x00),
         {107, 0, "QJ10", "0x07", false}},
        {"controller, mode 7, overlapped commands (4Eh/00h)",
         immediateControllerDrive("08"),
         kImmediateLastPiece,
         aborted(0x4E, 0x00),
         {107, 0, "QJD1", "0x07", false}},
        {"controller, iuCRC error (47h/03h), mode 0Eh next",
         immediateControllerDrive("0B"),
         kImmediateLastPiece,
         aborted(kIuCrcError, kIuCrcErrorQualifier),
         {20, 1, "QJD9", "0x0E", false}},
        {"HBA, mode 7, no additional sense (00h/00h)",
         immediateHbaDrive("88"),
         kImmediateLastPiece,
         aborted(0x00, 0x00),
         {101, 2, "QJ10", "0x07", true}},
    };
    unsigned index = 960;
    for (const Row& row : rows) {
        json entry = row.answer;
        entry["cdb"] = row.lastPiece;
        expectImmediateEnd(
            row.what, row.road,
            [entry](json& m) {
                engineDevice(m)["faults"]["checkCondition"] = json::array({entry});
            },
            row.end, index++);
    }
}

// The activating command (the last piece of an immediate mode 7 download,
// the 0Fh activation after an immediate 0Eh download) is judged by its own
// answer on both roads. A drive that takes the command may reset into the
// image before the command completes, and end it with an answer that names
// no refusal (ABORTED COMMAND with a reset or no cause, the controller's
// time-out): the read-back then decides. The RAID controller's road sends a
// failed command a second time, which meets a drive with no download in
// progress; its refusal must not report a drive that runs the image as
// failed. A drive that did not take the command ends as the read-back finds
// it: flashed where the second send carried the command out, else waiting
// for the reboot where an unconfirmed flash may still activate (mode 7 at
// SPC-4, a drive that says it activates at the next reset, a saved
// 0Eh image), failed otherwise. A refused piece still fails.
// The converse holds too: a drive that processed the command and refused it
// said so, whatever a second send then answers, and a second 0Fh refused
// while the old revision reads back says that the drive holds no image. The
// run then never waits for the reboot: it ends flashed where the read-back
// finds the new revision, else failed or in the next mode. An answer that
// says the command was never processed (UNIT ATTENTION) leaves the second
// send's answer as the command's own.
TEST(FaultMatrix, AnActivatingCommandIsJudgedByItsOwnAnswer) {
    using namespace faultmatrix;
    // `once`: the drive answers so once, and a second send meets the drive
    // as that left it; else it answers every send so.
    const auto aborted = [](int asc, int ascq, bool taken, bool once) {
        json entry = {
            {"senseKey", kAbortedCommand}, {"asc", asc}, {"ascq", ascq}, {"taken", taken}};
        if (once) {
            entry["count"] = 1;
        }
        return entry;
    };
    constexpr int kResetOccurred = 0x29;
    constexpr int kDeviceInternalReset = 0x04;
    constexpr int kControllerTimeout = 11;
    const char* const kActivation = "3B0F";
    const json resetOnce = aborted(kResetOccurred, kDeviceInternalReset, false, true);
    const json resetAlways = aborted(kResetOccurred, kDeviceInternalReset, false, false);
    const json tookItThenReset = aborted(kResetOccurred, kDeviceInternalReset, true, true);
    const json none;
    const std::vector<json> noCheckCondition;
    // Refusals of a drive that processed the command: the image rejected
    // (26h/00h), an information unit that arrived damaged (47h/03h).
    const auto refusedOnce = [](int key, int asc, int ascq) {
        return json{{"senseKey", key}, {"asc", asc}, {"ascq", ascq}, {"count", 1}};
    };
    const json imageRejectedOnce = refusedOnce(kIllegalRequest, 0x26, 0x00);
    // A drive that rejects the image rejects it at every try; the SPC-4
    // drive lists mode 7 twice, so the road tries it again. `after` lets the
    // second send through to the fault that loses it.
    json imageRejected = imageRejectedOnce;
    imageRejected.erase("count");
    json imageRejectedAfterOne = imageRejected;
    imageRejectedAfterOne["after"] = 1;
    const json iuCrcErrorOnce = refusedOnce(kAbortedCommand, kIuCrcError, kIuCrcErrorQualifier);
    // Never processed: a power on or reset reported before the command.
    const json unitAttentionOnce = refusedOnce(6, kResetOccurred, 0x00);
    struct Row {
        const char* what;
        Road road;
        // The CDB start of the activating command.
        const char* command;
        // `faults.checkCondition` entries, the first that has not run out
        // answering, and a `faults.commandStatus` entry, which answers where
        // none does.
        std::vector<json> checkConditions;
        json commandStatus;
        // The drive behind the controller lists mode 7 before mode 0Eh: to
        // reach mode 0Eh, it refuses mode 7 at its first piece.
        bool refusesMode7;
        ImmediateEnd end;
        // The revision the drive runs right after the run.
        const char* saved;
        // `faults.activationCheckConditions`: 0Fh activations the drive
        // aborts, dropping the image it held.
        int activationAborts = 0;
    };
    const Row rows[] = {
        {"controller, SPC-5, mode 7, took the piece, device internal reset (29h/04h)",
         immediateControllerDrive("08", 7),
         kImmediateLastPiece,
         {tookItThenReset},
         none,
         false,
         {20, 1, "QJD9", "0x07", false},
         "QJD9"},
        {"controller, SPC-5, mode 7, took the piece, no additional sense (00h/00h)",
         immediateControllerDrive("08", 7),
         kImmediateLastPiece,
         {aborted(0x00, 0x00, true, true)},
         none,
         false,
         {20, 1, "QJD9", "0x07", false},
         "QJD9"},
        {"controller, SPC-5, mode 7, took the piece, controller time-out",
         immediateControllerDrive("08", 7),
         kImmediateLastPiece,
         noCheckCondition,
         {{"status", kControllerTimeout}},
         false,
         {20, 1, "QJD9", "0x07", false},
         "QJD9"},
        {"HBA, SPC-5, mode 7, took the piece, device internal reset (29h/04h)",
         immediateHbaDrive("88", 7),
         kImmediateLastPiece,
         {tookItThenReset},
         none,
         false,
         {20, 1, "QJD9", "0x07", false},
         "QJD9"},
        {"controller, SPC-5, mode 7, did not take the piece, once (29h/04h)",
         immediateControllerDrive("08", 7),
         kImmediateLastPiece,
         {resetOnce},
         none,
         false,
         {20, 1, "QJD9", "0x07", false},
         "QJD9"},
        {"controller, SPC-4, mode 7, did not take the piece (29h/04h)",
         immediateControllerDrive("08"),
         kImmediateLastPiece,
         {resetAlways},
         none,
         false,
         {101, 2, "QJD1", "0x07", true},
         "QJD1"},
        {"controller, SPC-4, mode 7, did not take the piece, controller time-out",
         immediateControllerDrive("08"),
         kImmediateLastPiece,
         noCheckCondition,
         {{"status", kControllerTimeout}, {"taken", false}},
         false,
         {101, 2, "QJD1", "0x07", true},
         "QJD1"},
        {"controller, SPC-5, mode 7, did not take the piece (00h/00h)",
         immediateControllerDrive("08", 7),
         kImmediateLastPiece,
         {aborted(0x00, 0x00, false, false)},
         none,
         false,
         {107, 0, "QJD1", "0x07", false},
         "QJD1"},
        {"controller, SPC-4, mode 7, image waits for a reset (VPD 86h 10b)",
         activatingAfterReset(immediateControllerDrive("08")),
         kImmediateLastPiece,
         noCheckCondition,
         none,
         false,
         {101, 2, "QJD9", "0x07", true},
         "QJD1"},
        {"controller, SPC-4, mode 7, activates at a reset (VPD 86h 10b), did not take the piece",
         activatingAfterReset(immediateControllerDrive("08")),
         kImmediateLastPiece,
         {resetAlways},
         none,
         false,
         {107, 0, "QJD1", "0x07", false},
         "QJD1"},
        {"HBA, SPC-5, mode 7, image waits for a reset (VPD 86h 10b)",
         activatingAfterReset(immediateHbaDrive("88", 7)),
         kImmediateLastPiece,
         noCheckCondition,
         none,
         false,
         {101, 2, "QJD9", "0x07", true},
         "QJ10"},
        {"controller, SPC-5, mode 7, refused piece (47h/03h)",
         immediateControllerDrive("08", 7),
         kImmediateLastPiece,
         {json{
             {"senseKey", kAbortedCommand}, {"asc", kIuCrcError}, {"ascq", kIuCrcErrorQualifier}}},
         none,
         false,
         {107, 0, "QJD1", "0x07", false},
         "QJD1"},
        {"controller, mode 0Eh, took the activation (29h/04h)",
         immediateControllerDrive("0B"),
         kActivation,
         {tookItThenReset},
         none,
         true,
         {20, 1, "QJD9", "0x0E", false},
         "QJD9"},
        {"controller, mode 0Eh, did not take the activation, once (29h/04h)",
         immediateControllerDrive("0B"),
         kActivation,
         {resetOnce},
         none,
         true,
         {20, 1, "QJD9", "0x0E", false},
         "QJD9"},
        {"controller, mode 0Eh, did not take the activation (29h/04h)",
         immediateControllerDrive("0B"),
         kActivation,
         {resetAlways},
         none,
         true,
         {101, 2, "QJD9", "0x0E", true},
         "QJD1"},
        {"HBA, mode 0Eh, took the activation (29h/04h)",
         immediateHbaDrive("03"),
         kActivation,
         {tookItThenReset},
         none,
         false,
         {20, 1, "QJD9", "0x0E", false},
         "QJD9"},
        {"HBA, mode 0Eh, did not take the activation (00h/00h)",
         immediateHbaDrive("03"),
         kActivation,
         {aborted(0x00, 0x00, false, true)},
         none,
         false,
         {101, 2, "QJD9", "0x0E", true},
         "QJ10"},
        // A refusal stands, whatever the second send answers.
        {"controller, SPC-4, mode 7, image rejected (26h/00h), second send lost at the controller",
         immediateControllerDrive("08"),
         kImmediateLastPiece,
         {imageRejectedOnce, imageRejectedAfterOne},
         {{"status", kControllerTimeout}, {"taken", false}},
         false,
         {107, 0, "QJD1", "0x07", false},
         "QJD1"},
        {"controller, SPC-4, mode 7, image rejected (26h/00h), second send aborted (29h/04h)",
         immediateControllerDrive("08"),
         kImmediateLastPiece,
         {imageRejectedOnce, resetOnce, imageRejected},
         none,
         false,
         {107, 0, "QJD1", "0x07", false},
         "QJD1"},
        {"controller, SPC-4, mode 7, iuCRC error (47h/03h), second send taken, aborted (29h/04h)",
         immediateControllerDrive("08"),
         kImmediateLastPiece,
         {iuCrcErrorOnce, tookItThenReset},
         none,
         false,
         {20, 1, "QJD9", "0x07", false},
         "QJD9"},
        {"controller, SPC-4, mode 7, iuCRC error (47h/03h), second send good",
         immediateControllerDrive("08"),
         kImmediateLastPiece,
         {iuCrcErrorOnce},
         none,
         false,
         {20, 1, "QJD9", "0x07", false},
         "QJD9"},
        // A second send answered good carried the command out: the first
        // send's refusal no longer stands, and the image waits for the reset
        // as after any good last piece.
        {"controller, SPC-4, mode 7, activates at a reset (VPD 86h 10b), iuCRC error "
         "(47h/03h), second send good",
         activatingAfterReset(immediateControllerDrive("08")),
         kImmediateLastPiece,
         {iuCrcErrorOnce},
         none,
         false,
         {101, 2, "QJD9", "0x07", true},
         "QJD1"},
        // The drive drops its image as it aborts the 0Fh: the second 0Fh
        // finds nothing pending.
        {"controller, mode 0Eh, activation aborted (00h/00h), image dropped, second send refused",
         immediateControllerDrive("0B"),
         kActivation,
         noCheckCondition,
         none,
         true,
         {107, 0, "QJD1", "0x0E", false},
         "QJD1",
         1},
        // The simulated drive still holds the image it refused to activate,
        // and runs it after the restart; a drive that refused the 0Fh may
        // have rejected the image, so the run cannot say that it waits.
        {"controller, mode 0Eh, activation refused (26h/00h), second send aborted (29h/04h)",
         immediateControllerDrive("0B"),
         kActivation,
         {imageRejectedOnce, resetAlways},
         none,
         true,
         {107, 0, "QJD9", "0x0E", false},
         "QJD1"},
        // Never processed: the second send's answer is the command's own.
        {"controller, SPC-4, mode 7, unit attention (29h/00h), second send aborted (29h/04h)",
         immediateControllerDrive("08"),
         kImmediateLastPiece,
         {unitAttentionOnce, resetAlways},
         none,
         false,
         {101, 2, "QJD1", "0x07", true},
         "QJD1"},
        // One send behind the host bus adapter.
        {"HBA, SPC-4, mode 7, image rejected (26h/00h)",
         immediateHbaDrive("88"),
         kImmediateLastPiece,
         {imageRejectedOnce},
         none,
         false,
         {107, 0, "QJ10", "0x07", false},
         "QJ10"},
        {"HBA, mode 0Eh, activation aborted (00h/00h), image dropped",
         immediateHbaDrive("03"),
         kActivation,
         noCheckCondition,
         none,
         false,
         {101, 2, "QJ10", "0x0E", true},
         "QJ10",
         1},
    };
    unsigned index = 980;
    for (const Row& row : rows) {
        std::vector<json> checkConditions = row.checkConditions;
        json commandStatus = row.commandStatus;
        for (json& entry : checkConditions) {
            entry["cdb"] = row.command;
        }
        if (!commandStatus.is_null()) {
            commandStatus["cdb"] = row.command;
        }
        const Outcome outcome = expectImmediateEnd(
            row.what, row.road,
            [checkConditions, commandStatus, refusesMode7 = row.refusesMode7,
             activationAborts = row.activationAborts](json& m) {
                json& faults = engineDevice(m)["faults"];
                faults["checkCondition"] = json::array();
                if (refusesMode7) {
                    faults["checkCondition"].push_back(
                        {{"cdb", "3B07"}, {"senseKey", kIllegalRequest}, {"asc", 0x24}});
                }
                for (const json& entry : checkConditions) {
                    faults["checkCondition"].push_back(entry);
                }
                if (!commandStatus.is_null()) {
                    faults["commandStatus"] = json::array({commandStatus});
                }
                if (activationAborts > 0) {
                    faults["activationCheckConditions"] = activationAborts;
                }
            },
            row.end, index++);
        EXPECT_EQ(row.saved, outcome.savedRevision) << row.what;
    }
}
