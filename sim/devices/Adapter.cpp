/*
 * Models one storage adapter reached by its device path. The constructor decodes the adapter's
 * faults, driver interfaces, controller, physical and logical devices, and indexes the devices by
 * LUN, SAS and SCSI address. control() is the entry for device I/O control calls: it answers
 * storage-port requests itself and hands each SCSI miniport request to the interface that owns its
 * signature, which runs commands through execute() and executeOnController(). Commands are tallied
 * in atomic counters as they pass, and a device's non-answer is kept in unreported for control()
 * to turn into an error. save() writes changed state back into the machine's JSON entry, and
 * restart() passes a restart to every part.
 */
#include "sim/devices/Adapter.h"

#include <nlohmann/json.hpp>

#include "platform/DeviceIo.h"
#include "projects/SYSMOD/core/nvmecommandhandler.h"
#include "projects/SYSMOD/core/scsicommandhandler.h"
#include "projects/SYSMOD/core/windowsnvme.h"
#include "sim/devices/AtaDevice.h"
#include "sim/devices/CsmiFrames.h"
#include "sim/devices/NvmeInterface.h"
#include "sim/devices/PhysicalDriveIdentify.h"
#include "sim/devices/TessaroController.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace devices {

using namespace Interface::SysMod;

namespace {

// The driver interfaces an adapter's "interfaces" list may name. A new
// interface adds its file and one line here.
const InterfaceKind kInterfaceKinds[] = {
    {"ciss", makeCissInterface},
    {"csmi", makeCsmiInterface},
    {"csmi-vendor", makeVendorCsmiInterface},
    {"sis", makeSisInterface},
    {"nvme", makeNvmeInterface},
    {"firmware", makeFirmwareInterface},
    {"tessaro", makeTessaroInterface},
};

// Reads the eight address bytes as one big-endian number, so 50 00 00 00 00 00 00 01 becomes
// 0x5000000000000001; the LUN, SAS and SMP maps all use this key.
std::uint64_t sasKey(const std::uint8_t* address) {
    std::uint64_t key = 0;
    for (int i = 0; i < 8; ++i)
        key = key << 8 | address[i];
    return key;
}

} // namespace

std::uint64_t CommandCounts::controllerReadTotal() const {
    std::uint64_t n = 0;
    for (std::uint64_t reads : controllerReads)
        n += reads;
    return n;
}

std::uint64_t CommandCounts::total() const {
    // The sum of every kind, with each controller read command included.
    return controllerReadTotal() + controllerWrites + scsi + ata + nvme + csmi + smp + other;
}

CommandCounts& CommandCounts::operator+=(const CommandCounts& more) {
    for (std::size_t i = 0; i < 256; ++i)
        controllerReads[i] += more.controllerReads[i];
    controllerWrites += more.controllerWrites;
    scsi += more.scsi;
    ata += more.ata;
    nvme += more.nvme;
    csmi += more.csmi;
    smp += more.smp;
    other += more.other;
    return *this;
}

void MiniportRequest::setReturnCode(std::uint32_t code) {
    header.ReturnCode = code;
    // The code is set both in the decoded header copy and at the ReturnCode field of the caller's
    // buffer, so the caller sees it and later reads of the header agree with it.
    std::memcpy(buffer + offsetof(SRB_IO_CONTROL, ReturnCode), &code, sizeof code);
}

Adapter::Adapter(const Fields& f) {
    if (!f.has("path"))
        f.fail("path", "is required");
    devicePath = f.text("path");
    const Fields faults = f.child("faults");
    // Each fault defaults to none; busy is a countdown that takeBusy spends.
    openFailure = static_cast<std::uint32_t>(faults.number("openError", 0, 0xFFFFFFFF));
    busy = faults.number("busy", 0, 0xFFFFFFFF);
    overrun = faults.flag("overrunAnswers", false);
    miniportProperty = !faults.flag("noMiniportProperty", false);
    reports = decodeReportLists(f);
    controllerListed = f.has("controller");
    rescanError = static_cast<std::uint32_t>(faults.number("rescanError", 0, 0xFFFFFFFF));
    // The NVMe drive is read before any interface is made, and only once even when the list names
    // nvme twice.
    for (const std::string& name : f.texts("interfaces"))
        if (name == "nvme" && !hasNvme) {
            nvmeDrive = readNvmeDrive(f.child("nvme"));
            hasNvme = true;
        }

    std::vector<std::string> named;
    for (const std::string& name : f.texts("interfaces")) {
        // A second copy would never answer yet would be saved over the first.
        if (std::find(named.begin(), named.end(), name) != named.end())
            f.fail("interfaces", "holds \"" + name + "\" twice");
        named.push_back(name);
        const InterfaceKind* kind = nullptr;
        std::string known;
        // The loop runs over every kind, not stopping at a match, so that the error can list all
        // known names.
        for (const auto& k : kInterfaceKinds) {
            if (name == k.name)
                kind = &k;
            known += std::string(known.empty() ? "" : ", ") + "\"" + k.name + "\"";
        }
        if (!kind)
            f.fail("interfaces", "holds \"" + name + "\"; known are " + known);
        interfaces.push_back(kind->make(*this, f));
        // When two interfaces claim one signature, the first keeps it, because emplace leaves an
        // existing key alone.
        for (const std::string& signature : interfaces.back()->signatures())
            bySignature.emplace(signature, interfaces.back().get());
    }

    // Only a listed tessaro interface sets the inquiry kind that answerInquiryData uses.
    for (const std::string& name : f.texts("interfaces"))
        if (name == "tessaro")
            inquiryKind = tessaroKind(f);
    inquiryFails = faults.flag("inquiryFails", false);

    const Fields controllerFields = f.child("controller");
    // The first interface that makes a controller wins; if none does, a plain ScsiDevice becomes
    // the controller.
    for (auto& i : interfaces)
        if (!controllerDevice)
            controllerDevice = i->makeController(controllerFields, f);
    if (!controllerDevice)
        controllerDevice.reset(new ScsiDevice(controllerFields, 0x0C));
    // The controller gets a SCSI address only when sis.scsiAddress gives all three numbers.
    const auto controllerAddress = f.child("sis").numbers("scsiAddress", 3, 0xFF);
    if (controllerAddress.size() == 3)
        byScsi.emplace(scsiKey(controllerAddress[0], controllerAddress[1], controllerAddress[2]),
                       controllerDevice.get());

    // Two devices at one address: the first answers, as it did when the
    // list was searched in order.
    for (const Fields& d : f.list("devices")) {
        if (d.has("ata"))
            devices.emplace_back(new AtaDevice(d));
        else
            devices.emplace_back(new ScsiDevice(d, 0x00));
        ScsiDevice* device = devices.back().get();
        const auto lun = d.hex("lunAddress", 8);
        if (!lun.empty() && lun.size() != 8)
            d.fail("lunAddress", "must be 16 hex digits");
        if (lun.size() == 8)
            byLun.emplace(sasKey(lun.data()), device);
        // A CISS controller answers IDENTIFY PHYSICAL DRIVE for the drives
        // behind it, found by the drive number their address encodes.
        if (auto* ciss = dynamic_cast<CissController*>(controllerDevice.get()))
            if (lun.size() == 8)
                ciss->physicalDriveIdentify().add(d, lun.data(), *device);
        const auto sas = d.hex("sasAddress", 8);
        if (!sas.empty() && sas.size() != 8)
            d.fail("sasAddress", "must be 16 hex digits");
        if (sas.size() == 8)
            bySas.emplace(sasKey(sas.data()), device);
        if (d.has("smp")) {
            smpTargets.emplace_back(new SmpTarget(readSmpTarget(d.child("smp"))));
            if (sas.size() == 8)
                smpBySas.emplace(sasKey(sas.data()), smpTargets.back().get());
        }
        const auto scsi = d.numbers("scsiAddress", 3, 0xFF);
        if (scsi.size() == 3)
            byScsi.emplace(scsiKey(scsi[0], scsi[1], scsi[2]), device);
    }
    if (auto* ciss = dynamic_cast<CissController*>(controllerDevice.get()))
        ciss->devicesAdded(controllerFields);
    addLogicalVolumes(f, controllerFields);
}

void Adapter::addLogicalVolumes(const Fields& f, const Fields& controllerFields) {
    // A logical volume answers SCSI commands at the LUN address the logical
    // report gives it (number low byte first, byte 3 0x40, byte 4 1 when
    // external). It is no physical device: the physical report, the drive
    // maps and IDENTIFY PHYSICAL DRIVE never show it. Its INQUIRY data is
    // the controller's vendor with its firmware as the revision; page 0x83
    // holds its WWID as an NAA designator and its number as a 4-byte
    // vendor-specific one.
    const Fields identify = controllerFields.child("identify");
    static const char digits[] = "0123456789ABCDEF";
    auto hexOf = [](const std::vector<std::uint8_t>& bytes) {
        std::string text;
        for (const std::uint8_t b : bytes) {
            text += digits[b >> 4];
            text += digits[b & 0x0F];
        }
        return text;
    };
    for (const Fields& l : f.list("logicalDevices")) {
        const std::uint64_t number = l.number("lun", 0, 0xFFFF);
        // For lun 0x0102 on an external volume the address is 02 01 00 40 01 00 00 00.
        std::uint8_t lun[8] = {static_cast<std::uint8_t>(number),
                               static_cast<std::uint8_t>(number >> 8),
                               0,
                               0x40,
                               static_cast<std::uint8_t>(l.flag("external", false) ? 1 : 0),
                               0,
                               0,
                               0};
        // A logical volume whose address a physical device already holds is skipped.
        if (byLun.count(sasKey(lun)))
            continue;
        std::vector<std::uint8_t> designators;
        const std::vector<std::uint8_t> wwid = l.hex("wwid", 16);
        // The NAA designator is added only when wwid is exactly 16 bytes.
        if (wwid.size() == 16) {
            designators.insert(designators.end(), {0x01, 0x03, 0x00, 0x10});
            designators.insert(designators.end(), wwid.begin(), wwid.end());
        }
        designators.insert(designators.end(), {0x01, 0x00, 0x00, 0x04, 0x00, 0x00,
                                               static_cast<std::uint8_t>(number >> 8),
                                               static_cast<std::uint8_t>(number)});
        // The page length is a single byte; with both designators it is 20 + 8 = 28.
        std::vector<std::uint8_t> page83 = {0x00, 0x83, 0x00,
                                            static_cast<std::uint8_t>(designators.size())};
        page83.insert(page83.end(), designators.begin(), designators.end());
        nlohmann::json volume;
        volume["inquiry"] = {{"vendor", identify.text("vendorId")},
                             {"product", "LOGICAL VOLUME"},
                             {"revision", identify.text("firmwareVersion").substr(0, 4)}};
        // Page 00 lists the supported pages, 00 and 83.
        volume["pages"]["vpd"] = {{"00", "0000000200"
                                         "83"},
                                  {"83", hexOf(page83)}};
        // Volumes are kept apart from devices, so save() and restart() never visit them.
        volumes.emplace_back(new ScsiDevice(Fields(volume, f.file(), l.where()), 0x00));
        byLun.emplace(sasKey(lun), volumes.back().get());
    }
}

// The remaining count is written when it is non-zero or when the file already named it, so a
// countdown that ran out is saved as 0, while a fault that was never given stays absent.
void saveFaultCount(nlohmann::json& entry, const char* key, std::uint64_t left) {
    auto faults = entry.find("faults");
    if ((faults != entry.end() && faults->is_object() && faults->contains(key)) || left)
        entry["faults"][key] = left;
}

// An absent object or key, or one of another kind, reads as the empty text.
std::string savedText(const nlohmann::json& entry, const char* object, const char* key) {
    const auto o = entry.find(object);
    if (o == entry.end() || !o->is_object())
        return std::string();
    const auto t = o->find(key);
    return t != o->end() && t->is_string() ? t->get<std::string>() : std::string();
}

void saveRevision(nlohmann::json& entry, const char* object, const char* key,
                  const std::string& revision) {
    // Written only on a change, so a revision that is still empty adds nothing to an entry that
    // lacks it.
    if (revision != savedText(entry, object, key))
        entry[object][key] = revision;
}

void saveMemory(nlohmann::json& parent, const std::string& key,
                const std::vector<std::uint8_t>& bytes, const std::vector<std::uint8_t>& loaded) {
    // Unchanged memory is left as written; otherwise trailing zero bytes are dropped and the rest
    // is written as upper-case hex, so 12 00 AB 00 00 becomes 1200AB and all-zero memory becomes
    // the empty text.
    if (bytes == loaded)
        return;
    static const char digits[] = "0123456789ABCDEF";
    std::size_t used = bytes.size();
    while (used != 0 && bytes[used - 1] == 0)
        --used;
    std::string text;
    for (std::size_t i = 0; i < used; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    parent[key] = text;
}

void savePendingImage(nlohmann::json& parent, bool pending) {
    const auto download = parent.find("download");
    const bool had =
        download != parent.end() && download->is_object() && download->contains("pending");
    // Like the fault counts, the flag is written when pending or already in the file, so a
    // finished download is saved as false.
    if (pending || had)
        parent["download"]["pending"] = pending;
}

void Adapter::save(nlohmann::json& entry) const {
    saveFaultCount(entry, "busy", busy);
    for (const auto& i : interfaces)
        i->save(entry);
    // Without a "controller" object the controller was built from nothing:
    // it has no countdown and no download to write back.
    const auto controller = entry.find("controller");
    if (controller != entry.end())
        controllerDevice->save(*controller);
    // The controller's logical drives are the adapter's own entries.
    if (const auto* ciss = dynamic_cast<const CissController*>(controllerDevice.get()))
        ciss->saveLogicalDrives(entry);
    for (std::size_t i = 0; i < devices.size(); ++i)
        devices[i]->save(entry.at("devices").at(i));
    if (hasNvme) {
        saveRevision(entry, "nvme", "firmware", nvmeDrive.firmware);
        // The pending flag creates an nvme object only when an image is pending; the interruption
        // state is saved only into an nvme object that already exists.
        if (nvmeDrive.pending || entry.contains("nvme"))
            savePendingImage(entry["nvme"], nvmeDrive.pending);
        const auto nvme = entry.find("nvme");
        if (nvme != entry.end())
            nvmeDrive.interruption.save(*nvme);
    }
}

void Adapter::restart() {
    for (const auto& i : interfaces)
        i->restart();
    if (controllerDevice)
        controllerDevice->restart();
    for (const auto& d : devices)
        d->restart();
    if (hasNvme)
        restartNvmeDrive(nvmeDrive);
}

bool Adapter::takeBusy() {
    // With busy at 2, the next two calls return true and the third returns false.
    if (busy == 0)
        return false;
    --busy;
    return true;
}

ScsiDevice* Adapter::deviceByLunAddress(const std::uint8_t* lunAddress) {
    static const std::uint8_t controllerLun[8] = {};
    // The all-zero LUN address is the controller itself.
    if (std::equal(lunAddress, lunAddress + 8, controllerLun))
        return controllerDevice.get();
    auto it = byLun.find(sasKey(lunAddress));
    // A device that is gone is no longer at its address.
    return it == byLun.end() || it->second->absent() ? nullptr : it->second;
}

const SmpTarget* Adapter::smpTargetBySasAddress(const std::uint8_t* sasAddress) {
    auto it = smpBySas.find(sasKey(sasAddress));
    return it == smpBySas.end() ? nullptr : it->second;
}

ScsiOutcome Adapter::executeOnController(const ScsiCommand& command) {
    // Counted before any branch, so every 0x27 that reaches the controller adds to writes.
    if (command.cdbLength > 0 && command.cdb[0] == 0x27)
        ++writes;
    // The controller scan is the driver's bus rescan: the devices are
    // already where the model keeps them, so it only counts.
    if (command.cdbLength == 16 && command.cdb[0] == 0x02) {
        ++rescans;
        return ScsiOutcome();
    }
    if (isReportCommand(command)) {
        // The controller's own faults refuse a report too (a logical report
        // that fails leaves the drives to be reached by number).
        ScsiOutcome fault;
        if (controllerDevice && controllerDevice->checkConditionFault(command, fault))
            return fault;
        if (command.cdb[0] != 0xC3)
            return answerReport(reports, command, overrun);
        // A device a reset took away is missing from the physical report for
        // a while, and may come back with another WWID. A read of the
        // header alone (how a reader sizes the list) leaves it out without
        // counting, so that the header and the list that follows agree.
        const std::uint32_t allocation = (std::uint32_t(command.cdb[6]) << 24) |
                                         (std::uint32_t(command.cdb[7]) << 16) |
                                         (std::uint32_t(command.cdb[8]) << 8) | command.cdb[9];
        // The copy keeps the other report lists unchanged and rebuilds only the physical one.
        ReportLists shown = reports;
        shown.physical.clear();
        for (const ReportLists::Physical& entry : reports.physical) {
            const auto it = byLun.find(sasKey(entry.lun));
            ScsiDevice* device = it == byLun.end() ? nullptr : it->second;
            // An entry without a modelled device is shown as written.
            if (device != nullptr && (device->absent() || device->takeAwayReport(allocation > 8)))
                continue;
            ReportLists::Physical copy = entry;
            if (const std::uint8_t* wwid = device ? device->wwidAfterReset() : nullptr)
                std::memcpy(copy.wwid, wwid, sizeof copy.wwid);
            shown.physical.push_back(copy);
        }
        return answerReport(shown, command, overrun);
    }
    if (!isBmicPayload(command))
        return controllerDevice->execute(command);
    // The payload names its device by LUN address (SSP) or SAS address (SMP).
    return runBmicPayload(
        command,
        [this](const std::uint8_t* lun) -> ScsiDevice* {
            // Unlike deviceByLunAddress, this lookup also returns an absent device and gives the
            // all-zero address no special meaning.
            auto it = byLun.find(sasKey(lun));
            return it == byLun.end() ? nullptr : it->second;
        },
        [this](const std::uint8_t* sas) { return smpTargetBySasAddress(sas); });
}

ScsiOutcome Adapter::execute(ScsiDevice& device, const ScsiCommand& command) {
    const std::uint8_t opcode = command.cdbLength > 0 ? command.cdb[0] : 0;
    if (&device != controllerDevice.get()) {
        // A command to a device counts as ATA for the ATA pass-through opcodes 0x85 and 0xA1, and
        // as SCSI otherwise.
        countCommand(opcode == 0x85 || opcode == 0xA1 ? CommandKind::Ata : CommandKind::Scsi);
        ScsiOutcome o = device.execute(command);
        // A non-answer is kept in unreported so that control() can report it once the miniport
        // call returns.
        if (o.reach != ScsiOutcome::Reach::answered)
            unreported = o.reach;
        return o;
    }
    if (isBmicPayload(command))
        countCommand(command.cdb[5] == kCsmiSmpPassThrough ? CommandKind::Smp : CommandKind::Scsi);
    else if (opcode == 0x26 && command.cdbLength >= 10)
        countCommand(CommandKind::ControllerRead, command.cdb[6]);
    else if (opcode == 0x27)
        countCommand(CommandKind::ControllerWrite);
    else
        countCommand(CommandKind::Scsi);
    ScsiOutcome o = executeOnController(command);
    if (o.reach != ScsiOutcome::Reach::answered)
        unreported = o.reach;
    return o;
}

void Adapter::countCommand(CommandKind kind, std::uint8_t controllerCommand) {
    // Relaxed order is used because the counters only tally and order no other memory.
    if (kind == CommandKind::ControllerRead)
        readCounts[controllerCommand].fetch_add(1, std::memory_order_relaxed);
    else
        kindCounts[static_cast<int>(kind)].fetch_add(1, std::memory_order_relaxed);
}

CommandCounts Adapter::commandCounts() const {
    // Each counter is read on its own, so while commands are running the snapshot need not match a
    // single instant.
    CommandCounts c;
    for (std::size_t i = 0; i < 256; ++i)
        c.controllerReads[i] = readCounts[i].load(std::memory_order_relaxed);
    const auto kind = [this](CommandKind k) {
        return kindCounts[static_cast<int>(k)].load(std::memory_order_relaxed);
    };
    c.controllerWrites = kind(CommandKind::ControllerWrite);
    c.scsi = kind(CommandKind::Scsi);
    c.ata = kind(CommandKind::Ata);
    c.nvme = kind(CommandKind::Nvme);
    c.csmi = kind(CommandKind::Csmi);
    c.smp = kind(CommandKind::Smp);
    c.other = kind(CommandKind::Other);
    return c;
}

void Adapter::resetCommandCounts() {
    // Only the atomic counters are cleared; the separate writes and rescans tallies are left as
    // they are.
    for (auto& n : readCounts)
        n.store(0, std::memory_order_relaxed);
    for (auto& n : kindCounts)
        n.store(0, std::memory_order_relaxed);
}

ScsiDevice* Adapter::deviceBySasAddress(const std::uint8_t* sasAddress) {
    auto it = bySas.find(sasKey(sasAddress));
    if (it != bySas.end())
        return it->second;
    // An adapter whose controller is listed answers for it at SAS address 0
    // (a PQI controller reached by CSMI SSP).
    static const std::uint8_t zero[8] = {};
    if (controllerListed && std::equal(sasAddress, sasAddress + 8, zero))
        return controllerDevice.get();
    return nullptr;
}

ScsiDevice* Adapter::deviceByScsiAddress(std::uint8_t bus, std::uint8_t target, std::uint8_t lun) {
    auto it = byScsi.find(scsiKey(bus, target, lun));
    return it == byScsi.end() ? nullptr : it->second;
}

namespace {

// Whether the miniport property exists (StorageMiniportProperty, 5, asked
// with PropertyExistsQuery, 1): the storage port answers it for its miniport.
bool isMiniportPropertyQuery(const std::uint8_t* buffer, std::uint32_t size) {
    // The two 32-bit fields are read in host order from the first eight bytes; a buffer shorter
    // than that is never such a query.
    if (size < 8)
        return false;
    std::uint32_t property = 0, query = 0;
    std::memcpy(&property, buffer, 4);
    std::memcpy(&query, buffer + 4, 4);
    return property == 5 && query == 1;
}

} // namespace

// The pass-through CDBs are counted as they reach a device (execute());
// everything else a miniport is asked is counted here, by its interface.
void Adapter::countMiniportRequest(const MiniportRequest& request) {
    const std::string& sig = request.signature;
    const std::uint32_t code = request.header.ControlCode;
    // SSP pass-through, CISS pass-through and SIS SCSI requests carry CDBs that execute() counts,
    // so they are not counted here; vendor CSMI requests count as CSMI whatever their code.
    if (sig == kCsmiAllSignature || sig == kCsmiSasSignature || sig == kCsmiVendorSignature) {
        if (code == kCsmiSmpPassThrough)
            countCommand(CommandKind::Smp);
        else if (code != kCsmiSspPassThrough || sig == kCsmiVendorSignature)
            countCommand(CommandKind::Csmi);
    } else if (sig == kNvmeSignature || sig == "FIRMWARE") {
        countCommand(CommandKind::Nvme);
    } else if (sig == kCissSignature) {
        if (code != kCissPassThroughCode)
            countCommand(CommandKind::Other);
    } else if (!(sig == kSisSignature && code == kSisScsiRequestCode)) {
        countCommand(CommandKind::Other);
    }
}

std::uint32_t Adapter::control(std::uint32_t controlCode, std::uint8_t* buffer, std::uint32_t size,
                               std::uint32_t& returned) {
    // returned is cleared first so that every error path reports no bytes.
    returned = 0;
    // Miniport requests are counted later, once their signature is known; every other code is
    // counted here, as NVMe when a storage property query reaches an NVMe adapter.
    if (controlCode != kIoctlScsiMiniport)
        countCommand(controlCode == kIoctlStorageQueryProperty && hasNvme ? CommandKind::Nvme
                                                                          : CommandKind::Other);
    // The NVMe drive is the adapter's one device: once it hung or was
    // pulled, no call to the adapter reaches anything.
    if (hasNvme)
        if (const std::uint32_t error = nvmeDriveReach(nvmeDrive, false))
            return error;
    // A rescan answers only with its configured error, which is 0 unless faulted.
    if (controlCode == kIoctlScsiRescanBus)
        return rescanError;
    // The miniport-property query is checked before the NVMe storage query, so it gets this answer
    // on NVMe adapters too.
    if (controlCode == kIoctlStorageQueryProperty && isMiniportPropertyQuery(buffer, size))
        return miniportProperty ? 0 : platform::kDeviceErrorInvalidFunction;
    if (controlCode == kIoctlStorageQueryProperty && hasNvme)
        return answerStorageQuery(nvmeDrive, buffer, size, returned);
    if (controlCode == kIoctlScsiGetInquiryData)
        return answerInquiryData(inquiryKind, inquiryFails, overrun, buffer, size, returned);
    if (controlCode != kIoctlScsiMiniport)
        return platform::kDeviceErrorInvalidFunction;
    // What the port driver checks before a miniport sees the request.
    MiniportRequest request;
    if (size < sizeof(SRB_IO_CONTROL))
        return platform::kDeviceErrorInvalidParameter;
    std::memcpy(&request.header, buffer, sizeof request.header);
    // A header of another length, or a Length that would run past the buffer, is refused; size was
    // checked above to be at least the header, so the subtraction cannot wrap.
    if (request.header.HeaderLength != sizeof(SRB_IO_CONTROL) ||
        request.header.Length > size - sizeof(SRB_IO_CONTROL))
        return platform::kDeviceErrorInvalidParameter;
    request.buffer = buffer;
    request.size = size;
    const char* sig = reinterpret_cast<const char*>(request.header.Signature);
    // The signature field need not be NUL-terminated; strnlen stops at the field's size.
    request.signature.assign(sig, strnlen(sig, sizeof request.header.Signature));
    // A miniport that does not set returned reports the header plus its whole data area.
    request.returned = static_cast<std::uint32_t>(sizeof(SRB_IO_CONTROL)) + request.header.Length;
    auto driver = bySignature.find(request.signature);
    // No miniport of this adapter knows the signature.
    if (driver == bySignature.end()) {
        countCommand(CommandKind::Other);
        return platform::kDeviceErrorInvalidFunction;
    }
    countMiniportRequest(request);
    // Cleared before the call so that only a non-answer during this request is reported.
    unreported = ScsiOutcome::Reach::answered;
    std::uint32_t error = driver->second->miniport(request);
    if (unreported != ScsiOutcome::Reach::answered) {
        // A device that gave no answer becomes a timeout; any other non-answer becomes device not
        // connected.
        const bool timedOut = unreported == ScsiOutcome::Reach::noAnswer;
        unreported = ScsiOutcome::Reach::answered;
        return timedOut ? kErrorSemTimeout : kErrorDeviceNotConnected;
    }
    if (error == 0)
        returned = std::min(request.returned, size);
    return error;
}

} // namespace devices
} // namespace sim
