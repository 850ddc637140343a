#include "os_common/operating_system/kernelInfo.h"

#include <cstring>

namespace {

// The field as a text: up to its first zero byte, never beyond the field.
std::string fieldText(const char* field) {
    const void* end = std::memchr(field, 0, UnameRecord::fieldSize);
    const std::size_t length = end != nullptr ? static_cast<const char*>(end) - field
                                              : static_cast<std::size_t>(UnameRecord::fieldSize);
    return std::string(field, length);
}

} // namespace

KernelInfo::KernelInfo() : record(new UnameRecord()) {}

KernelInfo::~KernelInfo() = default;

std::string KernelInfo::toString() const {
    return "Name:    " + name + "\n" + "Version: " + version + "\n" + "Node:    " + node + "\n" +
           "Release: " + release + "\n" + "Arch:    " + architecture + "\n";
}

void KernelInfo::update(UnameInterface* unameInterface) {
    if (unameInterface == nullptr) {
        throw NullUnameException(__FILE__, __LINE__);
    }
    // Facts of an earlier update that cannot be read this time must not stay.
    std::memset(record.get(), 0, sizeof(UnameRecord));
    unameInterface->uname(record.get());
    name = fieldText(record->sysname);
    node = fieldText(record->nodename);
    release = fieldText(record->release);
    version = fieldText(record->version);
    architecture = fieldText(record->machine);
}
