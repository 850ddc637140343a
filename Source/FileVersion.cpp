/*
 * Builds the version record of one file from its version resource and file facts, or from numbers
 * given by the caller, and compares records by file version. The path constructor puts the
 * executable's folder before a relative path, then ReadVersionInfo fills in the size, the
 * last-write time, the four version numbers, the company and internal names, and the date and time
 * texts. The numeric constructor sets the fields and builds only the two version texts. Both
 * constructors start from Clear, so any field that was not read stays zero or empty.
 */
#include "Source/FileVersion.h"

#include "Source/FormatString.h"
#include "Source/SysUtil.h"
#include "platform/FileInfo.h"
#include "platform/FileVersion.h"
#include "platform/LocalTime.h"

namespace {

CStr VersionText(uint32_t ms, uint32_t ls) {
    char16_t buf[32];
    FormatString(buf, u"%d.%d.%d.%d", static_cast<int>(ms >> 16), static_cast<int>(ms & 0xFFFF),
                 static_cast<int>(ls >> 16), static_cast<int>(ls & 0xFFFF));
    return CStr(buf);
}

// A drive ("C:"), a leading separator or a network path makes a path
// absolute; anything else is relative.
bool IsRelative(const char16_t* path) {
    // The path[0] test stops path[1] from being read past an empty string's terminator. Thus
    // "C:x", "\\server\share" and "/x" are absolute, while "sub\a.dll" is relative.
    return !(path[0] && path[1] == u':') && path[0] != u'\\' && path[0] != u'/';
}

} // namespace

CFileVersion::CFileVersion(const char16_t* path) {
    Clear();
    // When GetModuleFolder fails, the relative path is stored as it was given.
    if (path && *path && IsRelative(path)) {
        char16_t folder[260];
        if (GetModuleFolder(folder, 260)) {
            m_sPath = folder;
            m_sPath += u"\\";
        }
    }
    m_sPath += path;
    // The result is not kept; callers check HasData and the getters instead.
    ReadVersionInfo();
}

CFileVersion::CFileVersion(uint32_t productVersionMS, uint32_t productVersionLS,
                           uint32_t fileVersionMS, uint32_t fileVersionLS, uint32_t timeHigh,
                           uint32_t timeLow, const char16_t* companyName,
                           const char16_t* internalName) {
    Clear();
    m_nProductVersionMS = productVersionMS;
    m_nProductVersionLS = productVersionLS;
    m_nFileVersionMS = fileVersionMS;
    m_nFileVersionLS = fileVersionLS;
    m_nTimeHigh = timeHigh;
    m_nTimeLow = timeLow;
    m_sCompanyName = companyName;
    m_sInternalName = internalName;
    // ReadVersionInfo is not called, so the path, size, date and time texts stay empty or zero.
    BuildVersionTexts();
}

void CFileVersion::Clear() {
    m_sPath = u"";
    m_sProductVersion = u"";
    m_sFileVersion = u"";
    m_sCompanyName = u"";
    m_sInternalName = u"";
    m_sDate = u"";
    m_sTime = u"";
    m_nFileVersionMS = m_nFileVersionLS = 0;
    m_nProductVersionMS = m_nProductVersionLS = 0;
    m_nTimeHigh = m_nTimeLow = 0;
    m_nFileSize = 0;
}

void CFileVersion::BuildVersionTexts() {
    m_sProductVersion = VersionText(m_nProductVersionMS, m_nProductVersionLS);
    m_sFileVersion = VersionText(m_nFileVersionMS, m_nFileVersionLS);
}

int CFileVersion::ReadVersionInfo() {
    if (m_sPath.IsEmpty())
        return 0;
    const std::u16string path = m_sPath.GetStdString();
    platform::FileFacts facts;
    // The file facts are read first, so a file without a version resource still gets its size and
    // time numbers, but it gets no date or time texts because the function returns early.
    if (platform::readFileFacts(path, facts)) {
        m_nFileSize = static_cast<uint32_t>(facts.size);
        m_nTimeHigh = static_cast<uint32_t>(facts.lastWrite >> 32);
        m_nTimeLow = static_cast<uint32_t>(facts.lastWrite & 0xFFFFFFFFu);
    }
    platform::VersionResource resource;
    platform::VersionResult result = platform::readVersionResource(path, resource);
    if (result == platform::VersionResult::NoResource)
        return 0;
    // Any other result, neither Read nor NoResource, keeps the versions from Clear, yet the
    // function still builds the texts and dates and returns 1.
    if (result == platform::VersionResult::Read) {
        if (resource.hasFixedInfo) {
            m_nFileVersionMS = resource.fileVersionMS;
            m_nFileVersionLS = resource.fileVersionLS;
            m_nProductVersionMS = resource.productVersionMS;
            m_nProductVersionLS = resource.productVersionLS;
        }
        if (resource.hasCompanyName)
            m_sCompanyName = CStr(resource.companyName);
        if (resource.hasInternalName)
            m_sInternalName = CStr(resource.internalName);
    }
    BuildVersionTexts();
    // The time is rebuilt from its two halves; if the facts could not be read, both halves are
    // still the zero from Clear.
    const platform::LocalFileTime time = static_cast<uint64_t>(m_nTimeHigh) << 32 | m_nTimeLow;
    m_sDate = CStr(platform::shortDateText(time));
    m_sTime = CStr(platform::timeTextNoSeconds(time));
    return 1;
}

// The size and the name texts do not count; a file of known size whose version and time are all
// zero has no data.
int CFileVersion::HasData() const {
    return (m_nFileVersionMS || m_nFileVersionLS || m_nProductVersionMS || m_nProductVersionLS ||
            m_nTimeHigh || m_nTimeLow)
               ? 1
               : 0;
}

CStr CFileVersion::GetVersionText() const {
    return HasData() ? m_sProductVersion : CStr();
}

int CFileVersion::IsSameVersion(const CFileVersion& other) const {
    // Only the file version counts; the product version and the time are ignored.
    return m_nFileVersionMS == other.m_nFileVersionMS && m_nFileVersionLS == other.m_nFileVersionLS
               ? 1
               : 0;
}

int CFileVersion::IsNewerThan(const CFileVersion& other) const {
    // The high word decides whenever it differs. For example, MS 0x00050002 beats 0x00050001
    // whatever the LS values; equal MS values fall back to LS, and equal versions give 0.
    if (m_nFileVersionMS != other.m_nFileVersionMS)
        return m_nFileVersionMS > other.m_nFileVersionMS ? 1 : 0;
    return m_nFileVersionLS > other.m_nFileVersionLS ? 1 : 0;
}
