// Firmware image file names: the fields encoded in a name, its version, and
// the choice of the file meant for a device among a folder's files. The input
// is a first line "<product id>" for the three devices (a controller, a drive
// and an enclosure processor), then one file name per line: the folder's
// listing, as the system gives it (in any order, any bytes but a line feed).
// A chosen file must be one of the listed firmware files.

#include "fuzz/fuzzTarget.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "os_common/file/directory.h"
#include "os_common/file/fileUtils.h"
#include "os_common/image/fwImageImpl.h"
#include "tests/fixtures/testDevices.h"

namespace fuzz_firmware_files {

// The listing of a folder that only the input holds.
class InputListing : public FileManager::Directory {
public:
    explicit InputListing(const std::vector<std::string>& names)
        : FileManager::Directory("fuzz-firmware-folder"), names(names) {}
    bool open() override {
        at = 0;
        return true;
    }
    void close() override {}
    bool next(std::string& name) override {
        if (at >= names.size()) {
            name.clear();
            return false;
        }
        name = names[at++];
        return true;
    }

private:
    std::vector<std::string> names;
    std::size_t at = 0;
};

void chooseFor(const std::vector<std::string>& names, hal::DeviceBase& device) {
    InputListing listing(names);
    const std::string chosen = Corvane::findFirmwareFile(listing, &device);
    if (chosen.empty())
        return;
    std::set<std::string> paths;
    for (const std::string& name : names)
        paths.insert(FileManager::joinPath(2, listing.getPath().c_str(), name.c_str()));
    if (!paths.count(chosen))
        std::abort();
}

} // namespace fuzz_firmware_files

CP_FUZZ_TARGET(firmware_files) {
    namespace F = fuzz_firmware_files;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    const std::string productId = lines.front();
    const std::vector<std::string> names(lines.begin() + 1, lines.end());
    for (const std::string& name : names) {
        (void)Corvane::parseFirmwareFileName(name);
        (void)Corvane::getFirmwareFileVersion(name);
    }
    devicetest::TestStorageApi api;
    devicetest::TestController ctrl("ctrl-1", &api, "1.00", productId);
    devicetest::TestDisk disk("disk-1", &api, "A1", hal::FlashDevice::Disk::Sas, productId);
    devicetest::TestSep sep("sep-1", &api, "0.9", productId);
    F::chooseFor(names, ctrl);
    F::chooseFor(names, disk);
    F::chooseFor(names, sep);
    return 0;
}
