#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace FileManager {
class Directory;
}

namespace hal {
class DeviceBase;
}

namespace Corvane {

// The fields encoded in a firmware file's name, by key byte: 't' the device
// class the image is for ("ctrl", "disk", "sep"), 'i' the product id, 'v' the
// image's version. Other keys are kept but mean nothing to the engine.
using FirmwareFileFields = std::map<std::uint8_t, std::string>;

// True when the name ends with one of the extensions of a firmware image
// file (any case): the files the engine's file choice looks at.
bool isFirmwareFileName(const std::string& name);

// The byte given by the next two characters, read as one hexadecimal number;
// 0 when the first of them is no hexadecimal digit. The cursor moves on by
// two. The caller makes sure that two characters are there.
std::uint8_t parseHexByte(const char*& cursor);

// The fields of the file name's base name (after the last "\", before the
// first "."): hexadecimal digit pairs, each a byte; a field is its key byte,
// its value bytes and a zero byte, which the last field may leave out. A last
// single digit is ignored and a later field replaces an earlier one with the
// same key.
FirmwareFileFields parseFirmwareFileName(const std::string& path);

// True when 't' names the class of the device.
bool matchFirmwareFileType(const FirmwareFileFields& fields, const hal::DeviceBase* device);

// True when 'i' equals the device's product id exactly.
bool matchFirmwareFileId(const FirmwareFileFields& fields, const hal::DeviceBase* device);

// The path (the folder joined with the file name) of the firmware image file
// in the listed folder that is meant for the device; "" when none is. A file
// named for the device's class and product id comes first, then one named
// for its class alone, in byte-wise path order; a folder holding a single
// firmware file offers it when its name names no other class or product.
std::string findFirmwareFile(FileManager::Directory& directory, hal::DeviceBase* device);

// The version carried in a firmware image file's name; "" when it has none.
std::string getFirmwareFileVersion(const std::string& path);

} // namespace Corvane
