/*
 * Collects a driver package's file names and hardware IDs, copies the package from the current
 * folder into a target folder, and asks the system to update the driver of each device with a
 * collected ID. CopyPackage reads the INF's catalog entries and CopyFiles lists to extend the file
 * list, and checks every name taken from the INF with IsPlainFileName so that none leaves its
 * folder. UpdateDevices first copies the package into a fixed folder on the system drive, then
 * installs from the INF there. m_vPackageFiles only grows, so names added earlier are copied again
 * by every later CopyPackage.
 */
#include "Source/Win2000PnPDriver.h"

#include "platform/DiskSpace.h"
#include "platform/DriverUpdate.h"
#include "platform/FileOps.h"
#include "platform/Files.h"
#include "platform/InfFile.h"

#include <filesystem>

bool IsPlainFileName(const char16_t* name) {
    if (!name || !*name)
        return false;
    const std::u16string n(name);
    // A separator or a drive colon could lead out of the folder, as in "..\x" or "C:x".
    if (n.find_first_of(u"\\/:") != std::u16string::npos)
        return false;
    // The system drops trailing dots and blanks: such a name is read as
    // another file, or as this folder or its parent.
    return !platform::endsInDotOrBlank(n) && !platform::isDeviceName(n);
}

bool IsPlainRelativePath(const char16_t* path) {
    if (!path || !*path)
        return false;
    const std::u16string p(path);
    size_t start = 0;
    for (;;) {
        // Each piece between backslashes must be a plain name, so "a\b" passes while "a\\b", "\a"
        // and "a\" fail on their empty piece. When no backslash is left, substr takes the rest of
        // the path.
        const size_t cut = p.find(u'\\', start);
        const std::u16string segment = p.substr(start, cut - start);
        if (!IsPlainFileName(segment.c_str()))
            return false;
        if (cut == std::u16string::npos)
            return true;
        start = cut + 1;
    }
}

namespace {

// The comparison is exact, so two names that differ only in letter case are both listed.
bool listed(const std::vector<CStr>& list, const char16_t* text) {
    for (const auto& s : list)
        if (s.GetStdString() == text)
            return true;
    return false;
}

// The current folder, "\" separated as the rest of the paths here.
std::u16string currentFolder() {
    std::error_code ec;
    std::u16string folder = std::filesystem::current_path(ec).u16string();
    // Trailing separators are dropped, keeping at least one character, so that appending "\" and a
    // name gives a single separator.
    while (folder.size() > 1 && (folder.back() == u'\\' || folder.back() == u'/'))
        folder.pop_back();
    return folder;
}

} // namespace

CWin2000PnPDriver::CWin2000PnPDriver(const char16_t* infName, int force)
    : m_sInfName(infName ? infName : u""), m_nRebootFlags(0), m_bForce(force) {}

CWin2000PnPDriver::~CWin2000PnPDriver() = default;

void CWin2000PnPDriver::SetInfName(const char16_t* name) {
    m_sInfName = name ? name : u"";
}

void CWin2000PnPDriver::AddHardwareId(const char16_t* id) {
    // Duplicates are ignored, but an empty ID is accepted.
    if (!id || listed(m_vHardwareIds, id))
        return;
    m_vHardwareIds.emplace_back(id);
}

void CWin2000PnPDriver::AddPackageFile(const char16_t* name) {
    if (!name || !*name || listed(m_vPackageFiles, name))
        return;
    m_vPackageFiles.emplace_back(name);
    // The compressed form that a driver package may carry instead.
    std::u16string packed(name);
    // For example, "driver.sys" (dot at 6, length 10, and 4 > 3) becomes "driver.sy_", "a.ab"
    // becomes "a.ab_", and "README" becomes "README._".
    size_t dot = packed.rfind(u'.');
    if (dot == std::u16string::npos)
        packed += u"._";
    else if (packed.size() - dot > 3)
        packed.back() = u'_';
    else
        packed += u'_';
    if (!listed(m_vPackageFiles, packed.c_str()))
        m_vPackageFiles.emplace_back(packed);
}

int CWin2000PnPDriver::CopyPackage(const char16_t* targetFolder) {
    // The INF itself always belongs to the package, and it is listed before the INF is read.
    AddPackageFile(m_sInfName.GetString());
    int result = 1;
    // The package lies in the current folder, beside the INF.
    const std::u16string source = currentFolder();
    const std::u16string infPath = source + u"\\" + m_sInfName.GetStdString();
    uint32_t error = 0;
    // The INF is opened only under a plain name. Otherwise only the files already listed are
    // copied.
    platform::InfHandle inf =
        IsPlainFileName(m_sInfName.GetString())
            ? platform::setupOpenInfFile(infPath, platform::kInfStyleWin4, error)
            : nullptr;
    if (inf) {
        // Catalogs are named in the Version section under any of these keys. An unsafe name sets
        // the result to 0, but the other entries are still gathered.
        for (const char16_t* key : {u"CatalogFile", u"CatalogFile.nt", u"CatalogFile.ntx86",
                                    u"CatalogFile.ntia64", u"CatalogFile.ntamd64"}) {
            platform::InfContext c;
            std::u16string k(key), value;
            if (!platform::setupFindFirstLine(inf, u"Version", &k, c) ||
                !platform::setupGetStringField(c, 1, value))
                continue;
            if (value.size() > 260)
                value.resize(260);
            if (IsPlainFileName(value.c_str()))
                AddPackageFile(value.c_str());
            else
                result = 0;
        }
        std::vector<std::u16string> listSections;
        const std::u16string copyFiles(u"CopyFiles");
        // Each section is scanned for CopyFiles lines. A field "@name" names one file directly,
        // and any other field that names a section with lines is a file list, read in the next
        // loop.
        for (const auto& section : platform::iniSectionNames(infPath, 4096)) {
            platform::InfContext c;
            if (!platform::setupFindFirstLine(inf, section, &copyFiles, c))
                continue;
            do {
                const uint32_t count = platform::setupGetFieldCount(c);
                for (uint32_t f = 1; f <= count; ++f) {
                    std::u16string field;
                    if (!platform::setupGetStringField(c, f, field) || field.empty())
                        continue;
                    if (field[0] == u'@') {
                        if (IsPlainFileName(field.c_str() + 1))
                            AddPackageFile(field.c_str() + 1);
                        else
                            result = 0;
                    } else if (platform::setupGetLineCount(inf, field) > 0) {
                        listSections.push_back(field);
                    }
                }
            } while (platform::setupFindNextMatchLine(c, copyFiles, c));
        }
        for (const auto& section : listSections) {
            platform::InfContext c;
            if (!platform::setupFindFirstLine(inf, section, nullptr, c))
                continue;
            do {
                std::u16string name;
                // In a file-list line, field 2 is the source name and field 1 the destination. The
                // source name is used when present, because the files are copied from the source
                // folder.
                if (!platform::setupGetStringField(c, 2, name) || name.empty())
                    platform::setupGetStringField(c, 1, name);
                if (IsPlainFileName(name.c_str()))
                    AddPackageFile(name.c_str());
                else
                    result = 0;
            } while (platform::setupFindNextLine(c, c));
        }
    }
    const std::u16string target = targetFolder ? targetFolder : u"";
    // An existing folder is accepted. Any other error sets the result to 0, but the copies are
    // still tried.
    const uint32_t made = platform::createDirectory(target);
    if (made != 0 && made != platform::kErrorAlreadyExists)
        result = 0;
    for (const auto& file : m_vPackageFiles) {
        const std::u16string to = target + u"\\" + file.GetStdString();
        // A read-only copy from an earlier run must not stop this one.
        platform::setFileAttributes(to, platform::kFileAttributeNormalValue);
        // A failed copy sets the result to 0, but the remaining files are still copied.
        if (platform::copyFile(source + u"\\" + file.GetStdString(), to, false) != 0)
            result = 0;
    }
    if (inf)
        platform::setupCloseInfFile(inf);
    return result;
}

int CWin2000PnPDriver::UpdateDevices(int noOverwrite, int differentDriver) {
    if (m_vHardwareIds.empty())
        return (noOverwrite && differentDriver) ? 0 : 1;
    // The system drive ("C:") and a folder of the framework's own.
    std::u16string drive = platform::systemDriveRoot();
    while (!drive.empty() && (drive.back() == u'\\' || drive.back() == u'/'))
        drive.pop_back();
    const std::u16string folder = drive + u"\\ZLKSYSTEM\\pnpdrvs";
    CopyPackage(folder.c_str());
    const std::u16string infPath = folder + u"\\" + m_sInfName.GetStdString();
    bool failed = false;
    for (const auto& id : m_vHardwareIds) {
        // A longer ID would be cut into another device's ID: it fails instead.
        if (id.GetLength() > 254) {
            failed = true;
            continue;
        }
        bool reboot = false;
        uint32_t error = 0;
        // Every ID is tried even after an earlier one failed, and m_bForce is passed on as the
        // force install flag.
        if (!platform::updateDriverForPlugAndPlayDevices(id.GetStdString(), infPath,
                                                         m_bForce ? platform::kInstallFlagForce : 0,
                                                         reboot, error))
            failed = true;
        // The reboot flag is only ever ORed in, so a needed reboot stays reported across later
        // calls.
        m_nRebootFlags |= reboot ? 1 : 0;
    }
    return failed ? 4 : 0;
}
