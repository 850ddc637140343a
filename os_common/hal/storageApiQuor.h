#pragma once

#include <string>

namespace hal {

struct StorageApiQuor {
    // True for the storage library's NVMe interface values.
    static bool isNvmeInterface(const std::string& interfaceValue);
};

} // namespace hal
