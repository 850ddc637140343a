#pragma once

#include "sim/Machine.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace sim {
namespace devices {

// The "volumes" section (schema-volumes.md): the machine's volumes, their
// path names and the disk extents they lie on. The volume calls list them in
// file order; the volume's device path (its name without the final "\")
// answers the extents control code.
class VolumesSection : public Section {
public:
    static constexpr const char* kName = "volumes";
    static const std::size_t kSlot;

    struct Extent {
        std::uint32_t disk = 0;
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };
    struct Volume {
        std::string name;
        std::vector<std::string> pathNames;
        std::vector<Extent> extents;
    };

    explicit VolumesSection(const SectionSource& source);

    const std::vector<Volume>& all() const { return volumes; }
    // The volume with that name, compared without regard to case; null when
    // none.
    const Volume* byName(const std::string& name) const;
    // The volume whose device path this is; null when none.
    const Volume* byPath(const std::string& path) const;

    // IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS on the volume's path: the count
    // and as many extents as fit; 234 when not all of them fit, with what did
    // fit returned. Any other control code fails with error 1.
    static std::uint32_t control(const Volume& volume, std::uint32_t controlCode, void* out,
                                 std::uint32_t outLength, std::uint32_t& returned);

private:
    std::vector<Volume> volumes;
    std::unordered_map<std::string, std::size_t> names; // lower case
    std::unordered_map<std::string, std::size_t> paths; // lower case
};

} // namespace devices
} // namespace sim
