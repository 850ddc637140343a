#include "platform/DiskSpace.h"

#include "platform/HostPath.h"
#include "platform/OsInfo.h"
#include "platform/sim/SimFiles.h"
#include "platform/sim/Utf16Text.h"
#include "sim/Machine.h"

namespace platform {

bool getDiskFreeSpace(const std::u16string& folder, uint64_t& freeBytesAvailable) {
    if (folder.empty())
        return false;
    {
        auto& m = sim::Machine::instance();
        std::lock_guard<std::recursive_mutex> g(m.lock());
        const auto& section = m.section("freeSpace");
        if (!section.is_object())
            throw sim::MachineError("simulated machine file '" + m.path() +
                                    "': section 'freeSpace' must be an object");
        // The entry of the longest folder that holds the asked one.
        const std::string wanted = simfiles::comparable(folder);
        size_t bestLength = 0;
        const nlohmann::json* best = nullptr;
        for (auto it = section.begin(); it != section.end(); ++it) {
            std::string written = it.key();
            // Written as the files section writes paths: without a drive or a
            // leading separator, a folder from the machine file's folder.
            const bool rooted = (written.size() >= 2 && written[1] == ':') ||
                                (!written.empty() && (written[0] == '\\' || written[0] == '/'));
            if (!rooted)
                written = m.resolvePath(written);
            const std::string key = simfiles::comparable(simtext::fromUtf8(written));
            if (key.empty())
                continue;
            bool holds = wanted == key || (wanted.compare(0, key.size(), key) == 0 &&
                                           (key.back() == '/' || wanted[key.size()] == '/'));
            if (holds && (!best || key.size() > bestLength)) {
                best = &*it;
                bestLength = key.size();
            }
        }
        if (best) {
            if (!best->is_number_unsigned())
                throw sim::MachineError("simulated machine file '" + m.path() +
                                        "': freeSpace entries must be counts of bytes");
            freeBytesAvailable = best->get<uint64_t>();
            return true;
        }
    }
    // A folder the machine file does not mention lives on the host's disk.
    std::error_code ec;
    auto info = std::filesystem::space(hostPath(folder), ec);
    if (ec)
        return false;
    freeBytesAvailable = info.available;
    return true;
}

std::u16string systemDriveRoot() {
    return simtext::fromUtf8(systemDrive()) + u"\\";
}

} // namespace platform
