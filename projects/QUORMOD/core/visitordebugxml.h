#pragma once

// Writes a device tree as the re-enumeration left it, for diagnosis: each
// device with its attributes, operations (and their argument schemas), the
// operations its filters refused, its associations and its children.

#include <filesystem>
#include <string>

#include "projects/COMMON/outputstream.h"
#include "projects/COMMON/sharedptr.h"
#include "projects/QUORMOD/core/capability.h"
#include "projects/QUORMOD/core/device.h"
#include "projects/QUORMOD/core/visitor.h"

namespace Core {

class VisitorDebugXML : public VisitorDevice {
public:
    explicit VisitorDebugXML(Common::shared_ptr<Common::OutputStream> stream);

    // Writes the device's element and those of everything below it.
    OperationReturn visit(Device& device) override;
    void VisitCapability(Capability& capability);

private:
    // Names and values are escaped like all XML the system writes.
    void WriteText(const std::string& text);

    Common::shared_ptr<Common::OutputStream> stream;
};

// The file the tree dump of a re-enumeration goes to: the executable's path
// with ".xml" appended. Empty when the executable's path is unknown (or was
// cut short), so that nothing is written.
std::filesystem::path ReenumerateDumpPath(const std::u16string& executablePath);

// Writes the tree of `root` to the file, replacing what the file held. A file
// that cannot be opened gets nothing and is not an error.
void WriteReenumerateDump(Common::shared_ptr<Device> root, const std::filesystem::path& path);

} // namespace Core
