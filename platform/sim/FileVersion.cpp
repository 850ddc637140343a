#include "platform/FileVersion.h"

#include "platform/sim/SimFiles.h"
#include "platform/sim/Utf16Text.h"
#include "sim/Machine.h"

#include <cstdio>

namespace platform {

namespace {

// "a.b.c.d" (fewer parts are 0) as the MS and LS halves of a version resource.
void parseVersion(const nlohmann::json& v, const std::string& where, uint32_t& ms, uint32_t& ls) {
    unsigned part[4] = {0, 0, 0, 0};
    bool ok = v.is_string();
    if (ok) {
        const std::string s = v.get<std::string>();
        size_t pos = 0;
        int n = 0;
        while (ok && n < 4) {
            size_t end = s.find('.', pos);
            std::string piece = s.substr(pos, end == std::string::npos ? end : end - pos);
            ok = !piece.empty() && piece.size() <= 5 &&
                 piece.find_first_not_of("0123456789") == std::string::npos;
            if (ok) {
                part[n] = static_cast<unsigned>(std::stoul(piece));
                ok = part[n] <= 0xFFFF;
            }
            ++n;
            if (end == std::string::npos)
                break;
            pos = end + 1;
            ok = ok && n < 4;
        }
    }
    if (!ok)
        throw sim::MachineError("simulated machine file '" + sim::Machine::instance().path() +
                                "': " + where + " must be a version a.b.c.d of numbers to 65535");
    ms = part[0] << 16 | part[1];
    ls = part[2] << 16 | part[3];
}

bool readText(const nlohmann::json& e, const char* key, std::u16string& out) {
    auto it = e.find(key);
    if (it == e.end())
        return false;
    if (!it->is_string())
        throw sim::MachineError("simulated machine file '" + sim::Machine::instance().path() +
                                "': files entry " + key + " must be a text");
    out = simtext::fromUtf8(it->get<std::string>());
    return true;
}

} // namespace

VersionResult readVersionResource(const std::u16string& path, VersionResource& resource) {
    resource = VersionResource();
    auto& m = sim::Machine::instance();
    std::lock_guard<std::recursive_mutex> g(m.lock());
    // Host files carry no version resource; only listed files do.
    const auto* e = simfiles::fileEntry(path);
    if (!e)
        return VersionResult::NoResource;
    auto fv = e->find("fileVersion");
    auto pv = e->find("productVersion");
    if (fv != e->end())
        parseVersion(*fv, "files entry fileVersion", resource.fileVersionMS,
                     resource.fileVersionLS);
    if (pv != e->end())
        parseVersion(*pv, "files entry productVersion", resource.productVersionMS,
                     resource.productVersionLS);
    // One of the two stands for both when the other is not given.
    if (fv == e->end() && pv != e->end()) {
        resource.fileVersionMS = resource.productVersionMS;
        resource.fileVersionLS = resource.productVersionLS;
    } else if (pv == e->end() && fv != e->end()) {
        resource.productVersionMS = resource.fileVersionMS;
        resource.productVersionLS = resource.fileVersionLS;
    }
    resource.hasFixedInfo = fv != e->end() || pv != e->end();
    resource.hasCompanyName = readText(*e, "companyName", resource.companyName);
    resource.hasInternalName = readText(*e, "internalName", resource.internalName);
    if (!resource.hasFixedInfo && !resource.hasCompanyName && !resource.hasInternalName)
        return VersionResult::NoResource;
    return VersionResult::Read;
}

} // namespace platform
