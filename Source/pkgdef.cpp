// The component's definition files: the package definition, install.xml and
// dependency.xml, all read from the current folder.

#include "Source/CmpLog2.h"
#include "Source/ServiceManager.h"
#include "Source/SysUtil.h"
#include "Source/WmiQuery.h"
#include "Source/ZlkXMLReader.h"
#include "Source/basecomp.h"
#include "platform/EnvironmentVariables.h"
#include "platform/Files.h"
#include "platform/OsInfo.h"

#include <algorithm>
#include <filesystem>

// Writes a line to the framework log at level 1, tagged with this file's name and the calling
// line. With no log attached, the call does nothing and yields 0. It reads m_pLog, so it can be
// used only inside CBaseComponent members.
#define LOG(...) (m_pLog ? m_pLog->Write(1, 0, u"pkgdef.cpp", __LINE__, __VA_ARGS__) : 0)

namespace {

// Accepts a null node so lookups can be chained: Child(Child(package, u"prerequisites"),
// u"required_diskspace") gives null at whichever level is missing, with no test needed at each
// level.
CZlkXMLNode* Child(CZlkXMLNode* node, const char16_t* name) {
    return node ? node->FindChildNamed(name) : nullptr;
}

// The text of a node's first child, when that child is a text.
const char16_t* FirstText(CZlkXMLNode* node) {
    // Only a first child of type 1 with a non-null text pointer counts. A missing child or an
    // element as first child gives null, and callers then treat the value as absent.
    if (!node || !node->pChild || node->pChild->nType != 1 || !node->pChild->szText)
        return nullptr;
    return node->pChild->szText;
}

// A decimal number as the definition files write it; anything after the
// digits ends it, and a text without digits reads as 0.
long long Decimal(const char16_t* text) {
    // A null text reads as 0, the same as a text without digits.
    if (!text)
        return 0;
    while (*text == u' ' || *text == u'\t')
        ++text;
    bool negative = false;
    // Only one sign is taken, so "--5" stops at the second sign and reads as 0.
    if (*text == u'-' || *text == u'+')
        negative = *text++ == u'-';
    long long value = 0;
    // Digits stop being taken once the value reaches 2^32, so a long run of digits cannot
    // overflow. For example, "12345678901234" stops after eleven digits, at 12345678901.
    while (*text >= u'0' && *text <= u'9' && value < 0x100000000ll)
        value = value * 10 + (*text++ - u'0');
    return negative ? -value : value;
}

// Folds each UTF-16 unit on its own with FoldUpper16, so the name tests below match "cp1.xml" and
// "CP1.XML" alike.
std::u16string UpperName(const std::u16string& s) {
    std::u16string u = s;
    for (auto& c : u)
        c = FoldUpper16(c);
    return u;
}

// The expanded text when it fits a 260-character buffer; empty otherwise,
// since a cut path names another file.
bool Expand(const char16_t* text, std::u16string& out) {
    // A null text expands as an empty one.
    out = platform::expandEnvironmentStrings(text ? text : u"");
    // A result of 260 units or more leaves no room for the terminator in the 260-unit buffers that
    // ReadInstallXml fills. The output is cleared, so a caller that ignores the result still never
    // gets a partial path.
    if (out.size() >= 260) {
        out.clear();
        return false;
    }
    return true;
}

// 1 when the whole text and its terminator were written, else 0. The size is
// only the caller's word for how much the buffer holds: a text shorter than it
// is copied with just its own length, so that a caller passing a huge size as
// "large enough" still gets the text.
int CopyWholeText(char16_t* buffer, unsigned int size, const char16_t* text) {
    if (!text)
        return 0;
    const size_t length = StrLen16(text);
    // Here length >= size means the terminator would not fit. A size of 5 takes "abcd" but refuses
    // "abcde" and leaves the buffer untouched.
    if (length >= size)
        return 0;
    return SafeStrCopy(buffer, length + 1, text) == kStrSafeOk ? 1 : 0;
}

} // namespace

int CBaseComponent::FindPackageDefinitionFile(char16_t* buffer, int size) {
    // A null buffer, or a size of zero or less, finds nothing.
    if (!buffer || size <= 0)
        return 0;
    // In the system's listing order, the order the engine lists the folder
    // in too, so that both read the same package file.
    std::vector<std::u16string> names;
    std::vector<std::filesystem::path> listed;
    platform::listFolder(platform::hostPath(u"."), listed);
    for (const std::filesystem::path& entry : listed) {
        const std::u16string name = entry.u16string();
        const std::u16string upper = UpperName(name);
        std::error_code ec;
        // A candidate is a regular file whose name, ignoring case, starts with CP, ends with .XML
        // and is at least six units long. So "cp.xml" qualifies, "c.xml" does not, and folders
        // with such names are dropped.
        if (upper.size() >= 6 && upper.compare(0, 2, u"CP") == 0 &&
            upper.compare(upper.size() - 4, 4, u".XML") == 0 &&
            std::filesystem::is_regular_file(platform::hostPath(name), ec))
            names.push_back(name);
    }
    // One reader is reused for every candidate. A file that fails to load, or has no zlk_package
    // element, is skipped; the first file that passes both tests wins.
    CZlkXMLReader reader;
    for (const auto& name : names) {
        if (reader.Load(name.c_str()) != CZlkXMLReader::LOAD_OK)
            continue;
        if (!reader.FindChild(nullptr, u"zlk_package", nullptr, nullptr))
            continue;
        // The name is copied as listed, in its own case, not in the upper-cased form used for the
        // test.
        SafeStrCopy(buffer, static_cast<size_t>(size), name.c_str());
        return 1;
    }
    return 0;
}

int CBaseComponent::ReadPackageDefinition(const char16_t* path) {
    // Results: 4 for a null or empty path; 1 when a reader already exists, so nothing is read
    // again; the reader's own code when loading fails; and 0 both when zlk_package is missing and
    // after a full read.
    if (!path || !*path)
        return 4;
    if (m_pPackageDefinition)
        return 1;
    // The reader stays in m_pPackageDefinition after this call, because GetXlateText and
    // GetVersionNew look up their texts in it later.
    m_pPackageDefinition = new CZlkXMLReader;
    const int loaded = m_pPackageDefinition->Load(path);
    if (loaded != CZlkXMLReader::LOAD_OK)
        return loaded;
    CZlkXMLNode* package =
        m_pPackageDefinition->FindChild(nullptr, u"zlk_package", nullptr, nullptr);
    if (!package)
        return 0;

    if (const char16_t* name = FirstText(Child(package, u"filename"))) {
        SafeStrCopy(m_szPackageFile, 128, name);
        // Without its extension; a name too short for one gives nothing.
        size_t length = StrLen16(m_szPackageFile);
        // Drops the last four units: "driver.sys" becomes "driver", while a name of three units or
        // fewer becomes empty.
        m_szPackageFile[length >= 4 ? length - 4 : 0] = 0;
    }

    // Each group's first sw_key names a driver file and its expected folder. The first expected
    // path is kept as a fallback. An existing file at an expected path, or a path found for a
    // service with the key's name, replaces it and ends the search.
    if (CZlkXMLNode* keys = Child(package, u"sw_keys")) {
        CStr keyName;
        // pNext walks every later sibling, not only those named sw_keys_and. Siblings without an
        // sw_key child are skipped.
        for (CZlkXMLNode* group = Child(keys, u"sw_keys_and"); group; group = group->pNext) {
            CZlkXMLNode* key = Child(group, u"sw_key");
            if (!key)
                continue;
            // A key without a name attribute reuses the name read for an earlier group.
            if (const char16_t* name = key->GetAttribute(u"name"))
                keyName = name;
            LOG(u"    - filename %s\r\n", keyName.GetString());
            const char16_t* folder = FirstText(Child(key, u"sw_key_expectedpath"));
            if (!folder)
                continue;
            std::u16string joined(folder);
            // A backslash is added only when the folder lacks one, so a folder written with or
            // without a trailing backslash gives the same joined path.
            if (joined.empty() || joined.back() != u'\\')
                joined += u'\\';
            joined += keyName.GetStdString();
            std::u16string expected;
            Expand(joined.c_str(), expected);
            LOG(u"    - sw_key_expectedpath %s\r\n", expected.c_str());
            // Only the first group's expected path becomes the fallback. Later groups change the
            // target only on a hit.
            if (m_sTargetFile.IsEmpty())
                m_sTargetFile = expected.c_str();
            if (!expected.empty() && FileExists(expected.c_str())) {
                m_sTargetFile = expected.c_str();
                LOG(u"    - m_sTargetFile %s\r\n", m_sTargetFile.GetString());
                break;
            }
            LOG(u"    - Driver path from component xml %s\r\n", expected.c_str());
            // When no file is found, the service control manager is asked for the executable path
            // of a service named after the key.
            CServiceManager manager;
            CStr found;
            if (!keyName.IsEmpty() &&
                manager.FindServiceExecutablePath(keyName.GetString(), found)) {
                m_sTargetFile = found;
                LOG(u"    - Driver path from service control manager database %s\r\n",
                    m_sTargetFile.GetString());
                break;
            }
            LOG(u"    - Driver path not found in service control manager database %s\r\n",
                m_sTargetFile.GetString());
        }
    }

    if (CZlkXMLNode* install = Child(Child(package, u"installation"), u"install")) {
        // Both flags become 1 only for a case-insensitive "yes", and any other value sets 0. A
        // missing element or attribute leaves the value as it was.
        if (CZlkXMLNode* caps = Child(install, u"install_caps"))
            if (const char16_t* silent = caps->GetAttribute(u"silent"))
                m_bSilentSupported = CompareNoCase(silent, u"yes") == 0 ? 1 : 0;
        if (CZlkXMLNode* reboot = Child(install, u"reboot_required"))
            if (const char16_t* value = reboot->GetAttribute(u"value"))
                m_bRebootRequired = CompareNoCase(value, u"yes") == 0 ? 1 : 0;
    }

    // Parsed with Decimal, so "2048KB" reads as 2048 and a text without digits reads as 0.
    if (CZlkXMLNode* space = Child(Child(package, u"prerequisites"), u"required_diskspace"))
        if (const char16_t* kb = space->GetAttribute(u"size_kb"))
            m_nRequiredDiskSpaceKB = static_cast<uint32_t>(Decimal(kb));

    if (CZlkXMLNode* devices = Child(Child(package, u"prerequisites"), u"supported_devices")) {
        // Groups are found by name, skipping other siblings. Only the first supported_device of
        // each group is read.
        for (CZlkXMLNode* group = Child(devices, u"supported_devices_and"); group;
             group = group->FindSiblingNamed(u"supported_devices_and")) {
            CZlkXMLNode* device = Child(group, u"supported_device");
            const char16_t* type = device ? device->GetAttribute(u"type") : nullptr;
            if (!type)
                continue;
            // For PCI, the texts of the data nodes named ven, dev, subven and subdev are joined in
            // that order, the first node of each name winning. A missing part is simply left out
            // of the string given to MakePciHardwareId.
            if (CompareNoCase(type, u"pci") == 0) {
                std::u16string digits;
                for (const char16_t* part : {u"ven", u"dev", u"subven", u"subdev"}) {
                    for (CZlkXMLNode* data = Child(device, u"supported_device_data"); data;
                         data = data->FindSiblingNamed(u"supported_device_data")) {
                        const char16_t* name = data->GetAttribute(u"name");
                        if (!name || CompareNoCase(name, part) != 0)
                            continue;
                        if (const char16_t* text = FirstText(data))
                            digits += text;
                        break;
                    }
                }
                m_vSupportedDevices.push_back(MakePciHardwareId(digits.c_str()));
            } else if (CompareNoCase(type, u"pnp") == 0 || CompareNoCase(type, u"scsi") == 0) {
                // PnP and SCSI take only the first supported_device_data, which must be named id
                // and carry text. PnP IDs join the supported devices, SCSI IDs go to their own
                // list, and any other type is ignored.
                CZlkXMLNode* data = Child(device, u"supported_device_data");
                const char16_t* name = data ? data->GetAttribute(u"name") : nullptr;
                const char16_t* text = FirstText(data);
                if (!name || CompareNoCase(name, u"id") != 0 || !text)
                    continue;
                (CompareNoCase(type, u"pnp") == 0 ? m_vSupportedDevices : m_vScsiDevices)
                    .emplace_back(text);
            }
        }
    }

    if (CZlkXMLNode* systems =
            Child(Child(package, u"prerequisites"), u"supported_operating_systems")) {
        for (CZlkXMLNode* os = Child(systems, u"supported_operating_system"); os;
             os = os->FindSiblingNamed(u"supported_operating_system")) {
            // Any absent attribute keeps its SUPPORTED_OS_ENTRY default; for example, a missing
            // maximumbuild stays at 0xFFFFFFFF and a missing minor at -1.
            SUPPORTED_OS_ENTRY entry;
            if (const char16_t* v = os->GetAttribute(u"platform"))
                SafeStrCopy(entry.szPlatform, 64, v);
            if (const char16_t* v = os->GetAttribute(u"major"))
                entry.nMajor = static_cast<int32_t>(Decimal(v));
            if (const char16_t* v = os->GetAttribute(u"minor"))
                entry.nMinor = static_cast<int32_t>(Decimal(v));
            if (const char16_t* v = os->GetAttribute(u"sr"))
                entry.nServicePack = static_cast<int32_t>(Decimal(v));
            if (const char16_t* v = os->GetAttribute(u"edition"))
                entry.nEdition = GetEditionFromName(v);
            if (const char16_t* v = os->GetAttribute(u"minimumbuild"))
                entry.nMinimumBuild = static_cast<uint32_t>(Decimal(v));
            if (const char16_t* v = os->GetAttribute(u"maximumbuild"))
                entry.nMaximumBuild = static_cast<uint32_t>(Decimal(v));
            m_vSupportedOS.push_back(entry);
        }
    }
    return 0;
}

int CBaseComponent::ReadInstallXml(const char16_t* path) {
    if (!path || !*path)
        return 4;
    // The reader is local here: the wanted values are copied into members and the tree is released
    // on return. Results are 4 for no path, the reader's code on a load failure, and 0 otherwise.
    CZlkXMLReader reader;
    const int loaded = reader.Load(path);
    if (loaded != CZlkXMLReader::LOAD_OK)
        return loaded;
    CZlkXMLNode* install = reader.FindChild(nullptr, u"zlk_install", nullptr, nullptr);
    if (!install)
        return 0;
    platform::OsVersionInfo os;
    platform::getVersionEx(os);
    // The element depends on the running major version: 4 picks inf_file_nt4, 5 picks
    // inf_file_nt5, and any other picks inf_file. If the specific one is missing, inf_file is used
    // instead.
    const char16_t* element = os.major == 4   ? u"inf_file_nt4"
                              : os.major == 5 ? u"inf_file_nt5"
                                              : u"inf_file";
    CZlkXMLNode* information = Child(install, u"inf_information");
    CZlkXMLNode* inf = Child(information, element);
    if (!inf)
        inf = Child(information, u"inf_file");
    if (inf) {
        if (const char16_t* v = inf->GetAttribute(u"filename"))
            m_sInfFile = v;
        // An unrecognised type leaves m_nInstallType unchanged.
        if (const char16_t* v = inf->GetAttribute(u"type")) {
            if (CompareNoCase(v, u"LEGACY") == 0)
                m_nInstallType = ZLK_INSTALL_LEGACY;
            else if (CompareNoCase(v, u"PNP") == 0)
                m_nInstallType = ZLK_INSTALL_PNP;
            else if (CompareNoCase(v, u"VIRTUAL") == 0)
                m_nInstallType = ZLK_INSTALL_VIRTUAL;
        }
        if (const char16_t* v = inf->GetAttribute(u"section"))
            m_sInfSection = v;
        if (const char16_t* v = inf->GetAttribute(u"service_name"))
            m_sServiceName = v;
    }
    if (CZlkXMLNode* shell = Child(Child(install, u"ShellExecute"), u"ShellExecute_Info")) {
        std::u16string expanded;
        if (const char16_t* file = shell->GetAttribute(u"file")) {
            // A cut path would name another program: too long, it is not run.
            if (Expand(file, expanded))
                SafeStrCopy(m_szShellExecuteFile, 260, expanded.c_str());
            else
                LOG(u"    - ShellExecute file is longer than 259 characters; not run\r\n");
        }
        // The folder is checked on its own, so a file path that was too long does not stop a
        // usable folder from being stored.
        if (const char16_t* folder = shell->GetAttribute(u"DefaultDir")) {
            if (Expand(folder, expanded))
                SafeStrCopy(m_szShellExecuteDir, 260, expanded.c_str());
            else
                LOG(u"    - ShellExecute folder is longer than 259 characters; not used\r\n");
        }
    }
    return 0;
}

int CBaseComponent::GetXlateText(const char16_t* group, const char16_t* item, bool cdata,
                                 char16_t* buffer, unsigned int size, const char16_t* language) {
    // Finds the entry under the package's group element whose lang attribute equals language.
    if (!m_pPackageDefinition || !buffer)
        return 0;
    CZlkXMLNode* package =
        m_pPackageDefinition->FindChild(nullptr, u"zlk_package", nullptr, nullptr);
    CZlkXMLNode* parent = Child(package, group);
    if (!parent)
        return 0;
    // Without a language the English entry answers.
    CZlkXMLNode* chosen =
        language ? m_pPackageDefinition->FindChild(parent, item, u"lang", language) : nullptr;
    // A language with no entry of its own also falls back to English.
    if (!chosen)
        chosen = m_pPackageDefinition->FindChild(parent, item, u"lang", u"en");
    if (!chosen)
        return 0;
    const char16_t* text = nullptr;
    if (cdata) {
        // The CDATA child is found by name among all children, not only as the first child.
        CZlkXMLNode* node = Child(chosen, u"#CDATA");
        text = node ? node->szText : nullptr;
    } else {
        text = FirstText(chosen);
        // Plain text must pass two tests: FirstText needs a text-type first child, and that
        // child's name must be #TEXT or #CDATA. Failing either returns 0.
        if (chosen->pChild && CompareNoCase(chosen->pChild->szName, u"#TEXT") != 0 &&
            CompareNoCase(chosen->pChild->szName, u"#CDATA") != 0)
            text = nullptr;
    }
    return CopyWholeText(buffer, size, text);
}

int CBaseComponent::GetName(char16_t* buffer, unsigned int size, const char16_t* language) {
    return GetXlateText(u"name", u"name_xlate", false, buffer, size, language);
}

int CBaseComponent::GetDescription(char16_t* buffer, unsigned int size, const char16_t* language) {
    return GetXlateText(u"description", u"description_xlate", true, buffer, size, language);
}

// Reads the version element's value attribute. A missing or empty value returns 0 and writes
// nothing.
int CBaseComponent::GetVersionNew(char16_t* buffer, unsigned int size) {
    if (!m_pPackageDefinition || !buffer)
        return 0;
    CZlkXMLNode* package =
        m_pPackageDefinition->FindChild(nullptr, u"zlk_package", nullptr, nullptr);
    CZlkXMLNode* version = Child(package, u"version");
    const char16_t* value = version ? version->GetAttribute(u"value") : nullptr;
    if (!value || !*value)
        return 0;
    return CopyWholeText(buffer, size, value);
}

int CBaseComponent::LoadDependencyXml(CZlkXMLReader& reader) {
    // Loaded from the current folder. Every load failure maps to 5, so the reader's own code is
    // not passed on.
    return reader.Load(u"dependency.xml") == CZlkXMLReader::LOAD_OK ? 0 : 5;
}

int CBaseComponent::IsModelInDependencyXml(CZlkXMLReader& reader) {
    // Follows componentdependencies, then dependent_hardware, then platforms. A missing level
    // means there is no model list, and the result is 0.
    CZlkXMLNode* platforms =
        Child(Child(reader.FindChild(nullptr, u"componentdependencies", nullptr, nullptr),
                    u"dependent_hardware"),
              u"platforms");
    if (!platforms)
        return 0;
    // pNext walks every later sibling. A platform without a model attribute is skipped, and the
    // first model that matches the computer returns 1.
    for (CZlkXMLNode* p = Child(platforms, u"platform"); p; p = p->pNext) {
        const char16_t* model = p->GetAttribute(u"model");
        CWmiQuery query; // one session per question
        if (model && query.MatchComputerModel(model))
            return 1;
    }
    return 0;
}

uint16_t CBaseComponent::GetEditionFromName(const char16_t* name) {
    static const std::pair<const char16_t*, uint16_t> table[] = {
        {u"", 0xFFFF},       {u"srvr", 0xFF05},   {u"core", 0xFF0A},     {u"r2", 0xFF0C},
        {u"r2srvr", 0xFF04}, {u"r2core", 0xFF08}, {u"dc", 0x040F},       {u"dcsrvr", 0x0405},
        {u"dccore", 0x040A}, {u"dcr2", 0x040C},   {u"dcr2srvr", 0x0404}, {u"dcr2core", 0x0408},
        {u"sbs", 0x0205},    {u"sbsr2", 0x0204},  {u"ebs", 0x0206},      {u"ebsr2", 0x0207},
    };
    // Names are compared without regard to case, and a null name is compared as an empty one. The
    // table is searched in order and the first match wins.
    for (const auto& e : table)
        if (CompareNoCase(name ? name : u"", e.first) == 0)
            return e.second;
    // A name that matches no row gives 0.
    return 0;
}

// The macro is this file's own: a unity batch compiles the next file after it.
#undef LOG
