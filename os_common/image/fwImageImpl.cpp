#include "os_common/image/fwImageImpl.h"

#include <cctype>
#include <cstddef>
#include <utility>
#include <vector>

#include "os_common/file/directory.h"
#include "os_common/file/fileUtils.h"
#include "os_common/generic/stringUtils.h"
#include "os_common/hal/deviceBase.h"
#include "os_common/hal/flashDevice.h"

namespace Corvane {

namespace {

const std::uint8_t kTypeKey = 't';
const std::uint8_t kIdKey = 'i';
const std::uint8_t kVersionKey = 'v';

const char* const kFirmwareExtensions[] = {".bet", ".bin", ".rel", ".dob", ".fuf", ".lod"};

// The file name after its last separator, up to its first ".".
std::string encodedBaseName(const std::string& path) {
    const std::string name = FileManager::getBaseName(path, std::string());
    return name.substr(0, name.find('.'));
}

const std::string* findField(const FirmwareFileFields& fields, std::uint8_t key) {
    const auto found = fields.find(key);
    return found == fields.end() ? nullptr : &found->second;
}

// A lone file is offered to a device only when nothing in its name points
// elsewhere: without this a single image named for a controller would be
// sent to a drive.
bool fieldsAllowDevice(const FirmwareFileFields& fields, const hal::DeviceBase* device) {
    const bool typeAllows = !fields.count(kTypeKey) || matchFirmwareFileType(fields, device);
    const bool idAllows = !fields.count(kIdKey) || matchFirmwareFileId(fields, device);
    return typeAllows && idAllows;
}

} // namespace

bool isFirmwareFileName(const std::string& name) {
    for (const char* extension : kFirmwareExtensions) {
        if (endsWith(name, extension, false)) {
            return true;
        }
    }
    return false;
}

std::uint8_t parseHexByte(const char*& cursor) {
    const char pair[3] = {cursor[0], cursor[1], '\0'};
    cursor += 2;
    // The number conversion would also take a sign or leading white space;
    // in a file name those are no digits, so the pair counts as 0.
    if (!std::isxdigit(static_cast<unsigned char>(pair[0]))) {
        return 0;
    }
    return static_cast<std::uint8_t>(stringToInt(pair, 16));
}

FirmwareFileFields parseFirmwareFileName(const std::string& path) {
    FirmwareFileFields fields;
    const std::string base = encodedBaseName(path);
    const char* cursor = base.c_str();
    const char* const end = cursor + base.size();
    std::uint8_t key = 0;
    std::string value;
    while (end - cursor >= 2) {
        const std::uint8_t byte = parseHexByte(cursor);
        if (key == 0) {
            key = byte;
        } else if (byte == 0) {
            fields[key] = value;
            key = 0;
            value.clear();
        } else {
            value.push_back(static_cast<char>(byte));
        }
    }
    if (key != 0) {
        fields[key] = value;
    }
    return fields;
}

std::string getFirmwareFileVersion(const std::string& path) {
    const FirmwareFileFields fields = parseFirmwareFileName(path);
    const std::string* version = findField(fields, kVersionKey);
    return version != nullptr ? *version : std::string();
}

bool matchFirmwareFileType(const FirmwareFileFields& fields, const hal::DeviceBase* device) {
    const std::string* type = findField(fields, kTypeKey);
    if (type == nullptr || device == nullptr) {
        return false;
    }
    if (*type == "ctrl") {
        return dynamic_cast<const hal::FlashDevice::Ctrl*>(device) != nullptr;
    }
    if (*type == "disk") {
        return dynamic_cast<const hal::FlashDevice::Disk*>(device) != nullptr;
    }
    if (*type == "sep") {
        return dynamic_cast<const hal::FlashDevice::SEP*>(device) != nullptr;
    }
    return false;
}

bool matchFirmwareFileId(const FirmwareFileFields& fields, const hal::DeviceBase* device) {
    const std::string* id = findField(fields, kIdKey);
    if (id == nullptr || device == nullptr) {
        return false;
    }
    return *id == device->getProductId();
}

std::string findFirmwareFile(FileManager::Directory& directory, hal::DeviceBase* device) {
    // In the listing's order, the system's, so the first match is the same
    // everywhere and the same file the framework would list first.
    std::vector<std::pair<std::string, FirmwareFileFields>> files;
    directory.open();
    const std::string folder = directory.getPath();
    std::string name;
    while (directory.next(name)) {
        if (isFirmwareFileName(name)) {
            const std::string path = FileManager::joinPath(2, folder.c_str(), name.c_str());
            files.emplace_back(path, parseFirmwareFileName(path));
        }
    }

    for (const auto& file : files) {
        if (matchFirmwareFileType(file.second, device) &&
            matchFirmwareFileId(file.second, device)) {
            return file.first;
        }
    }
    for (const auto& file : files) {
        if (matchFirmwareFileType(file.second, device) && !file.second.count(kIdKey)) {
            return file.first;
        }
    }
    if (files.size() == 1 && fieldsAllowDevice(files.begin()->second, device)) {
        return files.begin()->first;
    }
    return std::string();
}

} // namespace Corvane
