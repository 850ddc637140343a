#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "os_common/exception_handling/exitStatus.h"
#include "os_common/exception_handling/printInterface.h"
#include "os_common/exception_handling/runtimeExceptionBase.h"
#include "os_common/flash/flashTask.h"
#include "os_common/generic/version.h"
#include "os_common/hal/deviceBase.h"
#include "os_common/hal/flashDeviceBase.h"
#include "os_common/installer/NorvuStatus.h"
#include "os_common/installer/flashableFinder.h"
#include "os_common/installer/roads/nvmeBootInventory.h"
#include "os_common/installer/roads/tessaroInventory.h"
#include "os_common/operating_system/kernelInfo.h"
#include "os_common/operating_system/systemRecord.h"
#include "os_common/timing/commonTime.h"
#include "os_common/ui/optionParser.h"
#include "os_common/xml/file/componentXmlHandler.h"
#include "os_common/xml/file/taskXmlHandler.h"

class ComponentLogger;

namespace Corvane {

// The flash engine's orchestrator: options, the task and component files,
// the devices found on the three roads and the choice of those to flash.
//
// Every step turns a failure of a lower layer into DependencyOrToolException
// with a detail naming the step; installer exceptions raised inside a step
// pass through unchanged. Each installer exception carries the run's
// internal exit status.
class Installer {
public:
    // NoFlashAttempted unless a subclass sets another.
    class InstallerExitException : public RuntimeExceptionBase {
    public:
        explicit InstallerExitException(const std::string& message);
        InstallerExitException(const std::string& message, const char* file, int line);
        InstallerExitException(const char* file, int line);
        InstallerExitException(const InstallerExitException& other);
        ~InstallerExitException() override;

    protected:
        InstallerExitException(const std::string& message, const char* file, int line,
                               std::int32_t status);
        InstallerExitException(const std::exception& wrapped, std::int32_t status);
    };

#define CP_DECLARE_INSTALLER_EXCEPTION(Name, Status, Message)                                      \
    class Name : public InstallerExitException {                                                   \
    public:                                                                                        \
        Name(const char* file, int line) : InstallerExitException(Message, file, line, Status) {}  \
        Name(const Name& other) : InstallerExitException(other) {}                                 \
        ~Name() override = default;                                                                \
    }

    CP_DECLARE_INSTALLER_EXCEPTION(SuccessWithoutReboot, ExitStatus::Completed,
                                   "NDU flashing completed successfully");
    CP_DECLARE_INSTALLER_EXCEPTION(SuccessWithReboot, ExitStatus::DeferredSuccess,
                                   "Deferred flashing completed successfully");
    CP_DECLARE_INSTALLER_EXCEPTION(FlashNotRequiredException, ExitStatus::FlashNotRequired, "");
    CP_DECLARE_INSTALLER_EXCEPTION(NoFlashAttemptMadeException, ExitStatus::NoFlashAttempted, "");
    CP_DECLARE_INSTALLER_EXCEPTION(EarlyReturnSuccess, ExitStatus::NotStarted, "");
#undef CP_DECLARE_INSTALLER_EXCEPTION

    // Status 106: a step failed. Also wraps a lower layer's exception, whose
    // text becomes the message.
    class DependencyOrToolException : public InstallerExitException {
    public:
        DependencyOrToolException(const char* file, int line);
        explicit DependencyOrToolException(const std::exception& wrapped);
        DependencyOrToolException(const DependencyOrToolException& other);
        ~DependencyOrToolException() override;
    };

    // Flash-time filters over the engine's devices.
    class DeviceFilter : public FilterInterface {
    public:
        using FilterInterface::isFiltered;
        bool isFiltered(hal::DeviceBase* device) override = 0;
        // Never covers a subtree.
        bool isFiltered(hal::DeviceBase* device, bool& recursive) override;
    };

    // Refuses what the vendor rule does not count as the maker's own.
    class DeviceVendorFilter : public DeviceFilter {
    public:
        using DeviceFilter::isFiltered;
        std::string toString() const override;
        bool isFiltered(hal::DeviceBase* device) override;
    };

    // Compares the device's firmware with the image the component brings for
    // it; other vendors' drives are never refused here.
    class DeviceFirmwareFilter : public DeviceFilter {
    public:
        // The handler is not owned.
        DeviceFirmwareFilter(ComponentXmlHandler* component, const std::string& imageFolder);
        using DeviceFilter::isFiltered;
        bool isFiltered(hal::DeviceBase* device) override;
        // True refuses the device.
        virtual bool compare(const VersionBase& deviceVersion,
                             const VersionBase& imageVersion) const = 0;

    protected:
        ComponentXmlHandler* component;
        std::string imageFolder;
    };

    // Refuses a device that runs newer firmware than the image.
    class DowngradeFilter : public DeviceFirmwareFilter {
    public:
        using DeviceFirmwareFilter::DeviceFirmwareFilter;
        std::string toString() const override;
        bool compare(const VersionBase& deviceVersion,
                     const VersionBase& imageVersion) const override;
    };

    // Refuses a device that already runs the image's firmware.
    class RewriteFilter : public DeviceFirmwareFilter {
    public:
        using DeviceFirmwareFilter::DeviceFirmwareFilter;
        std::string toString() const override;
        bool compare(const VersionBase& deviceVersion,
                     const VersionBase& imageVersion) const override;
    };

    // The interface version of the storage library the engine is built for.
    static constexpr std::int32_t storageLibraryVersion[4] = {6, 30, 8, 0};
    // The task file's name, in any letter case.
    static const char* const taskXmlName;

    explicit Installer(ComponentLogger* logger);
    Installer(const Installer&) = delete;
    Installer& operator=(const Installer&) = delete;
    virtual ~Installer();

    // Fills the component's status map with the default rows.
    static void setUpStatusMap(StatusInterface& map);

    // Options.
    void registerOptions();
    void parseOptions(std::int32_t argumentCount, const char* const* arguments);
    void checkOptions();
    std::string getVersionText();
    bool isDiscoveryArgumentRequired() const;

    // The task and the component files, found in the working folder.
    std::string findTaskXml();
    void readTaskXml();
    std::string findComponentXml();
    void readComponentXml();
    std::string getComponentName() const;

    std::string getWorkingFolder() const;
    std::string getComponentVersion() const;

    OptionParser& getOptionParser() {
        return optionParser;
    }
    ComponentXmlHandler& getComponentXmlHandler() {
        return componentXmlHandler;
    }
    TaskXmlHandler& getTaskXmlHandler() {
        return taskXmlHandler;
    }
    ComponentLogger* getLogger() const {
        return logger;
    }

    // Initialisation at load: options, version, task and component files, OS
    // report, discovery on the three roads, the choice of devices to flash
    // and, for discovery only, the discovery file. Ends normally or raises an
    // installer exception.
    void initialize(std::int32_t argumentCount, const char* const* arguments);
    void reportVersion();
    void reportOsInformation();
    void discoverDevices();
    // Fills the supported and flashable sets and the roads' candidate lists,
    // chooses the flash modes and logs the candidate summary.
    void identifyFlashCandidates();
    void applySupportFilters();
    void chooseRuvadEzoes();
    // Whether any road has a supported device.
    bool anySupported();
    // An empty path writes into the log folder, named after the component.
    void writeDiscoveryXml(const std::string& path);
    // The flash run; it always ends by raising an installer exception.
    [[noreturn]] void flash();

    // The flash-time filters: narrows the set, logs and counts the refusals
    // and ends the run by raising an installer exception when nothing is
    // left (or nothing was given).
    void filterDevices(hal::DeviceSet& devices);
    // Sorts a road's drives into its to-flash, up-to-date and newer lists and
    // sets the road's group status when nothing is to be flashed.
    void checkNvmeBootVersions(const NvmeBootInventory::DriveVector& drives);
    void checkTessaroVersions(const TessaroInventory::DriveVector& drives);
    // The refusal report of a device set: "" for an empty set. The road
    // drives join the list for the support reasons.
    static std::string formatDeviceList(const hal::DeviceSet& devices, const std::string& header,
                                        const std::string& reason);

    // How the candidates' firmware stands against the component's. A
    // candidate's own state is one of the last three; the component's is the
    // first of them that any candidate holds, in this order.
    enum InstallState : std::int32_t {
        NoCandidate = 0,
        UpdateApplies = 1,
        SameVersion = 2,
        NewerInstalled = 3,
    };
    InstallState getInstallState();
    hal::DeviceBase* getOldestDevice();
    const TessaroDriveRecord* getOldestTessaroDrive();
    const MavrelDrive* getOldestNvmeBootDrive();
    // The vendor rule: a device counts as the maker's own when it has a
    // hardware interface and is not a SAS drive of another vendor.
    static bool isMakersDevice(hal::DeviceBase* device);
    // A drive of the maker's own, whose version is a drive revision.
    static bool readsAsDriveRevision(hal::DeviceBase* device);
    // What compare makes of a device's version and its image's, each read as
    // the firmware rules read it: a maker's drive as a drive revision (by its
    // last four characters), any other device by its whole dotted text. The
    // install state reads them so too, so that it says what Install does;
    // another vendor's drive, which the rules never compare (only /force
    // flashes it), reads there as any other device.
    template <class Compare>
    static auto compareWithImage(hal::DeviceBase* device, const std::string& deviceText,
                                 const std::string& imageText, Compare compare) {
        if (readsAsDriveRevision(device)) {
            return compare(driveRevision(deviceText), driveRevision(imageText));
        }
        return compare(SimpleVersion(deviceText), SimpleVersion(imageText));
    }

    // Log files. The engineering log is named after the component and the
    // installer's start time; raises DependencyOrToolException when no path
    // can be formed.
    std::string getEngineeringLogPath();
    std::string getFrameworkLogPath();
    // The engineering log stays after every run.
    bool retainLog();

    // The text of the user option that the discovery file offers.
    static const char* const deferredUserOption;
    // The discovery file's format version.
    static const char* const discoveryXmlVersion;

    // ---- the flash run: the three roads, the selection and the results ----
    // The NVMe boot and Tessaro roads flash drive by drive on this thread and
    // set their group's status and message; a failed drive ends the run.
    void flashNvmeBootDrives(const NvmeBootInventory::DriveVector& drives);
    void flashTessaroDrives(const TessaroInventory::DriveVector& drives);
    // Filters, groups, runs one flash task per group and ends the run with
    // the outcome of all three roads.
    [[noreturn]] void flashDevices(hal::DeviceSet devices);
    // Group kind (0 controllers, adapters and SEPs; 1 drives), then group
    // key, then the group's devices in set order.
    using DeviceGroups = std::map<std::int32_t, std::map<std::string, FlashTask::DeviceList>>;
    static constexpr std::int32_t hostGroup = 0;
    static constexpr std::int32_t diskGroup = 1;
    static DeviceGroups groupDevices(const hal::DeviceSet& devices);
    using TaskList = std::vector<FlashTask*>;
    // Runs the tasks one after another under supervision, with the flash
    // tasks' interrupt handler in place; false when a worker timed out or
    // died.
    bool runTasks(const TaskList& tasks);
    Decoder buildDecoder();
    // Deletes the tasks no thread runs; one the pool cancelled may still be
    // in use by a thread it let go, and is kept until no such thread runs
    // (a later release or releaseLetGoTasks frees it).
    static void releaseTasks(TaskList& tasks);
    // Waits up to the bound for the threads the pool let go and frees the
    // tasks kept for them once none of them runs. True when no task is kept.
    static bool releaseLetGoTasks(std::chrono::milliseconds bound);

    // The selection file, read afresh by each call: the drives or devices of
    // one road that it names.
    NvmeBootInventory::DriveVector narrowNvmeBootDrives(const std::string& path);
    TessaroInventory::DriveVector narrowTessaroDrives(const std::string& path);
    hal::DeviceSet narrowDevices(const std::string& path);

    // The highest status of a group (a later one wins only when strictly
    // greater) and its message; each appends the group's report.
    std::int32_t collectTaskResults(const TaskList& tasks, std::string& message);
    std::int32_t collectTessaroResults(const TessaroInventory::DriveVector& drives,
                                       std::string& message);
    std::int32_t collectNvmeBootResults(const NvmeBootInventory::DriveVector& drives,
                                        std::string& message);
    // The component's image as the Tessaro and NVMe boot roads name it.
    std::string roadImagePath() const;

    std::int32_t getTessaroStatus() const {
        return tessaroStatus;
    }
    const std::string& getTessaroMessage() const {
        return tessaroMessage;
    }
    std::int32_t getNvmeBootStatus() const {
        return nvmeBootStatus;
    }
    const std::string& getNvmeBootMessage() const {
        return nvmeBootMessage;
    }
    const std::string& getDeviceModelReport() const {
        return deviceModelReport;
    }

    // How the task pool's supervisor sleeps and reads the time; tests run
    // supervision without waiting. Empty functions put the real ones back.
    using PoolSleep = std::function<void(std::uint32_t)>;
    using PoolClock = std::function<double()>;
    void setPoolTiming(PoolSleep sleep, PoolClock clock);
    // Builds the flash task of one group; tests put in their own.
    using TaskMaker = std::function<FlashTask*(std::int32_t kind, const FlashTask::DeviceList&)>;
    void setTaskMaker(TaskMaker maker);
    // ---- end of the flash run ----

    // The engine's sets, for tests that put devices in without discovery.
    hal::DeviceSet& supportedDeviceSet() {
        return supportedDevices;
    }
    hal::DeviceSet& flashableDeviceSet() {
        return flashableDevices;
    }
    hal::FlashDeviceBase& getRootDevice() {
        return system.root;
    }

protected:
    // Logs only when there is a logger.
    void log(std::int32_t flags, const char* format, ...) CP_PRINTF_FORMAT(3, 4);

    CommonTime startTime;
    OptionParser optionParser;
    ComponentXmlHandler componentXmlHandler;
    TaskXmlHandler taskXmlHandler;
    hal::DeviceSet supportedDevices;
    hal::DeviceSet flashableDevices;
    // Engine devices left to the Tessaro road by the last choice of
    // candidates: they count as not flashed here.
    std::int32_t tessaroDuplicateCount = 0;
    ComponentLogger* logger;
    // The OS information and the root device of the engine's tree.
    SystemRecord system;
    std::int32_t tessaroStatus;
    std::string tessaroMessage;
    std::string deviceModelReport;
    std::string tessaroReport;
    std::int32_t nvmeBootStatus;
    std::string nvmeBootMessage;
    std::string nvmeBootReport;
    // The firmware image's size and CRC as discovery saw it (empty when it
    // could not be read), for the roads that read the file themselves; an
    // installer that never discovered takes it at the flash.
    std::string discoveredImage;
    bool imageDiscovered = false;
    // The same for every image file the flash tasks may pick.
    std::map<std::string, std::string> discoveredImages;
    bool imagesDiscovered = false;
    std::string imageFingerprint(const std::string& path) const;
    // The flash run's seams (see setPoolTiming and setTaskMaker).
    PoolSleep poolSleep;
    PoolClock poolClock;
    TaskMaker taskMaker;
};

} // namespace Corvane
