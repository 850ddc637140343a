#include "platform/OsInfo.h"

#include "sim/Machine.h"

#include <cstdlib>

namespace platform {

std::string systemDrive() {
    auto& m = sim::Machine::instance();
    std::lock_guard<std::recursive_mutex> g(m.lock());
    const auto& os = m.section("os");
    auto it = os.find("systemDrive");
    if (it != os.end() && it->is_string() && !it->get<std::string>().empty())
        return m.resolvePath(it->get<std::string>());
    // No drive named: a folder of its own under the temporary folder, so that
    // a run never writes into the source tree.
    const char* tmp = std::getenv("TMPDIR");
    std::string base = (tmp && *tmp) ? tmp : "/tmp";
    return base + "/cp-sim/" + m.root().value("name", std::string("machine")) + "/C";
}

} // namespace platform
