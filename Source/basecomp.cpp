/*
 * Implements the base behaviour of an installer component: start-up, property queries,
 * install-state checks and the install itself. Initialize reads the command-line switches, opens
 * the log, then reads the package definition and any install.xml before building the
 * present-device list. GetProperty sends each query to a name, version, install-state or flag
 * getter; GetInstallState runs the OS, disk, hardware, service, version and model checks in turn.
 * Install picks a legacy, virtual or PnP path by install type and, when a file name is set, then
 * opens that file through the shell. The present-device list is built once on demand and shared by
 * every hardware lookup.
 */
#include "Source/basecomp.h"

#include "Source/CmpLog2.h"
#include "Source/FileVersion.h"
#include "Source/Inf.h"
#include "Source/LocalizedMessages.h"
#include "Source/RegistryKey.h"
#include "Source/ServiceManager.h"
#include "Source/SysUtil.h"
#include "Source/Win2000PnPDriver.h"
#include "Source/ZlkXMLReader.h"
#include "platform/CommandLine.h"
#include "platform/Files.h"
#include "platform/OsInfo.h"
#include "platform/Shell.h"

#include <cstring>
#include <filesystem>

// The log is gone after Cleanup; lines written later are dropped.
#define LOG(level, ...)                                                                            \
    (m_pLog ? m_pLog->Write((level), 0, u"basecomp.cpp", __LINE__, __VA_ARGS__) : 0)

namespace {

// Copies a message into a caller's buffer of size characters, cut to fit and
// always terminated.
void CopyMessage(char16_t* buffer, size_t size, const char16_t* text) {
    if (buffer && size > 0)
        SafeStrCopy(buffer, size, text ? text : u"");
}

// Returns an uppercased copy, folding one character at a time through FoldUpper16; a null text
// gives an empty string.
std::u16string Upper(const char16_t* text) {
    std::u16string s(text ? text : u"");
    for (auto& c : s)
        c = FoldUpper16(c);
    return s;
}

} // namespace

// The log is created and owned here, so LOG works from construction until Cleanup. The model
// counts as supported until CheckSystemModel decides otherwise, and the install type stays unset
// until SetInfFile is called.
CBaseComponent::CBaseComponent()
    : m_bModelTested(0), m_bModelSupported(1), m_bNoOverwrite(0), m_nOSMajor(0), m_nOSMinor(0),
      m_nOSBuild(0), m_nInstallType(ZLK_INSTALL_UNSET), m_szPackageFile{}, m_szShellExecuteFile{},
      m_szShellExecuteDir{}, m_bSilentSupported(1), m_bRebootRequired(0), m_b64BitOS(0),
      m_nRequiredDiskSpaceKB(0), m_pPackageDefinition(nullptr), m_bOwnsLog(1),
      m_pLog(new CCmpLog2) {}

CBaseComponent::~CBaseComponent() {
    Cleanup();
}

// Deletes the log only when this object owns it, but clears the pointer either way, so later LOG
// lines are dropped. A second call finds both pointers null and deletes nothing again.
void CBaseComponent::Cleanup() {
    if (m_bOwnsLog && m_pLog) {
        delete m_pLog;
    }
    m_pLog = nullptr;
    delete m_pPackageDefinition;
    m_pPackageDefinition = nullptr;
}

// Returns 1 unless a package definition or install.xml that was found then fails to read. A
// missing definition file or a missing install.xml is logged but not counted as failure.
int CBaseComponent::Initialize() {
    // The switches are matched anywhere in the command line without regard to case, and the
    // verbose and console settings are made before the log is opened.
    const std::u16string commandLine = platform::getCommandLine();
    if (FindNoCase(commandLine.c_str(), u"/verbose_log") >= 0)
        m_pLog->EnableVerbose();
    if (FindNoCase(commandLine.c_str(), u"/consoleout") >= 0)
        m_pLog->OpenConsole();
    if (FindNoCase(commandLine.c_str(), u"/no_overwrite") >= 0)
        m_bNoOverwrite = 1;
    m_pLog->Open();
    LOG(1, u"Initializing installer DLL\r\n");
    LOG(1, m_bNoOverwrite ? u"/no_overwrite DETECTED\r\n" : u"/no_overwrite ABSENT\r\n");
    LOG(1, u"Detecting if 64-bit operating system... \r\n");
    m_b64BitOS = Is64BitOS();

    int result = 1;
    LOG(1, u"Locating package definition file %s... ", u"");
    char16_t name[260] = {};
    if (!FindPackageDefinitionFile(name, 260)) {
        LOG(2, u"Failed!\r\n");
    } else {
        LOG(2, u"Done.\r\n");
        LOG(1, u"    - Reading package definition file %s... ", name);
        if (ReadPackageDefinition(name) != 0) {
            LOG(2, u"Failed!\r\n");
            result = 0;
        } else {
            LOG(2, u"    - Reading package definition file... Done.\r\n");
        }
    }

    LOG(1, u"Checking for install.xml... ");
    std::u16string installXml;
    // install.xml is found by listing the current folder and comparing names without regard to
    // case, so a file named Install.XML also counts; a folder with that name is skipped.
    std::vector<std::filesystem::path> listed;
    platform::listFolder(platform::hostPath(u"."), listed);
    for (const std::filesystem::path& entry : listed) {
        const std::u16string file = entry.u16string();
        std::error_code ec;
        if (CompareNoCase(file.c_str(), u"install.xml") == 0 &&
            std::filesystem::is_regular_file(platform::hostPath(file), ec)) {
            installXml = file;
            break;
        }
    }
    if (installXml.empty()) {
        LOG(2, u"Not found.\r\n");
    } else {
        LOG(2, u"Found.\r\n");
        LOG(1, u"    - Reading installer XML %s... ", installXml.c_str());
        if (ReadInstallXml(installXml.c_str()) != 0) {
            LOG(2, u"Failed!\r\n");
            result = 0;
        } else {
            LOG(2, u"Done.\r\n");
        }
    }

    // The device list is built here only when supported ids were added; otherwise FindPnPDevice
    // builds it the first time it is asked.
    if (!m_vSupportedDevices.empty()) {
        LOG(1, u"Building PnP device list... ");
        BuildPnPDeviceList();
        LOG(2, u"Done.\r\n");
    }
    return result;
}

// Returns the chosen path's result: 0 failure, 1 done, 2 done with a reboot needed. A failing
// shell open afterwards turns the result to 0 and puts its message in the caller's buffer. An
// unknown install type copies the bad-type message in the selected language and logs the first
// entry of that table.
int CBaseComponent::Install(int value1, intptr_t value2, char16_t* message, int messageSize,
                            const char16_t* language) {
    LOG(4, u"Initiating installation... ");
    int result = 0;
    switch (m_nInstallType) {
    case ZLK_INSTALL_LEGACY:
        LOG(0, u"\r\n");
        LOG(2, u"Type=LEGACY\r\n");
        result = InstallLegacy(value1, value2, message, messageSize, language);
        break;
    case ZLK_INSTALL_PNP:
        LOG(0, u"\r\n");
        LOG(2, u"Type=PNP\r\n");
        result = InstallPnP(value1, value2, message, messageSize, language);
        break;
    case ZLK_INSTALL_VIRTUAL:
        LOG(0, u"\r\n");
        LOG(2, u"Type=LEGACY\r\n");
        result = InstallVirtual(value1, value2, message, messageSize, language);
        break;
    default:
        CopyMessage(message, messageSize > 0 ? static_cast<size_t>(messageSize) : 0,
                    SelectLanguageText(MSG_BAD_INF_TYPE, language));
        LOG(4, u"\r\n");
        if (m_pLog)
            m_pLog->Write(4, CCmpLog2::SEVERITY_ERROR, u"basecomp.cpp", __LINE__, u"%s\r\n",
                          MSG_BAD_INF_TYPE[0]);
        result = 0;
        break;
    }
    // The shell open runs after every install path, even a failed one, whenever a file name is
    // set.
    if (m_szShellExecuteFile[0]) {
        LOG(1, u"Executing ShellExecute command - open %s... ", m_szShellExecuteFile);
        const intptr_t rc =
            platform::shellExecute(u"open", m_szShellExecuteFile, u"", m_szShellExecuteDir, 0);
        // Results of 32 or less are taken as failure, and the install result is then replaced by
        // 0.
        if (rc <= 32) {
            CopyMessage(message, messageSize > 0 ? static_cast<size_t>(messageSize) : 0,
                        SelectLanguageText(MSG_SHELLEXECUTE_ERROR, language));
            LOG(2, u"Failed!\r\n");
            result = 0;
        } else {
            LOG(2, u"Done.\r\n");
        }
    }
    return result;
}

namespace {

// Opens the INF with the component's log, then installs the named section, or the whole file when
// the section is empty. Returns 0 when the INF does not open or the install fails, 2 when the
// component or the INF asks for a reboot, else 1.
int RunInf(CBaseComponent& component, const CStr& infFile, const CStr& section, int isVirtual,
           int rebootRequired) {
    CInf inf(infFile.GetString());
    inf.m_bVirtual = isVirtual;
    inf.SetLog(component.GetLog());
    if (!inf.IsOpen())
        return 0;
    int reboot = 0;
    const int ok = section.IsEmpty() ? inf.InstallAll(&reboot)
                                     : inf.InstallSection(section.GetString(), &reboot, 0);
    if (!ok)
        return 0;
    return (rebootRequired || reboot) ? 2 : 1;
}

} // namespace

// Legacy and virtual installs differ only in the virtual flag set on the INF before installing.
int CBaseComponent::InstallLegacy(int, intptr_t, char16_t*, int, const char16_t*) {
    return RunInf(*this, m_sInfFile, m_sInfSection, 0, m_bRebootRequired);
}

int CBaseComponent::InstallVirtual(int, intptr_t, char16_t*, int, const char16_t*) {
    return RunInf(*this, m_sInfFile, m_sInfSection, 1, m_bRebootRequired);
}

// Collects the hardware ids to update and passes them to a single driver update; an empty
// supported list fails at once with its message. Update codes: 0 success (2 when a reboot is
// needed, else 1), 1 no devices, 2 or 3 install error, 4 failure on a device; any other code
// returns 0 with no message.
int CBaseComponent::InstallPnP(int, intptr_t, char16_t* message, int messageSize,
                               const char16_t* language) {
    const size_t size = messageSize > 0 ? static_cast<size_t>(messageSize) : 0;
    if (m_vSupportedDevices.empty()) {
        const char16_t* text = SelectLanguageText(MSG_NO_SUPPORTED_DEVICES, language);
        CopyMessage(message, size, text);
        LOG(4, u"%s\r\n", text);
        return 0;
    }
    CWin2000PnPDriver driver(m_sInfFile.GetString(), 1);
    int differentDriver = 0;
    for (const auto& id : m_vSupportedDevices) {
        PNP_DEVICE_ENTRY* entry = nullptr;
        // Supported ids with no present device are skipped and never given to the driver.
        if (!FindPnPDevice(id.GetString(), &entry))
            continue;
        // Without /no_overwrite, every present id is updated. With it, a device is updated only
        // when its current driver is an inbox one or its INF names the same service as ours. Any
        // other device is left alone, and differentDriver tells UpdateDevices that this happened.
        if (!m_bNoOverwrite) {
            driver.AddHardwareId(id.GetString());
            continue;
        }
        if (entry->device.HasDriverFlag(platform::kDnfInboxDriver)) {
            driver.AddHardwareId(id.GetString());
            continue;
        }
        // Each INF is opened in its own scope, so it is closed before the next one opens; service
        // names are cut at 256 characters.
        char16_t ours[257] = {}, theirs[257] = {};
        {
            CInf inf(m_sInfFile.GetString());
            inf.GetServiceName(nullptr, ours, 256);
        }
        {
            CInf inf(entry->device.DrvInfoDetail.infFileName);
            inf.GetServiceName(nullptr, theirs, 256);
        }
        if (CompareNoCase(ours, theirs) == 0) {
            driver.AddHardwareId(id.GetString());
        } else {
            differentDriver = 1;
        }
    }
    const int code = driver.UpdateDevices(m_bNoOverwrite, differentDriver);
    const char16_t* const* text = nullptr;
    switch (code) {
    case 0:
        return (m_bRebootRequired || driver.GetRebootFlags()) ? 2 : 1;
    case 1:
        text = MSG_NO_DEVICES_FOUND;
        break;
    case 2:
    case 3:
        text = MSG_INSTALL_ERROR;
        break;
    case 4:
        text = MSG_INSTALL_FAILED_ON_DEVICE;
        break;
    default:
        return 0;
    }
    CopyMessage(message, size, SelectLanguageText(text, language));
    return 0;
}

// Types outside 1 to 8 are refused, and the log line comes from names[type - 1]. Name,
// description, both versions and install state go to their getters with the size unchanged; the
// three support flags are written as four bytes.
int CBaseComponent::GetProperty(int type, void* buffer, unsigned int size,
                                const char16_t* language) {
    static const char16_t* const names[] = {
        u"GetProperty(ZLKPROP_NAME)\r\n",
        u"GetProperty(ZLKPROP_DESCRIPTION)\r\n",
        u"GetProperty(ZLKPROP_VERSIONCURRENT)\r\n",
        u"GetProperty(ZLKPROP_VERSIONNEW)\r\n",
        u"GetProperty(ZLKPROP_INSTALLSTATE)\r\n",
        u"GetProperty(ZLKPROP_SUPPORTSILENTINSTALL)\r\n",
        u"GetProperty(ZLKPROP_SUPPORTSILENTUPDATE)\r\n",
        u"GetProperty(ZLKPROP_SUPPORTDOWNGRADE)\r\n",
    };
    if (type < 1 || type > 8) {
        LOG(1, u"GetProperty(0x%02X) - unknown type\r\n", static_cast<unsigned int>(type));
        return 0;
    }
    LOG(1, names[type - 1]);
    auto* text = static_cast<char16_t*>(buffer);
    switch (type) {
    case ZLKPROP_NAME:
        return GetName(text, size, language);
    case ZLKPROP_DESCRIPTION:
        return GetDescription(text, size, language);
    case ZLKPROP_VERSIONCURRENT:
        return GetVersionCurrent(text, size);
    case ZLKPROP_VERSIONNEW:
        return GetVersionNew(text, size);
    case ZLKPROP_INSTALLSTATE:
        return GetInstallState(buffer, size, language);
    default:
        break;
    }
    // A flag needs four bytes; a caller that gives fewer gets nothing.
    if (!buffer || (size != 0 && size < 4))
        return 0;
    int32_t value = 0;
    if (type == ZLKPROP_SUPPORTSILENTINSTALL)
        value = SupportsSilentInstall();
    else if (type == ZLKPROP_SUPPORTSILENTUPDATE)
        value = SupportsSilentUpdate();
    else
        value = SupportsDowngrade();
    std::memcpy(buffer, &value, sizeof value);
    return 1;
}

int CBaseComponent::GetVersionCurrent(char16_t* buffer, unsigned int size) {
    if (!buffer)
        return 0;
    CFileVersion version(m_sTargetFile.GetString());
    const CStr text = version.GetVersionText();
    if (text.IsEmpty() || static_cast<unsigned int>(text.GetLength()) >= size)
        return 0;
    SafeStrCopy(buffer, size, text.GetString());
    return 1;
}

// The buffer holds a four-byte state followed by a message. The result is 1 whenever the buffer is
// accepted, even when the state says the component cannot install. An unsupported OS or too little
// disk space answers at once, before the hardware, service, version and model checks run.
int CBaseComponent::GetInstallState(void* buffer, unsigned int size, const char16_t* language) {
    if (!buffer || size < ZLK_INSTALLSTATE_MIN_SIZE)
        return 0;
    auto* bytes = static_cast<unsigned char*>(buffer);
    char16_t* message = reinterpret_cast<char16_t*>(bytes + 4);
    // The message field holds (size - 4) / 2 characters with its terminator.
    const size_t capacity = (size - 4) / 2;
    message[0] = 0;
    const int lang = GetLanguageIndex(language);
    auto put = [&](int32_t state) { std::memcpy(bytes, &state, sizeof state); };

    if (!IsOSSupported()) {
        LOG(3, u"    - Is operating system supported...No\r\n");
        put(ZLK_STATE_CANNOT_INSTALL);
        CopyMessage(message, capacity, MSG_OS_NOT_SUPPORTED[lang]);
        return 1;
    }
    LOG(3, u"    - Is operating system supported...Yes\r\n");
    if (!IsDiskSpaceAvailable(nullptr)) {
        LOG(3, u"    - Is necessary disk space available...No\r\n");
        put(ZLK_STATE_CANNOT_INSTALL);
        CopyMessage(message, capacity, MSG_NOT_ENOUGH_DISK_SPACE[lang]);
        return 1;
    }
    LOG(3, u"    - Is necessary disk space available...Yes\r\n");
    const int present = IsHardwarePresent();
    LOG(3,
        present ? u"    - Is hardware present...Yes\r\n" : u"    - Is hardware present...No\r\n");
    const int installed = IsComponentInstalled();
    LOG(3, installed ? u"    - Is component already installed...Yes\r\n"
                     : u"    - Is component already installed...No\r\n");
    const int marked = IsMarkedForRemoval();
    LOG(3, marked ? u"    - Is component marked for removal...Yes\r\n"
                  : u"    - Is component marked for removal...No\r\n");
    const int version = CompareInstalledVersion();
    LOG(3, version == 0   ? u"    - Installed component version status...Older\r\n"
           : version == 1 ? u"    - Installed component version status...Same\r\n"
                          : u"    - Installed component version status...Newer\r\n");
    // Room for a dependency message of 4096 characters and its terminator.
    std::u16string dependencyMessage(4097, u'\0'), modelMessage(4097, u'\0');
    const int dependencies = CheckDependencies(&dependencyMessage[0], 4096, language);
    LOG(3, u"    - Checking dependency list...");
    const int model = CheckSystemModel(&modelMessage[0], 4096, language);
    LOG(4, model ? u"Done.\r\n\r\n" : u"Failed!\r\n\r\n");

    // The checks are decided in this order: absent hardware, failed dependencies, removal mark,
    // not installed, then the version comparison. With hardware present and dependencies met, an
    // installed component whose version result is 0 is reported as older installed.
    int32_t state = ZLK_STATE_UNDECIDED;
    if (!present) {
        state = installed ? ZLK_STATE_HARDWARE_ABSENT : ZLK_STATE_NOT_APPLICABLE;
    } else if (!dependencies) {
        if (dependencyMessage[0])
            CopyMessage(message, capacity, dependencyMessage.c_str());
        state = ZLK_STATE_CANNOT_INSTALL;
        // The removal message replaces any dependency message just copied.
        if (marked)
            CopyMessage(message, capacity, MSG_MARKED_FOR_REMOVAL[lang]);
    } else if (marked) {
        state = ZLK_STATE_CANNOT_INSTALL;
        CopyMessage(message, capacity, MSG_MARKED_FOR_REMOVAL[lang]);
    } else if (!installed) {
        state = ZLK_STATE_NOT_INSTALLED;
    } else {
        state = version == 0   ? ZLK_STATE_OLDER_INSTALLED
                : version == 1 ? ZLK_STATE_SAME_VERSION
                               : ZLK_STATE_NEWER_INSTALLED;
    }
    // A failed model check overrides every state chosen above, even cannot-install. Its message
    // replaces any earlier one when it has text.
    if (!model) {
        state = ZLK_STATE_NOT_APPLICABLE;
        if (modelMessage[0])
            CopyMessage(message, capacity, modelMessage.c_str());
    }
    put(state);
    return 1;
}

// Silent update follows the same setting as silent install, and downgrade is always reported as
// supported.
int CBaseComponent::SupportsSilentInstall() {
    return m_bSilentSupported;
}

int CBaseComponent::SupportsSilentUpdate() {
    return m_bSilentSupported;
}

int CBaseComponent::SupportsDowngrade() {
    return 1;
}

// Product types 9 and 25 share one pair of results and 13 and 14 share another. Any other type,
// including 0 when no product info was read, falls to the default pair; the second-release flag
// picks within each pair.
uint16_t CBaseComponent::GetWindowsEditionFromSystemValue(uint32_t productType, int serverR2) {
    switch (productType) {
    case 8:
        return serverR2 ? 0x0404 : 0x0405;
    case 9:
    case 25:
        return serverR2 ? 0x0204 : 0x0205;
    case 12:
        return serverR2 ? 0x0408 : 0x040A;
    case 13:
    case 14:
        return serverR2 ? 0x0108 : 0x0102;
    default:
        return serverR2 ? 0xFF04 : 0xFF05;
    }
}

// Uses the runtime version numbers when available, keeping the low 28 bits of the build. Otherwise
// it falls back to the packed version, whose low byte is the major and next byte the minor: a low
// word of 0x0106 gives 6.1, with the build left at 0.
void CBaseComponent::GetRuntimeOSVersion() {
    uint32_t major = 0, minor = 0, build = 0;
    if (platform::rtlGetNtVersionNumbers(major, minor, build)) {
        m_nOSMajor = static_cast<int>(major);
        m_nOSMinor = static_cast<int>(minor);
        m_nOSBuild = static_cast<int>(build & 0x0FFFFFFFu);
    } else {
        const uint32_t v = platform::getVersion();
        m_nOSMajor = static_cast<int>(v & 0xFF);
        m_nOSMinor = static_cast<int>((v >> 8) & 0xFF);
        m_nOSBuild = 0;
    }
}

// With no entries, any OS is accepted. Otherwise returns 1 at the first entry that matches on
// architecture, major, minor, service pack, edition and build range. Returns 0 when none matches
// or when the system kernel cannot be loaded.
int CBaseComponent::IsOSSupported() {
    if (m_vSupportedOS.empty()) {
        LOG(1, u"IsOSSupported: No supported_operating_system entries in package definition\r\n");
        return 1;
    }
    LOG(1, u"IsOSSupported: Calling GetVersionEx\r\n");
    platform::OsVersionInfo os;
    platform::getVersionEx(os);
    // The first run of digits of the service-pack text; none counts as 0.
    int servicePack = 0;
    {
        const std::u16string& t = os.servicePackText;
        size_t i = 0;
        while (i < t.size() && !(t[i] >= u'0' && t[i] <= u'9'))
            ++i;
        while (i < t.size() && t[i] >= u'0' && t[i] <= u'9' && servicePack < 100000)
            servicePack = servicePack * 10 + (t[i++] - u'0');
    }
    LOG(1, u"IsOSSupported: GetVersionEx returned %d.%d Service Pack %d build %u\r\n",
        static_cast<int>(os.major), static_cast<int>(os.minor), servicePack, os.build);
    if (!platform::systemKernelLoadable()) {
        LOG(1, u"IsOSSupported: LoadLibrary Call for kernel32.dll - fails\r\n");
        return 0;
    }
    // Processor architecture 0 gives "nt" and 9 gives "nt_x86-64"; any other architecture, or any
    // non-NT platform, leaves the text empty.
    std::u16string platformText;
    if (os.platformId == platform::kPlatformWin32Nt) {
        const uint32_t arch = platform::processorArchitecture();
        if (arch == 0) {
            platformText = u"nt";
            LOG(1, u"IsOSSupported: sysinfo.wProcessorArchitecture: (nt) "
                   u"PROCESSOR_ARCHITECTURE_INTEL\r\n");
        } else if (arch == 9) {
            platformText = u"nt_x86-64";
            LOG(1, u"IsOSSupported: sysinfo.wProcessorArchitecture: (nt_x86-64) "
                   u"PROCESSOR_ARCHITECTURE_AMD64\r\n");
        } else {
            LOG(1, u"IsOSSupported: sysinfo.wProcessorArchitecture: (NULL) %d\r\n",
                static_cast<int>(arch));
        }
    } else {
        LOG(1, u"IsOSSupported: sysinfo.wProcessorArchitecture (NULL), osvi.dwPlatformId is not "
               u"VER_PLATFORM_WIN32_NT\r\n");
    }
    uint32_t productType = 0;
    // Product info is requested only when the major version is above 5; otherwise, or when the
    // call fails, product type 0 is used.
    if (os.major > 5 && platform::getProductInfo(
                            os.major, os.minor, static_cast<uint32_t>(servicePack), 0, productType))
        LOG(1, u"IsOSSupported: GetProductInfo returned dwEdition (0x%X)\r\n", productType);
    else
        productType = 0;
    const uint16_t edition = GetWindowsEditionFromSystemValue(
        productType, platform::systemMetric(platform::kSmServerR2));
    LOG(1, u"IsOSSupported: GetWindowsEditionFromSystemValue returned Current.nEdition (0x%X)\r\n",
        static_cast<unsigned int>(edition));
    // Entries are compared with these runtime numbers for major, minor and build, but the service
    // pack comes from the version query above.
    GetRuntimeOSVersion();
    LOG(1, u"IsOSSupported: Runtime library returned %d.%d build %u\r\n", m_nOSMajor, m_nOSMinor,
        static_cast<uint32_t>(m_nOSBuild));
    LOG(1, u"IsOSSupported: Current OS major %d minor %d SP %d edition 0x%X build %u\r\n",
        m_nOSMajor, m_nOSMinor, servicePack, static_cast<unsigned int>(edition),
        static_cast<uint32_t>(m_nOSBuild));
    for (size_t i = 0; i < m_vSupportedOS.size(); ++i) {
        const SUPPORTED_OS_ENTRY& e = m_vSupportedOS[i];
        const int index = static_cast<int>(i);
        if (CompareNoCase(e.szPlatform, platformText.c_str()) != 0) {
            LOG(1, u"IsOSSupported: Supported OS entry %d wrong architecture\r\n", index);
            continue;
        }
        LOG(1,
            u"IsOSSupported: Supported OS entry %d major %d minor %d SP %d edition 0x%X build %u "
            u"to %u\r\n",
            index, e.nMajor, e.nMinor, e.nServicePack, static_cast<unsigned int>(e.nEdition),
            e.nMinimumBuild, e.nMaximumBuild);
        // A value of -1 in major, minor or service pack matches anything. A wrong major skips the
        // entry at once; the remaining tests all run, so each mismatch is logged.
        if (e.nMajor != -1 && e.nMajor != m_nOSMajor) {
            LOG(1, u"IsOSSupported: Major version does not match\r\n");
            continue;
        }
        bool match = true;
        if (e.nMinor != -1 && e.nMinor != m_nOSMinor) {
            LOG(1, u"IsOSSupported: Minor version does not match\r\n");
            match = false;
        }
        // The entry's service pack is a minimum: an entry asking for 2 matches installed service
        // packs 2 and above.
        if (e.nServicePack != -1 && e.nServicePack > servicePack) {
            LOG(1, u"IsOSSupported: Service Pack newer than installed Service Pack\r\n");
            match = false;
        }
        // The entry's edition is a mask that must contain every bit of the current edition. A mask
        // of 0xFFFF admits any edition, while a mask missing one of the current bits rejects the
        // entry.
        if (static_cast<uint16_t>(e.nEdition & edition) != edition) {
            LOG(1, u"IsOSSupported: Edition does not match\r\n");
            match = false;
        }
        const uint32_t build = static_cast<uint32_t>(m_nOSBuild);
        // The build range is inclusive at both ends.
        if (build < e.nMinimumBuild || build > e.nMaximumBuild) {
            LOG(1, u"IsOSSupported: Build number out of range\r\n");
            match = false;
        }
        if (match) {
            LOG(1, u"IsOSSupported: Match found\r\n");
            return 1;
        }
    }
    return 0;
}

// A null path is passed on to GetFreeDiskSpace unchanged. Bytes become kilobytes by dropping the
// low ten bits, so 1,048,575 bytes count as 1023 KB.
int CBaseComponent::IsDiskSpaceAvailable(const char16_t* path) {
    if (m_nRequiredDiskSpaceKB == 0)
        return 1;
    // Free space that cannot be read reads as 0, which is never enough.
    const uint64_t freeKB = GetFreeDiskSpace(path) >> 10;
    return freeKB >= static_cast<uint64_t>(m_nRequiredDiskSpaceKB) ? 1 : 0;
}

// With no supported ids, hardware counts as present; otherwise one present device with any
// supported id is enough.
int CBaseComponent::IsHardwarePresent() {
    if (m_vSupportedDevices.empty())
        return 1;
    for (const auto& id : m_vSupportedDevices)
        if (FindPnPDevice(id.GetString(), nullptr))
            return 1;
    return 0;
}

// Without an INF, or when neither the set service name nor the INF yields a name, installed means
// the target file exists. With a service, it must exist, be enabled and not be marked for
// deletion, and the INF must give a class and class GUID. The install type must also be PnP before
// the devices are checked, so a service-based legacy install reads as not installed.
int CBaseComponent::IsComponentInstalled() {
    CInf inf(m_sInfFile.GetString());
    if (!inf.IsOpen())
        return FileExists(m_sTargetFile.GetString());
    char16_t name[261] = {};
    if (!m_sServiceName.IsEmpty())
        SafeStrCopy(name, 261, m_sServiceName.GetString());
    else
        inf.GetServiceName(nullptr, name, 260);
    if (!name[0])
        return FileExists(m_sTargetFile.GetString());
    CServiceInfo service(name);
    if (!service.Exists() || service.IsDisabled() || service.IsMarkedForDeletion())
        return 0;
    if (!inf.GetClass() || !inf.GetClassGuid() || m_nInstallType != ZLK_INSTALL_PNP)
        return 0;
    return AreAllDevicesUsingService(name);
}

// Reads the service's Enum count, and a missing count gives 0. A single entry whose id contains
// "LEGACY_" counts as not used by devices. Otherwise the count must reach the number of supported
// ids with a present device: two found ids against a count of 1 give 0.
int CBaseComponent::AreAllDevicesUsingService(const char16_t* service) {
    if (m_vSupportedDevices.empty())
        return 1;
    const std::u16string key = u"SYSTEM\\CurrentControlSet\\Services\\" +
                               std::u16string(service ? service : u"") + u"\\Enum";
    CRegistryKey reg(key.c_str());
    uint32_t count = 0;
    if (!reg.ReadDword(u"Count", count))
        return 0;
    if (count == 1) {
        CStr first;
        if (reg.ReadString(u"0", first) &&
            first.GetStdString().find(u"LEGACY_") != std::u16string::npos)
            return 0;
    }
    uint32_t found = 0;
    for (const auto& id : m_vSupportedDevices)
        if (FindPnPDevice(id.GetString(), nullptr))
            ++found;
    return count >= found ? 1 : 0;
}

// Uses only the service name the INF gives, not a name set on the component.
int CBaseComponent::IsMarkedForRemoval() {
    CInf inf(m_sInfFile.GetString());
    if (!inf.IsOpen())
        return 0;
    char16_t name[261] = {};
    inf.GetServiceName(nullptr, name, 260);
    if (!name[0])
        return 0;
    CServiceInfo service(name);
    return service.IsMarkedForDeletion();
}

// Returns 1 when the installed file version equals the new version, 2 when the installed one is
// newer, and 0 when it is older or either version cannot be read.
int CBaseComponent::CompareInstalledVersion() {
    CFileVersion installed(m_sTargetFile.GetString());
    if (!installed.HasData())
        return 0;
    char16_t text[256] = {};
    if (!GetVersionNew(text, 255))
        return 0;
    uint32_t parts[4] = {0, 0, 0, 0};
    int count = 0;
    const char16_t* p = text;
    // Parses up to four dot-separated parts, each cut to 16 bits. Missing parts are 0, and a part
    // without leading digits also counts as 0. "1.2.3" becomes 0x00010002 and 0x00030000, compared
    // against the file's high and low version words.
    while (count < 4) {
        if (!*p)
            break;
        uint32_t value = 0;
        bool digits = false;
        while (*p >= u'0' && *p <= u'9') {
            value = value * 10 + static_cast<uint32_t>(*p - u'0');
            ++p;
            digits = true;
        }
        parts[count++] = digits ? (value & 0xFFFF) : 0;
        while (*p && *p != u'.')
            ++p;
        if (*p == u'.')
            ++p;
        else
            break;
    }
    if (count == 0)
        return 0;
    const uint32_t high = parts[0] << 16 | parts[1], low = parts[2] << 16 | parts[3];
    const uint32_t ih = installed.GetFileVersionMS(), il = installed.GetFileVersionLS();
    if (ih == high && il == low)
        return 1;
    if (ih > high || (ih == high && il > low))
        return 2;
    return 0;
}

// This class reports dependencies as always met and writes no message.
int CBaseComponent::CheckDependencies(char16_t*, int, const char16_t*) {
    return 1;
}

// Marks the model as tested and records the outcome in m_bModelSupported. A result of 5 from
// LoadDependencyXml counts as supported, as does a model found in the loaded XML; otherwise a
// fixed English message is copied.
int CBaseComponent::CheckSystemModel(char16_t* message, int size, const char16_t*) {
    m_bModelTested = 1;
    CZlkXMLReader reader;
    if (LoadDependencyXml(reader) == 5 || IsModelInDependencyXml(reader)) {
        m_bModelSupported = 1;
        return 1;
    }
    CopyMessage(message, size > 0 ? static_cast<size_t>(size) : 0, u"System model not supported.");
    m_bModelSupported = 0;
    return 0;
}

void CBaseComponent::SetSilentSupport(int supported) {
    m_bSilentSupported = supported;
}

void CBaseComponent::SetRequiredDiskSpace(uint32_t kilobytes) {
    m_nRequiredDiskSpaceKB = kilobytes;
}

void CBaseComponent::SetRebootRequired(int required) {
    m_bRebootRequired = required;
}

void CBaseComponent::SetTargetFile(const char16_t* path) {
    m_sTargetFile = path ? path : u"";
}

void CBaseComponent::SetInfFile(const char16_t* path, int installType) {
    m_sInfFile = path ? path : u"";
    m_nInstallType = installType;
}

void CBaseComponent::AddSupportedDevice(const char16_t* hardwareId) {
    m_vSupportedDevices.emplace_back(hardwareId ? hardwareId : u"");
}

void CBaseComponent::AddSupportedOS(const SUPPORTED_OS_ENTRY& entry) {
    m_vSupportedOS.push_back(entry);
}

const char16_t* CBaseComponent::GetInfFile() {
    return m_sInfFile.GetString();
}

// Returns 1 only on the NT platform with processor architecture 9, which the log names x64. A
// failed version query, a non-NT platform or any other architecture gives 0.
int CBaseComponent::Is64BitOS() {
    platform::OsVersionInfo os;
    if (!platform::getVersionEx(os) || os.platformId != platform::kPlatformWin32Nt)
        return 0;
    const uint32_t arch = platform::processorArchitecture();
    if (arch == 0) {
        LOG(1, u"    - Operating system is not 64-bit but 32-bit.\r\n");
        return 0;
    }
    if (arch == 9) {
        LOG(1, u"    - Operating system is 64-bit x64 based.\r\n");
        return 1;
    }
    return 0;
}

// Rebuilds the list from scratch: each present device gives one entry per hardware id it reports,
// and each entry holds a copy of the device. Every id after the first is uppercased; the first is
// kept as reported.
int CBaseComponent::BuildPnPDeviceList() {
    m_vPnPDevices.clear();
    CWin2000DeviceList list;
    list.EnumeratePresentDevices();
    for (int i = 0; i < list.GetCount(); ++i) {
        // 2048 bytes: 1024 characters.
        char16_t ids[1024] = {};
        uint32_t size = sizeof ids;
        if (!list.GetHardwareIds(i, ids, &size))
            continue;
        // The walk stays within the bytes returned, also when the device's
        // multi-string lacks its final terminator.
        size_t limit = size / sizeof(char16_t);
        if (limit > 1024)
            limit = 1024;
        size_t pos = 0;
        bool first = true;
        // An empty string ends the multi-string, and pos moves past each id's terminator.
        while (pos < limit && ids[pos]) {
            size_t end = pos;
            while (end < limit && ids[end])
                ++end;
            std::u16string id(ids + pos, end - pos);
            if (!first)
                id = Upper(id.c_str());
            first = false;
            pos = end + 1;
            // Ids containing these markers are not listed, so a device reporting "X&REV_01" and
            // "X" is found only through "X".
            if (id.find(u"&REV") != std::u16string::npos || id.find(u"&CC") != std::u16string::npos)
                continue;
            PNP_DEVICE_ENTRY entry;
            entry.device = *list.GetItem(i);
            entry.sHardwareId = id.c_str();
            m_vPnPDevices.push_back(entry);
        }
    }
    return 1;
}

// Builds the device list on first use, and builds it again on each call while no devices were
// found. Returns 1 at the first entry whose id compares equal, setting *entry only when entry is
// not null; a null id returns 0.
int CBaseComponent::FindPnPDevice(const char16_t* hardwareId, PNP_DEVICE_ENTRY** entry) {
    if (!hardwareId)
        return 0;
    if (m_vPnPDevices.empty())
        BuildPnPDeviceList();
    for (auto& e : m_vPnPDevices)
        if (e.sHardwareId.Compare(hardwareId) == 0) {
            if (entry)
                *entry = &e;
            return 1;
        }
    return 0;
}

// The macro is this file's own: a unity batch compiles the next file after it.
#undef LOG
