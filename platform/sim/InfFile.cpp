/*
 * Reads INF files from the host into parsed documents and answers setup-style queries on them:
 * finding lines, counting them and reading fields. The install calls record what they would do in
 * the shared pnp state instead of changing the system. A handle is a heap InfObject that the
 * caller owns until setupCloseInfFile. An InfContext holds that object with a section and line
 * index, and lineAt rechecks those indexes before any read. Section and key names compare without
 * regard to case.
 */
#include "platform/InfFile.h"

#include "platform/WideText.h"
#include "platform/sim/CaseFold.h"
#include "platform/sim/Utf16Text.h"
#include "sim/InfReader.h"
#include "sim/Machine.h"
#include "sim/PnpModel.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace platform {

struct InfObject {
    // The opened path is kept so that install records can name their file.
    std::u16string path;
    sim::InfDocument document;
};

namespace {

bool readText(const std::u16string& path, std::u16string& text) {
    // hostPathAnyCase lets a name in any case find the host file. The whole file is read as bytes
    // and sim::infText turns them into UTF-16 text.
    std::ifstream in(simcase::hostPathAnyCase(path), std::ios::binary);
    if (!in)
        return false;
    std::stringstream s;
    s << in.rdbuf();
    text = sim::infText(s.str());
    return true;
}

const sim::InfLine* lineAt(const InfContext& c) {
    auto* inf = static_cast<InfObject*>(c.inf);
    // A null object or an out-of-range index gives nullptr, so queries on a blank or stale context
    // fail instead of reading out of bounds.
    if (!inf || c.section >= inf->document.sections.size())
        return nullptr;
    const auto& lines = inf->document.sections[c.section].lines;
    return c.line < lines.size() ? &lines[c.line] : nullptr;
}

// Returns the first section whose name matches without case, or -1 when there is none or the
// handle is null.
long sectionIndex(InfHandle inf, const std::u16string& name) {
    if (!inf)
        return -1;
    for (size_t i = 0; i < inf->document.sections.size(); ++i)
        if (sim::equalNoCase(inf->document.sections[i].name, name))
            return static_cast<long>(i);
    return -1;
}

// The section must be in range: callers pass a sectionIndex result or one lineAt has checked. With
// a null key any line from line onward matches; otherwise only keyed lines with a matching key do.
// The context is written only on success.
bool findFrom(InfObject* inf, std::uint32_t section, std::uint32_t line, const std::u16string* key,
              InfContext& context) {
    const auto& lines = inf->document.sections[section].lines;
    for (std::uint32_t i = line; i < lines.size(); ++i) {
        if (key && !(lines[i].hasKey && sim::equalNoCase(lines[i].key, *key)))
            continue;
        context.inf = context.currentInf = inf;
        context.section = section;
        context.line = i;
        return true;
    }
    return false;
}

} // namespace

InfHandle setupOpenInfFile(const std::u16string& path, std::uint32_t, std::uint32_t& error) {
    std::u16string text;
    if (!readText(path, text)) {
        error = 2;
        return nullptr;
    }
    auto inf = std::make_unique<InfObject>();
    inf->path = path;
    int line = 0;
    if (!sim::parseInf(text, inf->document, line)) {
        error = 0xE0000003u; // a syntax error
        return nullptr;
    }
    // A Windows INF names its signature in "Version".
    const sim::InfSection* version = inf->document.find(u"Version");
    // The file is accepted when its Version section has a Signature key, whatever the value.
    bool signed_ = false;
    if (version)
        for (const auto& l : version->lines)
            signed_ = signed_ || (l.hasKey && sim::equalNoCase(l.key, u"Signature"));
    if (!signed_) {
        error = 0xE0000100u; // not of the INF style asked for
        return nullptr;
    }
    error = 0;
    // Ownership passes to the caller only after every check, so each failure path frees the
    // object.
    return inf.release();
}

void setupCloseInfFile(InfHandle inf) {
    delete inf;
}

bool setupFindFirstLine(InfHandle inf, const std::u16string& section, const std::u16string* key,
                        InfContext& context) {
    long s = sectionIndex(inf, section);
    return s >= 0 && findFrom(inf, static_cast<std::uint32_t>(s), 0, key, context);
}

// Steps to the very next line whatever its key, and at the section's end returns false without
// touching context.
bool setupFindNextLine(const InfContext& from, InfContext& context) {
    if (!lineAt(from))
        return false;
    return findFrom(static_cast<InfObject*>(from.inf), from.section, from.line + 1, nullptr,
                    context);
}

bool setupFindNextMatchLine(const InfContext& from, const std::u16string& key,
                            InfContext& context) {
    if (!lineAt(from))
        return false;
    return findFrom(static_cast<InfObject*>(from.inf), from.section, from.line + 1, &key, context);
}

// Returns -1 for a missing section, otherwise the count of all its lines, keyed or not.
long setupGetLineCount(InfHandle inf, const std::u16string& section) {
    long s = sectionIndex(inf, section);
    return s < 0 ? -1 : static_cast<long>(inf->document.sections[s].lines.size());
}

std::uint32_t setupGetFieldCount(const InfContext& context) {
    const sim::InfLine* l = lineAt(context);
    return l ? static_cast<std::uint32_t>(l->fields.size()) : 0;
}

bool setupGetStringField(const InfContext& context, std::uint32_t field, std::u16string& value) {
    const sim::InfLine* l = lineAt(context);
    if (!l)
        return false;
    // Field 0 is the key, and fields 1..n map to fields[0..n-1]. For "a = x, y", field 2 gives y
    // and field 3 fails.
    if (field == 0) {
        if (!l->hasKey)
            return false;
        value = l->key;
        return true;
    }
    if (field > l->fields.size())
        return false;
    value = l->fields[field - 1];
    return true;
}

bool setupGetIntField(const InfContext& context, std::uint32_t field, std::int32_t& value) {
    std::u16string text;
    if (!setupGetStringField(context, field, text) || text.empty())
        return false;
    const std::string narrow = platform::wideToUtf8(text);
    char* end = nullptr;
    // Base 0 accepts decimal, hex with 0x, and octal with a leading 0, so "0x10" gives 16.
    // Trailing text such as "12abc" makes the call fail.
    long long n = std::strtoll(narrow.c_str(), &end, 0);
    if (!end || *end != '\0')
        return false;
    value = static_cast<std::int32_t>(n);
    return true;
}

std::vector<std::u16string> iniSectionNames(const std::u16string& path, std::uint32_t maxChars) {
    std::u16string text;
    std::vector<std::u16string> out;
    if (!readText(path, text))
        return out;
    // The names as they fit, each with its terminator, the list with one more.
    std::uint32_t used = 1;
    for (auto& name : sim::iniSectionNames(text)) {
        if (used + name.size() + 1 > maxChars)
            break;
        used += static_cast<std::uint32_t>(name.size() + 1);
        out.push_back(name);
    }
    return out;
}

bool setupInstallFromInfSection(InfHandle inf, const std::u16string& section, std::uint32_t flags,
                                RegKey relativeKeyRoot, const std::u16string&,
                                std::uint32_t& error) {
    // The section must exist. The install itself is only recorded, with its flags and a root
    // label: "HKLM" for the local machine key, "key" for any other.
    if (sectionIndex(inf, section) < 0) {
        error = kErrorSectionNotFound;
        return false;
    }
    sim::pnp::StateLock g;
    std::string root = relativeKeyRoot == regLocalMachine() ? "HKLM" : "key";
    sim::pnp::state().records.sectionInstalls.push_back(
        sim::pnp::SectionInstallRecord{inf->path, section, flags, false, root});
    error = 0;
    return true;
}

bool setupInstallServicesFromInfSection(InfHandle inf, const std::u16string& section,
                                        std::uint32_t flags, std::uint32_t& error) {
    long s = sectionIndex(inf, section);
    if (s < 0) {
        error = kErrorSectionNotFound;
        return false;
    }
    sim::pnp::StateLock g;
    auto& st = sim::pnp::state();
    st.records.sectionInstalls.push_back(
        sim::pnp::SectionInstallRecord{inf->path, section, flags, true, std::string()});
    // Each AddService line with at least one field adds the service named by field 0. A name
    // already known stops the loop with kErrorServiceExists, and services added from earlier lines
    // stay recorded.
    for (const auto& l : inf->document.sections[s].lines) {
        if (!l.hasKey || !sim::equalNoCase(l.key, u"AddService") || l.fields.empty())
            continue;
        const std::string name = platform::wideToUtf8(l.fields[0]);
        if (sim::pnp::serviceKnown(name)) {
            error = kErrorServiceExists;
            return false;
        }
        sim::pnp::AddedService added;
        added.name = name;
        // The third field names the section that describes the service.
        const long described = l.fields.size() > 2 ? sectionIndex(inf, l.fields[2]) : -1;
        if (described >= 0)
            for (const auto& entry : inf->document.sections[described].lines) {
                if (!entry.hasKey || entry.fields.empty())
                    continue;
                const std::string value = platform::wideToUtf8(entry.fields[0]);
                if (sim::equalNoCase(entry.key, u"ServiceType"))
                    added.type =
                        static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
                else if (sim::equalNoCase(entry.key, u"StartType"))
                    added.startType =
                        static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
                else if (sim::equalNoCase(entry.key, u"ServiceBinary"))
                    added.imagePath = value;
            }
        st.addedServices.push_back(added);
        // Each added service also records its key, with the name in upper-case ASCII.
        st.createdKeys.push_back("HKLM\\SYSTEM\\CURRENTCONTROLSET\\SERVICES\\" +
                                 simtext::upperAscii(name));
    }
    error = 0;
    return true;
}

} // namespace platform
