/*
 * Installs a driver package from an INF through wrappers over the setup functions. The constructor
 * opens the INF and reads its Version section, then lists the sections that hold CopyFiles,
 * AddService or ".SoftwareSettings" lines. InstallAll and InstallSection use those lists to copy,
 * delete and rename files into the folders that DestinationDirs names, create a root device, add
 * services and write software-settings registry values. File names from the INF must be plain
 * names, otherwise the line is refused and logged through m_pLog when one is set. Files in use are
 * dealt with at the next restart, which sets m_bRebootNeeded; the install methods report that
 * through *reboot. DestinationDirs is parsed once and cached as key and folder pairs.
 */
#include "Source/Inf.h"

#include "Source/CmpLog2.h"
#include "Source/RegistryKey.h"
#include "Source/Win2000PnPDriver.h"
#include "platform/DriverUpdate.h"
#include "platform/EnvironmentVariables.h"
#include "platform/FileInfo.h"
#include "platform/FileOps.h"

#include <filesystem>

namespace {

bool IsRooted(const std::u16string& p) {
    // A drive letter ("C:x" too), a leading backslash or a leading slash all count as rooted.
    return (p.size() >= 2 && p[1] == u':') || (!p.empty() && (p[0] == u'\\' || p[0] == u'/'));
}

size_t LastSeparator(const std::u16string& p) {
    return p.find_last_of(u"\\/");
}

// A failed read gives empty text, the same as an empty field, and longer values are cut to max
// characters. For example, Field(c, 1, 255) of a 300-character name keeps the first 255.
std::u16string Field(const platform::InfContext& c, uint32_t index, size_t max) {
    std::u16string value;
    if (!platform::setupGetStringField(c, index, value))
        return std::u16string();
    if (value.size() > max)
        value.resize(max);
    return value;
}

// Errors that mean another process holds the file.
bool Sharing(uint32_t error) {
    return error == platform::kErrorAccessDenied || error == platform::kErrorSharingViolation ||
           error == platform::kErrorLockViolation;
}

constexpr size_t kMaxFolder = 16383;

// The sections, in file order, that hold at least one line with this key.
std::vector<CStr> SectionsWithKey(platform::InfHandle inf, const std::vector<std::u16string>& names,
                                  const std::u16string& key) {
    // The names are kept as CStr in the order of names; a section counts once however many
    // matching lines it has.
    std::vector<CStr> found;
    for (const auto& name : names) {
        platform::InfContext c;
        if (platform::setupFindFirstLine(inf, name, &key, c))
            found.emplace_back(name);
    }
    return found;
}

} // namespace

CInf::CInf(const char16_t* path)
    : m_bVirtual(0), m_hInf(nullptr), m_bRebootNeeded(0), m_pLog(nullptr) {
    std::u16string full = path ? path : u"";
    // A relative INF path is joined to the current folder with a backslash. When current_path
    // fails it returns an empty path, and the result starts with "\".
    if (!full.empty() && !IsRooted(full)) {
        std::error_code ec;
        std::u16string folder = std::filesystem::current_path(ec).u16string();
        full = folder + u"\\" + full;
    }
    m_sInfPath = full;
    size_t cut = LastSeparator(full);
    // The folder keeps its trailing separator, because CopyFilesSection puts it straight before
    // source names.
    m_sInfFolder = cut == std::u16string::npos ? std::u16string() : full.substr(0, cut + 1);
    uint32_t error = 0;
    // An empty path leaves m_hInf null, so every install method fails its IsOpen check; the open
    // error is not kept.
    if (!full.empty())
        m_hInf = platform::setupOpenInfFile(full, platform::kInfStyleWin4, error);
    // Runs even when the INF did not open; it then returns at once, so the section lists stay
    // empty.
    ReadVersionSection();
}

CInf::~CInf() {
    if (m_hInf)
        platform::setupCloseInfFile(m_hInf);
}

int CInf::IsOpen() {
    return m_hInf ? 1 : 0;
}

int CInf::DeviceExists(const CStr& upperService, bool rootName) {
    // Builds the same name that InstallDevice gives the device. For service "zlk", a virtual
    // driver checks "Root\ZLK\0000" and any other driver checks "Root\LEGACY_ZLK\0000".
    std::u16string key = u"System\\CurrentControlSet\\Enum\\Root\\";
    key += rootName ? upperService.GetStdString() : u"LEGACY_" + upperService.GetStdString();
    key += u"\\0000";
    CRegistryKey reg(key.c_str());
    reg.SetAccess(platform::kKeyRead);
    return reg.Exists();
}

int CInf::InstallAll(int* reboot) {
    if (!IsOpen())
        return 0;
    if (reboot)
        *reboot = 0;
    // Each step returns 0 or 1, and "&=" keeps 1 only if all succeed. Later steps still run after
    // a failure.
    int result = 1;
    for (const auto& section : m_vCopyFilesSections)
        result &= InstallSectionFiles(section.GetString(), platform::regLocalMachine());
    char16_t service[255] = {};
    GetServiceName(nullptr, service, 254);
    CStr upper(service);
    upper.MakeUpper();
    // The device is created only when its Root key is missing and the Version section gave both
    // Class and ClassGUID. A device that already exists is skipped without counting as a failure.
    if (!DeviceExists(upper, m_bVirtual != 0) && GetClass() && GetClassGuid())
        result &= InstallDevice(reboot);
    for (const auto& section : m_vAddServiceSections)
        result &= InstallServices(section.GetString());
    for (const auto& section : m_vSoftwareSettingsSections)
        result &= InstallSoftwareSettings(section.GetString());
    OnInstallDone();
    // m_bRebootNeeded is reported only when every step succeeded.
    if (result == 1 && m_bRebootNeeded && reboot)
        *reboot = 1;
    return result;
}

// Installs one section: its files, the device as in InstallAll, then "<section>.Services" and
// "<section>.SoftwareSettings" when the INF has them.
int CInf::InstallSection(const char16_t* section, int* reboot, int) {
    if (!IsOpen() || !section)
        return 0;
    if (reboot)
        *reboot = 0;
    int result = InstallSectionFiles(section, platform::regLocalMachine());
    char16_t service[255] = {};
    GetServiceName(nullptr, service, 254);
    CStr upper(service);
    upper.MakeUpper();
    // A virtual driver's device bears the service name itself, as in InstallAll.
    if (!DeviceExists(upper, m_bVirtual != 0) && GetClass() && GetClassGuid())
        result &= InstallDevice(reboot);
    const std::u16string services = std::u16string(section) + u".Services";
    const std::u16string addService(u"AddService"), delService(u"DelService");
    for (const auto& name : SectionNames()) {
        platform::InfContext c;
        // Section names are compared without case; the services section is used only if it holds
        // an AddService or DelService line.
        if (CompareNoCase(name.c_str(), services.c_str()) != 0)
            continue;
        if (!platform::setupFindFirstLine(m_hInf, name, &addService, c) &&
            !platform::setupFindFirstLine(m_hInf, name, &delService, c))
            continue;
        result &= InstallServices(services.c_str());
        break;
    }
    const std::u16string settings = std::u16string(section) + u".SoftwareSettings";
    for (const auto& s : m_vSoftwareSettingsSections)
        if (FindNoCase(s.GetString(), settings.c_str()) >= 0) {
            result &= InstallSoftwareSettings(settings.c_str());
            break;
        }
    OnInstallDone();
    if (result == 1 && m_bRebootNeeded && reboot)
        *reboot = 1;
    return result;
}

int CInf::InstallDevice(int* reboot) {
    char16_t service[255] = {};
    GetServiceName(nullptr, service, 254);
    if (!service[0])
        return 0;
    CStr name(service);
    name.MakeUpper();
    if (!m_bVirtual)
        name = (u"LEGACY_" + name.GetStdString()).c_str();
    platform::DevInfoSet set = nullptr;
    platform::DevInfoData device;
    // CreateRootDevice can fail after creating the set, so the set is destroyed here whenever it
    // is non-null.
    if (!CreateRootDevice(&set, &device, name.GetString())) {
        if (set)
            platform::setupDiDestroyDeviceInfoList(set);
        return 0;
    }
    uint32_t error = 0;
    int result =
        platform::setupDiCallClassInstaller(platform::kDifInstallDevice, set, &device, error) ? 1
                                                                                              : 0;
    if (result && m_bVirtual) {
        // The size is passed in bytes and is one char16_t short of the array, so the last element
        // stays zero and the ids stay terminated. The result of the driver update does not change
        // the result.
        char16_t ids[256] = {}; // 512 bytes
        uint32_t type = 0, required = 0;
        if (platform::setupDiGetDeviceRegistryProperty(set, device, platform::kSpdrpHardwareId,
                                                       type, ids, sizeof ids - sizeof(char16_t),
                                                       required, error) &&
            ids[0]) {
            bool needReboot = false;
            platform::updateDriverForPlugAndPlayDevices(ids, m_sInfPath.GetStdString(), 0,
                                                        needReboot, error);
        }
    }
    if (reboot) {
        platform::DeviceInstallParams params;
        // A restart or reboot requested by the class installer sets *reboot, whatever result is.
        if (platform::setupDiGetDeviceInstallParams(set, &device, params, error) &&
            (params.flags & (platform::kDiNeedRestart | platform::kDiNeedReboot)))
            *reboot = 1;
    }
    // Past creation, every path frees both the driver list and the set.
    platform::setupDiDestroyDriverInfoList(set, &device, platform::kSpditClassDriver);
    platform::setupDiDestroyDeviceInfoList(set);
    return result;
}

int CInf::CreateRootDevice(platform::DevInfoSet* set, platform::DevInfoData* device,
                           const char16_t* deviceName) {
    // Needs the class name from the Version section. After a later failure, *set can be left
    // non-null for the caller to destroy.
    if (!set || !device || !deviceName || m_sClass.IsEmpty())
        return 0;
    uint32_t error = 0;
    platform::DeviceGuid guid;
    if (!platform::setupDiClassGuidFromName(m_sClass.GetStdString(), guid, error))
        return 0;
    *set = platform::setupDiCreateDeviceInfoList(&guid, error);
    if (!*set)
        return 0;
    if (!platform::setupDiCreateDeviceInfo(
            *set, deviceName, guid, platform::kDicdGenerateId | platform::kDicdInheritClassDrvs,
            *device, error))
        return 0;
    if (!platform::setupDiRegisterDeviceInfo(*set, *device, platform::kSprdiFindDups, error))
        return 0;
    platform::DeviceInstallParams params;
    if (!platform::setupDiGetDeviceInstallParams(*set, device, params, error))
        return 0;
    // driverPath names this INF, so the driver list built below is searched in it.
    params.driverPath = m_sInfPath.GetStdString();
    params.flags |=
        platform::kDiEnumSingleInf | platform::kDiDoNotCallConfigMg | platform::kDiNoFileCopy;
    if (!platform::setupDiSetDeviceInstallParams(*set, device, params, error))
        return 0;
    if (!platform::setupDiBuildDriverInfoList(*set, device, platform::kSpditClassDriver, error))
        return 0;
    // Each driver found is selected in turn: the last one stays selected.
    for (uint32_t i = 0;; ++i) {
        platform::DriverInfoData driver;
        if (!platform::setupDiEnumDriverInfo(*set, device, platform::kSpditClassDriver, i, driver,
                                             error))
            return error == platform::kErrorNoMoreItems ? 1 : 0;
        platform::setupDiSetSelectedDriver(*set, device, &driver, error);
    }
}

int CInf::InstallSectionFiles(const char16_t* section, platform::RegKey rootKey) {
    if (!section || !rootKey || !IsOpen())
        return 0;
    // The file steps run in the order copy, delete, rename; the first failure skips the rest and
    // the setup step.
    if (!ProcessCopyFiles(section) || !ProcessDelFiles(section) || !ProcessRenFiles(section))
        return 0;
    uint32_t error = 0;
    // None of these flags is for files, so the setup call does no copying; files are handled only
    // by the three Process calls above.
    return platform::setupInstallFromInfSection(
               m_hInf, section,
               platform::kSpinstLogConfig | platform::kSpinstIniFiles | platform::kSpinstRegistry |
                   platform::kSpinstIni2Reg | platform::kSpinstProfileItems,
               rootKey, m_sInfFolder.GetStdString(), error)
               ? 1
               : 0;
}

int CInf::InstallServices(const char16_t* section) {
    if (!IsOpen() || !section)
        return 0;
    uint32_t error = 0;
    if (platform::setupInstallServicesFromInfSection(m_hInf, section, 0, error))
        return 1;
    // A service that already exists counts as installed, so running the install again does not
    // fail here.
    return (error == platform::kErrorServiceExists || error == platform::kErrorDuplicateServiceName)
               ? 1
               : 0;
}

int CInf::InstallSoftwareSettings(const char16_t* section) {
    if (!IsOpen() || !section)
        return 0;
    char16_t service[2048] = {};
    GetServiceName(nullptr, service, 2048);
    if (!service[0])
        return 0;
    // The section's registry lines are written below "Services\<service>\Device0" in the local
    // machine hive; the key is created when missing. The service comes from the first AddService
    // section.
    const std::u16string path =
        u"System\\CurrentControlSet\\Services\\" + std::u16string(service) + u"\\Device0";
    platform::RegKey key = nullptr;
    if (platform::regCreateKey(platform::regLocalMachine(), path, platform::kKeyAllAccess, key) !=
        platform::kErrorSuccess)
        return 0;
    uint32_t error = 0;
    bool ok = platform::setupInstallFromInfSection(m_hInf, section, platform::kSpinstRegistry, key,
                                                   std::u16string(), error);
    // The key is closed whatever the setup call returned.
    platform::regCloseKey(key);
    return ok ? 1 : 0;
}

int CInf::ForEachFieldOf(const char16_t* section, const char16_t* key,
                         int (CInf::*perSection)(const char16_t*)) {
    // DestinationDirs must be readable first, so an INF without it fails even when the section has
    // no such lines.
    if (!ReadDestinationDirs())
        return 0;
    int result = 1;
    platform::InfContext c;
    const std::u16string k(key);
    // No line with the key means there is nothing to do, which is success.
    if (!platform::setupFindFirstLine(m_hInf, section, &k, c))
        return 1;
    do {
        const uint32_t count = platform::setupGetFieldCount(c);
        // Field 0 is the key, so fields start at 1. Each field names a section: "CopyFiles = A, B"
        // calls perSection for "A", then for "B", and all of them run even after a failure.
        for (uint32_t f = 1; f <= count; ++f) {
            std::u16string list = Field(c, f, 4096);
            result &= (this->*perSection)(list.c_str());
        }
    } while (platform::setupFindNextMatchLine(c, k, c));
    return result;
}

int CInf::ProcessCopyFiles(const char16_t* section) {
    return ForEachFieldOf(section, u"CopyFiles", &CInf::CopyFilesSection);
}

int CInf::ProcessDelFiles(const char16_t* section) {
    return ForEachFieldOf(section, u"DelFiles", &CInf::DeleteFilesSection);
}

int CInf::ProcessRenFiles(const char16_t* section) {
    return ForEachFieldOf(section, u"RenFiles", &CInf::RenameFilesSection);
}

int CInf::CopyFilesSection(const char16_t* section) {
    platform::InfContext c;
    // Line fields: 1 is the target name, 2 the optional source name, 4 the flags. An empty section
    // is success; the first failure returns 0 and skips the remaining lines.
    if (!platform::setupFindFirstLine(m_hInf, section, nullptr, c))
        return 1;
    do {
        const std::u16string name = Field(c, 1, 255);
        const std::u16string sourceName = Field(c, 2, 255);
        // Names come from the INF: only a plain name keeps the copy inside
        // the folders the INF names.
        if (!IsPlainFileName(name.c_str()) ||
            (!sourceName.empty() && !IsPlainFileName(sourceName.c_str()))) {
            // The name reported is the target when it is bad, otherwise the source.
            LogRefused(u"file", section, IsPlainFileName(name.c_str()) ? sourceName : name);
            return 0;
        }
        CStr folder;
        if (!GetDestinationDir(section, folder))
            return 0;
        const std::u16string target = folder.GetStdString() + u"\\" + name;
        if (!CreateFolderForFile(target.c_str()))
            return 0;
        // m_sInfFolder ends with a separator, so the name is appended directly.
        const std::u16string source =
            m_sInfFolder.GetStdString() + (sourceName.empty() ? name : sourceName);
        int32_t flags = 0;
        platform::setupGetIntField(c, 4, flags);
        // A missing field 4 leaves flags at 0, which allows overwriting. Only exactly 0x10 or
        // exactly 0x10000 blocks it; other values, combinations included, do not.
        const bool noOverwrite = flags == 0x10 || flags == 0x10000;
        const uint32_t error = platform::copyFile(source, target, noOverwrite);
        if (error == 0)
            continue;
        // The INF's own folder as destination: the file is in place already,
        // though the system refuses to copy it onto itself.
        if (platform::sameFile(source, target))
            continue;
        if (Sharing(error) || error == platform::kErrorUserMappedFile) {
            // A folder refuses the copy as a file in use does, but no restart
            // puts a file in its place.
            if (platform::fileKind(target) == platform::FileKind::Folder)
                return 0;
            // The target is in use: replace it at the next restart.
            CStr staged;
            // The staged copy goes into the target's own folder, and the move at restart then
            // replaces the target with it.
            if (!CopyToTemporaryFile(source.c_str(), target.c_str(), staged))
                return 0;
            const std::u16string to = target;
            if (platform::moveFileEx(staged.GetStdString(), &to,
                                     platform::kMoveFileReplaceExisting |
                                         platform::kMoveFileDelayUntilReboot) != 0) {
                // On a failed move the staged copy is removed, so nothing is left behind.
                platform::deleteFile(staged.GetStdString());
                return 0;
            }
            m_bRebootNeeded = 1;
        } else if (error == platform::kErrorFileExists) {
            // An existing file is accepted only when overwriting was not allowed; otherwise it is
            // a failure.
            if (!noOverwrite)
                return 0;
        } else {
            return 0;
        }
    } while (platform::setupFindNextLine(c, c));
    return 1;
}

int CInf::CopyToTemporaryFile(const char16_t* source, const char16_t* target, CStr& newName) {
    // Tries names "stem~n.ext" in the target's folder for n from 1 to 9999. For example,
    // "C:\drv\zlk.sys" gives "C:\drv\zlk~1.sys", then "zlk~2.sys" when that one is taken. The full
    // path goes into newName.
    if (!source || !target)
        return 0;
    const std::u16string t(target);
    const size_t cut = LastSeparator(t);
    const std::u16string folder =
        cut == std::u16string::npos ? std::u16string() : t.substr(0, cut + 1);
    std::u16string file = cut == std::u16string::npos ? t : t.substr(cut + 1);
    // The dot is searched in the file name only, so a dot in a folder name does not count;
    // "README" gets no extension.
    const size_t dot = file.rfind(u'.');
    const std::u16string extension = dot == std::u16string::npos ? u"" : file.substr(dot);
    const std::u16string stem = dot == std::u16string::npos ? file : file.substr(0, dot);
    // A name the install's own lines write, delete or rename would lose the
    // staged copy before the restart moves it into place.
    const std::vector<std::u16string> listed = ListedFileNames();
    for (int n = 1; n < 10000; ++n) {
        const std::string number = std::to_string(n);
        const std::u16string name =
            stem + u"~" + std::u16string(number.begin(), number.end()) + extension;
        bool taken = false;
        for (const auto& l : listed)
            taken = taken || CompareNoCase(l.c_str(), name.c_str()) == 0;
        if (taken)
            continue;
        const std::u16string candidate = folder + name;
        // Creating the file reserves the name: an existing file of that name is reported as
        // existing and the next number is tried. The copy below then overwrites the empty file.
        const uint32_t made = platform::createNewFile(candidate);
        if (made == platform::kErrorFileExists || made == platform::kErrorAlreadyExists)
            continue; // taken: another name
        // Any other creation error stops the search, as does running through every number.
        if (made != 0)
            return 0;
        if (platform::copyFile(source, candidate, false) != 0) {
            platform::deleteFile(candidate);
            return 0;
        }
        newName = candidate.c_str();
        return 1;
    }
    return 0;
}

// Collects field 1 of every line in every section that a CopyFiles, DelFiles or RenFiles line
// names, plus field 2 for RenFiles, where it is the old name. The names have no folders, and
// duplicates are kept.
std::vector<std::u16string> CInf::ListedFileNames() {
    std::vector<std::u16string> names;
    const std::vector<std::u16string> sections = SectionNames();
    for (const char16_t* key : {u"CopyFiles", u"DelFiles", u"RenFiles"}) {
        const std::u16string k(key);
        const bool renames = k == u"RenFiles";
        for (const auto& section : sections) {
            platform::InfContext c;
            if (!platform::setupFindFirstLine(m_hInf, section, &k, c))
                continue;
            do {
                const uint32_t count = platform::setupGetFieldCount(c);
                for (uint32_t f = 1; f <= count; ++f) {
                    platform::InfContext line;
                    // A field that names no section with lines is skipped.
                    if (!platform::setupFindFirstLine(m_hInf, Field(c, f, 4096), nullptr, line))
                        continue;
                    do {
                        names.push_back(Field(line, 1, 255));
                        if (renames)
                            names.push_back(Field(line, 2, 255));
                    } while (platform::setupFindNextLine(line, line));
                }
            } while (platform::setupFindNextMatchLine(c, k, c));
        }
    }
    return names;
}

void CInf::LogRefused(const char16_t* what, const std::u16string& entry,
                      const std::u16string& text) {
    // With no log set, nothing is written. The INF text goes in through "%s" arguments, so a "%"
    // in it is printed as it is.
    if (m_pLog)
        m_pLog->Write(CCmpLog2::LEVEL_BOTH, CCmpLog2::SEVERITY_ERROR, u"Inf.cpp", __LINE__,
                      u"INF %s entry %s refused: \"%s\" leaves the folder it belongs to\r\n", what,
                      entry.c_str(), text.c_str());
}

int CInf::DeleteFilesSection(const char16_t* section) {
    // Field 1 is the name and field 4 the flags. Exactly 1 or exactly 0x10000 deletes at the next
    // restart; anything else deletes now.
    CStr folder;
    if (!GetDestinationDir(section, folder))
        return 0;
    platform::InfContext c;
    if (!platform::setupFindFirstLine(m_hInf, section, nullptr, c))
        return 1;
    do {
        const std::u16string name = Field(c, 1, 255);
        if (!IsPlainFileName(name.c_str())) {
            LogRefused(u"file", section, name);
            return 0;
        }
        const std::u16string path = folder.GetStdString() + u"\\" + name;
        // A folder is no file to delete, now or at the next restart.
        if (platform::fileKind(path) == platform::FileKind::Folder)
            return 0;
        int32_t flags = 0;
        platform::setupGetIntField(c, 4, flags);
        uint32_t error = 0;
        if (flags == 1 || flags == 0x10000) {
            error = platform::moveFileEx(path, nullptr, platform::kMoveFileDelayUntilReboot);
            if (error == 0)
                m_bRebootNeeded = 1;
        } else {
            error = platform::deleteFile(path);
        }
        // A file or path that is not there counts as deleted.
        if (error == 0 || error == platform::kErrorFileNotFoundCode ||
            error == platform::kErrorPathNotFound)
            continue;
        if (!Sharing(error))
            return 0;
        // A file in use, or one that the delayed delete could not register, is retried as a delete
        // at restart.
        if (platform::moveFileEx(path, nullptr, platform::kMoveFileDelayUntilReboot) != 0)
            return 0;
        m_bRebootNeeded = 1;
    } while (platform::setupFindNextLine(c, c));
    return 1;
}

int CInf::RenameFilesSection(const char16_t* section) {
    CStr folder;
    if (!GetDestinationDir(section, folder))
        return 0;
    platform::InfContext c;
    if (!platform::setupFindFirstLine(m_hInf, section, nullptr, c))
        return 1;
    do {
        // Each line must have exactly two fields, the new name and then the old one; any other
        // count fails the section.
        if (platform::setupGetFieldCount(c) != 2)
            return 0;
        const std::u16string newName = Field(c, 1, 255), oldName = Field(c, 2, 255);
        if (!IsPlainFileName(newName.c_str()) || !IsPlainFileName(oldName.c_str())) {
            LogRefused(u"file", section, IsPlainFileName(newName.c_str()) ? oldName : newName);
            return 0;
        }
        const std::u16string to = folder.GetStdString() + u"\\" + newName;
        const std::u16string from = folder.GetStdString() + u"\\" + oldName;
        const uint32_t error = platform::moveFile(from, to);
        if (error == 0)
            continue;
        if (!Sharing(error))
            return 0;
        // A file in use is renamed at the next restart, replacing any file that has the new name.
        if (platform::moveFileEx(from, &to,
                                 platform::kMoveFileReplaceExisting |
                                     platform::kMoveFileDelayUntilReboot) != 0)
            return 0;
        m_bRebootNeeded = 1;
    } while (platform::setupFindNextLine(c, c));
    return 1;
}

// Called at the end of both install methods; it does nothing here.
void CInf::OnInstallDone() {}

const char16_t* CInf::GetSignature() {
    // An empty value gives null, so callers test the pointer, as InstallAll does for the class and
    // GUID.
    return m_sSignature.IsEmpty() ? nullptr : m_sSignature.GetString();
}

const char16_t* CInf::GetClass() {
    return m_sClass.IsEmpty() ? nullptr : m_sClass.GetString();
}

const char16_t* CInf::GetClassGuid() {
    return m_sClassGuid.IsEmpty() ? nullptr : m_sClassGuid.GetString();
}

int CInf::GetServiceName(const char16_t* section, char16_t* buffer, int size) {
    if (!buffer || size <= 0 || !IsOpen())
        return 0;
    // The buffer is emptied before any lookup, so the failures after the argument checks return an
    // empty text, except a copy into SafeStrCopy that fails. With no section given, the first
    // AddService section is used, and the result is field 1 of its first AddService line.
    buffer[0] = 0;
    std::u16string s;
    if (section) {
        s = section;
    } else {
        if (m_vAddServiceSections.empty())
            return 0;
        s = m_vAddServiceSections.front().GetStdString();
    }
    platform::InfContext c;
    const std::u16string key(u"AddService");
    if (!platform::setupFindFirstLine(m_hInf, s, &key, c))
        return 0;
    std::u16string name;
    if (!platform::setupGetStringField(c, 1, name))
        return 0;
    return SafeStrCopy(buffer, static_cast<size_t>(size), name.c_str()) == kStrSafeOk ? 1 : 0;
}

int CInf::GetServiceStartType(const char16_t* section, int* startType) {
    if (!startType || !IsOpen())
        return 0;
    std::u16string s;
    if (section) {
        s = section;
    } else {
        if (m_vAddServiceSections.empty())
            return 0;
        s = m_vAddServiceSections.front().GetStdString();
    }
    platform::InfContext c;
    const std::u16string key(u"AddService");
    std::u16string install;
    // Field 3 of the AddService line names the install section. For example, "AddService = zlk, 2,
    // zlk_Service" reads StartType from [zlk_Service].
    if (!platform::setupFindFirstLine(m_hInf, s, &key, c) ||
        !platform::setupGetStringField(c, 3, install) || install.empty())
        return 0;
    const std::u16string startKey(u"StartType");
    int32_t value = 0;
    if (!platform::setupFindFirstLine(m_hInf, install, &startKey, c) ||
        !platform::setupGetIntField(c, 1, value))
        return 0;
    *startType = value;
    return 1;
}

std::vector<std::u16string> CInf::SectionNames() {
    // Names are asked for anew by path on every call, outside the open handle; nothing is cached.
    return platform::iniSectionNames(m_sInfPath.GetStdString(), 16384);
}

int CInf::ReadVersionSection() {
    if (!IsOpen())
        return 0;
    int found = 0;
    platform::InfContext c;
    const std::u16string signature(u"Signature"), cls(u"Class"), guid(u"ClassGUID");
    // Each value is looked up only after the one before it was found. An INF without Signature
    // therefore gets no Class, and so no device install. found is 1 only when all three are
    // present.
    if (platform::setupFindFirstLine(m_hInf, u"Version", &signature, c)) {
        m_sSignature = Field(c, 1, 4095).c_str();
        if (platform::setupFindFirstLine(m_hInf, u"Version", &cls, c)) {
            m_sClass = Field(c, 1, 4095).c_str();
            if (platform::setupFindFirstLine(m_hInf, u"Version", &guid, c)) {
                m_sClassGuid = Field(c, 1, 4095).c_str();
                found = 1;
            }
        }
    }
    // The section lists are collected whether or not the Version values were found.
    CollectCopyFilesSections();
    CollectAddServiceSections();
    CollectSoftwareSettingsSections();
    return found;
}

int CInf::CollectCopyFilesSections() {
    m_vCopyFilesSections = SectionsWithKey(m_hInf, SectionNames(), u"CopyFiles");
    return 1;
}

int CInf::CollectAddServiceSections() {
    m_vAddServiceSections = SectionsWithKey(m_hInf, SectionNames(), u"AddService");
    return 1;
}

int CInf::CollectSoftwareSettingsSections() {
    m_vSoftwareSettingsSections.clear();
    for (const auto& name : SectionNames()) {
        platform::InfContext c;
        // A name containing ".SoftwareSettings" anywhere, compared without case, counts when the
        // section has at least one line.
        if (FindNoCase(name.c_str(), u".SoftwareSettings") >= 0 &&
            platform::setupFindFirstLine(m_hInf, name, nullptr, c))
            m_vSoftwareSettingsSections.emplace_back(name);
    }
    return 1;
}

int CInf::ReadDestinationDirs() {
    // A non-empty cache means the section was read. With no DestinationDirs section the result is
    // 0 and it is looked up again on every call.
    if (!m_vDestinationDirs.empty())
        return 1;
    platform::InfContext c;
    if (!platform::setupFindFirstLine(m_hInf, u"DestinationDirs", nullptr, c))
        return 0;
    do {
        std::u16string folder, refused;
        const uint32_t count = platform::setupGetFieldCount(c);
        // The fields of one line join into one folder: a number becomes its directory's path, and
        // text becomes a subfolder. For example, "DefaultDestDir = 12, zlk" with SystemRoot
        // "C:\Windows" gives "C:\Windows\system32\drivers\zlk".
        for (uint32_t f = 1; f <= count; ++f) {
            std::u16string piece;
            int32_t id = 0;
            // A numeric field reads as an int; a text field fails this read and takes the else
            // branch.
            if (platform::setupGetIntField(c, f, id)) {
                // A directory id with no folder here names no place to put
                // the files: neither the subfolders after it nor another
                // entry's folder stand in for it.
                CStr path;
                if (!GetDirIdPath(id, path)) {
                    refused = Field(c, f, kMaxFolder);
                    break;
                }
                piece = path.GetStdString();
            } else {
                // Text from the INF names a folder below the directory id (or
                // the package's folder), never one elsewhere.
                piece = Field(c, f, kMaxFolder);
                if (!piece.empty() && !IsPlainRelativePath(piece.c_str())) {
                    refused = piece;
                    break;
                }
                // Text alone is below the package's folder, never where the
                // current folder happens to be: what the install writes, and
                // what it moves at the restart, is named by its full path.
                if (!piece.empty() && folder.empty()) {
                    if (m_sInfFolder.IsEmpty()) {
                        refused = piece;
                        break;
                    }
                    folder = m_sInfFolder.GetStdString();
                    // Trailing separators are dropped so that the join below adds exactly one.
                    while (!folder.empty() && (folder.back() == u'\\' || folder.back() == u'/'))
                        folder.pop_back();
                }
            }
            if (piece.empty())
                continue;
            // No separator is added when the folder already ends in one or the piece starts with
            // one. A piece placed first, from a directory id, is used as it stands.
            if (!folder.empty() && folder.back() != u'\\' && piece.front() != u'\\')
                folder += u'\\';
            folder += piece;
        }
        // A line whose fields are all empty stores nothing.
        if (folder.empty() && refused.empty())
            continue;
        std::u16string key;
        // Field 0 is the key; a failed read leaves it empty.
        platform::setupGetStringField(c, 0, key);
        if (key.size() > 511)
            key.resize(511);
        if (!refused.empty()) {
            LogRefused(u"DestinationDirs", key, refused);
            // A refused line keeps its key with an empty folder, so a lookup for it fails instead
            // of falling back to DefaultDestDir.
            folder.clear();
        }
        // Keys and folders are stored as pairs, key then folder, so the vector always has an even
        // length.
        m_vDestinationDirs.emplace_back(key);
        m_vDestinationDirs.emplace_back(folder);
    } while (platform::setupFindNextLine(c, c));
    // When nothing was stored the result is 0, and the next call reads the section again.
    return m_vDestinationDirs.empty() ? 0 : 1;
}

int CInf::GetDestinationDir(const char16_t* section, CStr& folder) {
    folder = u"";
    if (!ReadDestinationDirs())
        return 0;
    // A refused entry has no folder: its sections fail.
    if (m_vDestinationDirs.size() == 2) {
        folder = m_vDestinationDirs[1];
        return folder.IsEmpty() ? 0 : 1;
    }
    const std::u16string s = section ? section : u"";
    // Keys are matched exactly, with case; DefaultDestDir is tried only when no key matches, and
    // having neither fails.
    for (size_t i = 0; i + 1 < m_vDestinationDirs.size(); i += 2)
        if (m_vDestinationDirs[i].GetStdString() == s) {
            folder = m_vDestinationDirs[i + 1];
            return folder.IsEmpty() ? 0 : 1;
        }
    for (size_t i = 0; i + 1 < m_vDestinationDirs.size(); i += 2)
        if (m_vDestinationDirs[i].GetStdString() == u"DefaultDestDir") {
            folder = m_vDestinationDirs[i + 1];
            return folder.IsEmpty() ? 0 : 1;
        }
    return 0;
}

int CInf::GetDirIdPath(int dirId, CStr& folder) {
    struct Entry {
        int id;
        const char16_t* variable;
        const char16_t* tail;
    };
    // Each id maps to an environment variable's value followed by a fixed tail. For example, 12
    // with SystemRoot "C:\Windows" gives "C:\Windows\system32\drivers".
    static const Entry table[] = {
        {10, u"SystemRoot", u""},
        {11, u"SystemRoot", u"\\system32"},
        {12, u"SystemRoot", u"\\system32\\drivers"},
        {17, u"SystemRoot", u"\\inf"},
        {18, u"SystemRoot", u"\\help"},
        {20, u"SystemRoot", u"\\fonts"},
        {24, u"SystemDrive", u""},
        {50, u"SystemRoot", u"\\system"},
        {16406, u"ALLUSERSPROFILE", u""},
        {16407, u"ALLUSERSPROFILE", u"\\Start Menu\\Programs"},
        {16408, u"ALLUSERSPROFILE", u"\\Start Menu\\Programs\\Startup"},
        {16409, u"ALLUSERSPROFILE", u"\\Desktop"},
        {16415, u"ALLUSERSPROFILE", u"\\Favorites"},
        {16419, u"ALLUSERSPROFILE", u"\\Application Data"},
        {16422, u"ProgramFiles", u""},
        {16427, u"ProgramFiles", u"\\Common"},
    };
    folder = u"";
    for (const auto& e : table) {
        if (e.id != dirId)
            continue;
        std::u16string value;
        // An unknown id or a missing variable gives 0 and leaves folder empty.
        if (!platform::getEnvironmentVariable(e.variable, value))
            return 0;
        folder = (value + e.tail).c_str();
        return 1;
    }
    return 0;
}

int CInf::CreateFolderForFile(const char16_t* path) {
    if (!path)
        return 0;
    const std::u16string p(path);
    const size_t cut = LastSeparator(p);
    // A name with no separator, or only a leading one, has no parent folder to make, which counts
    // as success.
    if (cut == std::u16string::npos || cut == 0)
        return 1;
    return CreateFolderTree(p.substr(0, cut).c_str());
}

// A failure for a missing path first creates the parent, recursively, and then tries again. For
// example, for "C:\a\b\c" where only "C:\a" exists: c fails, "C:\a\b" is created, and c is
// retried. The recursion goes as deep as the number of missing levels.
int CInf::CreateFolderTree(const char16_t* folder) {
    if (!folder || !*folder)
        return 1;
    std::u16string f(folder);
    if (f.size() > kMaxFolder)
        return 0;
    uint32_t error = platform::createDirectory(f);
    if (error == 0 || error == platform::kErrorAlreadyExists)
        return 1;
    if (error != platform::kErrorPathNotFound)
        return 0;
    // Dropping a trailing separator makes the last separator found be the one before the parent's
    // name.
    if (!f.empty() && (f.back() == u'\\' || f.back() == u'/'))
        f.pop_back();
    const size_t cut = LastSeparator(f);
    if (cut == std::u16string::npos || cut == 0)
        return 0; // no parent to create: the folder cannot be made
    if (!CreateFolderTree(f.substr(0, cut).c_str()))
        return 0;
    error = platform::createDirectory(f);
    return (error == 0 || error == platform::kErrorAlreadyExists) ? 1 : 0;
}
