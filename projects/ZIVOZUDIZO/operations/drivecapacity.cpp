// The size a drive is sold under and the location hint of its bay, both
// computed from attributes the drive already carries.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/physicaldrivepublishers.h"
#include "projects/ZIVOZUDIZO/schema/namingtables.h"

namespace Operations {

namespace {

namespace PD = Interface::ZivozudIzo::PhysicalDrive;
namespace AC = Interface::ZivozudIzo::ArrayController;

// The text as a non-negative finite number; false for anything else.
bool DriveCapacityReadNumber(const std::string& text, double& out) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if ((c < '0' || c > '9') && c != '.') {
            return false;
        }
    }
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && std::isfinite(out);
}

// E printed with six decimals, then cut after the first decimal digit (no
// rounding beyond what the printing did).
double CutToOneDecimal(double e) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%f", e);
    double whole = 0;
    const char* p = buffer;
    for (; *p >= '0' && *p <= '9'; ++p) {
        whole = whole * 10 + (*p - '0');
    }
    // Whatever the separator is, the digit after it is the first decimal.
    if (*p != '\0' && p[1] >= '0' && p[1] <= '9') {
        whole += (p[1] - '0') / 10.0;
    }
    return whole;
}

} // namespace

std::string GetMarketedDriveCapacity(Core::Device& drive) {
    Schema::FillDriveCapacities();
    if (!drive.HasAttribute(PD::ATTR_NAME_TOTAL_BLOCKS)) {
        return std::string();
    }
    const std::string total = drive.GetAttribute(PD::ATTR_NAME_TOTAL_BLOCKS);
    const Schema::NameMap& table = Schema::DriveCapacities();
    const auto row = table.Find(total);
    if (row != table.end()) {
        return row->second;
    }
    std::uint16_t blockSize = 512;
    if (drive.HasAttribute(PD::ATTR_NAME_BLOCK_SIZE)) {
        blockSize = Common::StringToInt16(drive.GetAttribute(PD::ATTR_NAME_BLOCK_SIZE));
    }
    double blocks = 0;
    if (blockSize == 0 || !DriveCapacityReadNumber(total, blocks)) {
        return std::string();
    }
    double e = blocks * blockSize;
    int n = 0;
    while (e >= 1000) {
        e /= 1000;
        ++n;
    }
    const double l = CutToOneDecimal(e) * std::pow(1024.0, n) / blockSize;
    // 2^64 and beyond, or a rounding up past the last multiple of 10, has
    // no 64-bit text.
    if (!(l < 18446744073709551616.0)) {
        return std::string();
    }
    const std::uint64_t v = static_cast<std::uint64_t>(l);
    if (v > UINT64_MAX - 10) {
        return std::string();
    }
    return Common::ToString(static_cast<unsigned long long>(v - v % 10 + 10));
}

std::string GetLocationHint(Common::shared_ptr<Core::Device> controller, Core::Device& drive) {
    std::string hint = PD::ATTR_VALUE_LOCATION_HINT_NONE;
    if (controller &&
        controller->HasAttributeValue(AC::ATTR_NAME_CONTROLLER_NAME,
                                      AC::ATTR_VALUE_CONTROLLER_NAME_NEMBLE) &&
        drive.HasAttribute(PD::ATTR_NAME_BOX) && drive.HasAttribute(PD::ATTR_NAME_BAY) &&
        drive.GetAttribute(PD::ATTR_NAME_BOX) == "0") {
        const std::string bay = drive.GetAttribute(PD::ATTR_NAME_BAY);
        if (bay == "6") {
            hint = PD::ATTR_VALUE_LOCATION_HINT_FARTHEST_FROM_MEMORY;
        } else if (bay == "7") {
            hint = PD::ATTR_VALUE_LOCATION_HINT_CLOSEST_TO_MEMORY;
        }
    }
    return hint;
}

} // namespace Operations
