// Text the operating system hands the product: a storage adapter's device
// node (hardware id, service, location, driver version, UI number), the
// cell-system marker keys of the registry, a driver file's version texts, the
// computer model WMI gives, and the host's command-line arguments converted
// for the engine. The input's lines, in order:
//   0 hardware id      1 service         2 location info    3 driver version
//   4 UI number        5 subkeys of the cell-system marker key, "|" between
//   6 driver file name 7 its FileVersion text                8 its company name
//   9 the computer model                 10 the model a dependency file asks for
//   11 an argument, its bytes read as UTF-16 code units (little-endian); the
//      same bytes as narrow text, widened and narrowed again
// They become a simulated machine (a file in the scratch folder, loaded as
// the tests load theirs), on which adapter discovery walks the adapter and
// its IDE channel; the helpers are also handed the texts directly.

#include "fuzz/fuzzTarget.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Source/FileVersion.h"
#include "Source/WmiQuery.h"
#include "component/loadEntry.h"
#include "platform/WideText.h"
#include "projects/SYSMOD/core/storageadapterdiscovery.h"
#include "sim/Machine.h"

namespace fuzz_os_text {

namespace D = Interface::SysMod::Discovery;

std::vector<std::string> splitLines(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The machine of the lines; false when the simulation refuses it (a value of
// the wrong shape), as it would a user's machine file.
bool loadMachine(const std::vector<std::string>& line) {
    using nlohmann::json;
    json parent = {{"instanceId", "PCI\\VEN_C7A1&DEV_0B00&SUBSYS_0003C7A1\\3&5&0"},
                   {"hardwareIds", json::array({line[0]})},
                   {"service", line[1]},
                   {"description", "Fuzzed adapter"},
                   {"location", line[2]},
                   {"driverVersion", line[3]},
                   {"interfaces", json::array({"\\\\.\\Scsi0:"})}};
    const std::uint64_t ui = std::strtoull(line[4].c_str(), nullptr, 10);
    if (!line[4].empty())
        parent["uiNumber"] = ui & 0xFFFFFFFFu;
    json channel = {{"instanceId", "PCIIDE\\IDECHANNEL\\4&10&0"},
                    {"parent", parent["instanceId"]},
                    {"service", "atapi"},
                    {"location", "Channel 0"},
                    {"interfaces", json::array({"\\\\.\\Scsi1:"})}};
    json registry = json::object();
    std::size_t start = 0;
    const std::string& keys = line[5];
    while (start <= keys.size() && !keys.empty()) {
        std::size_t end = keys.find('|', start);
        if (end == std::string::npos)
            end = keys.size();
        registry["HKEY_LOCAL_MACHINE\\HARDWARE\\ACPI\\DSDT\\QJ\\" +
                 keys.substr(start, end - start)] = json::object();
        start = end + 1;
    }
    json file = {{"fileVersion", "7.10.0.0"},
                 {"fileVersionText", line[7]},
                 {"companyName", line[8]},
                 {"internalName", line[6]}};
    json machine = {{"name", "fuzz"},
                    {"pnp", {{"devices", json::array({parent, channel})}}},
                    {"registry", registry},
                    {"files", {{"C:\\Windows\\system32\\drivers\\" + line[6], file}}},
                    {"computer", {{"model", line[9]}}}};
    const std::string text = machine.dump(-1, ' ', false, json::error_handler_t::replace);
    const std::string path = cpfuzz::scratchFile(
        "machine.json", reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    try {
        sim::Machine::load(path);
        return true;
    } catch (const sim::MachineError&) {
        return false;
    }
}

// One character per byte, as the simulated ANSI code page's texts reach the
// wide calls here.
std::u16string widen(const std::string& text) {
    std::u16string out;
    for (char c : text)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return out;
}

std::u16string codeUnits(const std::string& bytes) {
    std::u16string units;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                              static_cast<unsigned char>(bytes[i + 1]) << 8));
    return units;
}

} // namespace fuzz_os_text

CP_FUZZ_TARGET(os_text) {
    namespace F = fuzz_os_text;
    namespace D = Interface::SysMod::Discovery;
    std::vector<std::string> line = F::splitLines(data, size);
    line.resize(std::max<std::size_t>(line.size(), 12));

    Interface::SysMod::DeviceAddressLines lines;
    (void)D::ParseAdapterHardwareId(line[0], F::upper(line[1]), lines);
    (void)D::PciLocationFromLocationInfo(line[2]);
    std::uint32_t pass = 0;
    (void)D::ParsePassNumber(line[7], pass);

    if (F::loadMachine(line)) {
        D::AdapterList arrays, csmi, nvme, others;
        D::StorageAdapterDiscoveryPredicate plain;
        (void)D::DiscoverStorageAdapters(arrays, csmi, nvme, others, plain);
        Interface::SysMod::StorageAdapterIterator::IteratorDiscoveryPredicate byService;
        (void)D::DiscoverStorageAdapters(arrays, csmi, nvme, others, byService);
        (void)D::IsCellSystem();
        (void)D::GetDriverVersionWithPass(line[6], line[3]);

        const std::u16string file = u"C:\\Windows\\system32\\drivers\\" + F::widen(line[6]);
        CFileVersion version(file.c_str());
        (void)version.ReadVersionInfo();
        (void)version.GetVersionText();

        CWmiQuery query;
        const std::u16string model = F::widen(line[10]);
        (void)query.MatchComputerModel(model.c_str());
    }

    // An argument reaches the engine whole and names the same characters
    // again; one holding a lone surrogate has no narrow form and is refused.
    const std::u16string argument = F::codeUnits(line[11]);
    std::string converted;
    const bool accepted = componentEntry::toEngineArgument(argument, converted);
    if (accepted != (platform::textToWide(converted) == argument))
        std::abort();
    // Any bytes widen to text that narrows again, and the engine's own text
    // (UTF-8) comes back byte for byte.
    const std::u16string wide = platform::textToWide(line[11]);
    std::string narrowed;
    if (!platform::textFromWide(wide, narrowed) || platform::textToWide(narrowed) != wide)
        std::abort();
    if (accepted && platform::textFromWide(platform::textToWide(converted), narrowed) &&
        narrowed != converted)
        std::abort();
    return 0;
}
