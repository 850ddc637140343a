/*
 * Runs the installer's start-up sequence and writes the discovery report. initialize calls each
 * step in a fixed order (options, version report, task and component XML, OS information, device
 * discovery, candidate selection), then fingerprints the image files the coming flash will read.
 * When the d option is set, it writes a discovery XML and ends the run with
 * NoFlashAttemptMadeException. Each step rethrows InstallerExitException unchanged and wraps any
 * other std::exception in a DependencyOrToolException with a message naming the step. The file
 * also builds the log file paths.
 */
#include "os_common/installer/installer.h"

#include "os_common/file/fileHandler.h"
#include "os_common/file/fileUtils.h"
#include "os_common/hal/logStream.h"
#include "os_common/hal/storageApiExtension.h"
#include "os_common/installer/roadDiscovery.h"
#include "os_common/installer/validatedImage.h"
#include "os_common/logging/componentLogger.h"
#include "os_common/logging/logLocations.h"
#include "os_common/xml/file/discoveryXmlHandler.h"

namespace Corvane {

// Written into the discovery XML as a user option with the value "false".
const char* const Installer::deferredUserOption = "Use deferred update on selected devices";
const char* const Installer::discoveryXmlVersion = "2.0.2.0";

void Installer::initialize(std::int32_t argumentCount, const char* const* arguments) {
    try {
        // Options are registered before parsing. The component XML is read before discoverDevices,
        // which logs its name and version, and discovery precedes identifyFlashCandidates, which
        // filters the tree it builds.
        registerOptions();
        parseOptions(argumentCount, arguments);
        reportVersion();
        readTaskXml();
        readComponentXml();
        reportOsInformation();
        discoverDevices();
        identifyFlashCandidates();
        // What the roads that read the image file themselves must still find
        // there when they flash.
        if (!TessaroInventory::instance()->candidates.empty() ||
            !NvmeBootInventory::instance()->candidates.empty()) {
            discoveredImage = ValidatedImage::fingerprint(roadImagePath());
            imageDiscovered = true;
        }
        if (!flashableDevices.empty()) {
            // Engine devices take their images from the working folder, so every image there is
            // fingerprinted.
            discoveredImages = ValidatedImage::folderFingerprints(".");
            imagesDiscovered = true;
        }
        // A discovery run stops here: the XML is written and no flash is attempted.
        if (optionParser.isSet('d')) {
            writeDiscoveryXml(optionParser.getValue('d'));
            throw NoFlashAttemptMadeException(__FILE__, __LINE__) << "Device discovery complete";
        }
    } catch (const InstallerExitException&) {
        throw;
    } catch (const std::exception& error) {
        throw DependencyOrToolException(error) << "exception while initializing installer";
    }
}

void Installer::reportVersion() {
    try {
        const std::string text = getVersionText();
        log(ComponentLogger::ToFunction | ComponentLogger::ToFile, "%s\n", text.c_str());
    } catch (const InstallerExitException&) {
        throw;
    } catch (const LogStreamBase::LogStreamException& error) {
        throw DependencyOrToolException(error)
            << "exception while opening/writing to component log file";
    } catch (const std::exception& error) {
        throw DependencyOrToolException(error) << "exception while generating component log file";
    }
}

void Installer::reportOsInformation() {
    try {
        system.refreshKernelInfo();
        log(ComponentLogger::ToFile, "OS Information:\n%s\n", system.kernelInfo.toString().c_str());
    } catch (const InstallerExitException&) {
        throw;
    } catch (const std::exception& error) {
        throw DependencyOrToolException(error) << "exception while reporting OS information";
    }
}

void Installer::discoverDevices() {
    try {
        log(ComponentLogger::ToFile | ComponentLogger::ToFirst, "%s (%s), searching...\n",
            componentXmlHandler.getName("en").c_str(), componentXmlHandler.getVersion().c_str());
        // Set before the tree is built, so hal output lands in the component log file; it is null
        // when there is no logger.
        hal::logStream = logger != nullptr ? &logger->getFileStream() : nullptr;

        system.buildDeviceTree(hal::StorageApiExtension<hal::StorageApiQuor>::getInstance());
        std::string description;
        // The text starts with the device tree, and each Tessaro drive's description is appended
        // before logging.
        system.root.printTree(description);

        TessaroInventory* tessaro = TessaroInventory::instance();
        TessaroRoad::initialize(*tessaro, logger);
        for (const TessaroDriveRecord& drive : tessaro->drives) {
            TessaroRoad::describeDrive(drive, description);
        }
        log(ComponentLogger::ToFile, "%s", description.c_str());

        NvmeBootInventory* nvmeBoot = NvmeBootInventory::instance();
        if (NvmeBootRoad::isControllerPresent(*nvmeBoot)) {
            // The inventory gets the logger before its drives are discovered.
            nvmeBoot->logger = logger;
            NvmeBootRoad::discoverDrives(*nvmeBoot, logger);
            for (const MavrelDrive& drive : nvmeBoot->drives) {
                NvmeBootRoad::describeDrive(drive, description);
            }
            log(ComponentLogger::ToFile, "%s", description.c_str());
        } else {
            log(ComponentLogger::ToFile, "%s", " QJX VB317x-q Tier4+ Boot Controller not found\n");
        }
    } catch (const InstallerExitException&) {
        throw;
    } catch (const std::exception& error) {
        throw DependencyOrToolException(error) << "exception while building hardware inventory";
    }
}

void Installer::writeDiscoveryXml(const std::string& requestedPath) {
    try {
        TessaroInventory* tessaro = TessaroInventory::instance();
        NvmeBootInventory* nvmeBoot = NvmeBootInventory::instance();
        std::string path = requestedPath;
        // With no path given, the file goes to the log folder as the component name followed by
        // "_disc.xml".
        if (path.empty()) {
            const std::string name = getComponentName() + "_disc.xml";
            path = FileManager::joinPath(2, getLogFolder().c_str(), name.c_str());
        }
        log(ComponentLogger::ToFunction | ComponentLogger::ToFile,
            "Generating discovery file at %s\n", path.c_str());

        DiscoveryXmlHandler discovery(&componentXmlHandler);
        // The images in the component folder (the working folder, as for the
        // flash) give the versions each verdict compares with.
        discovery.addFirmwareDirectories({"."});
        // Only candidates are listed from the two roads, not their unsupported drives.
        discovery.addDevices(flashableDevices);
        discovery.addTessaroDrives(tessaro->candidates);
        discovery.addNvmeBootDrives(nvmeBoot->candidates);
        discovery.addUserOption(deferredUserOption, "false");
        discovery.generate();
        const std::string text = discovery.toString();

        FileManager::FileHandler file;
        // Both the result of open and isOpen must report success.
        if (!file.open(path.c_str(), FileManager::ModeWrite | FileManager::ModeTruncate) ||
            !file.isOpen()) {
            throw DependencyOrToolException(__FILE__, __LINE__)
                << "Failed to open discovery file at " << path;
        }
        // A short write is caught by comparing the count written with the text size.
        const std::int64_t written = file.write(text.data(), text.size());
        // The close is the last chance to hear that the text never reached
        // the disk.
        const bool closed = file.close();
        if (written < static_cast<std::int64_t>(text.size()) || !closed) {
            throw DependencyOrToolException(__FILE__, __LINE__)
                << "Failed to write data to " << path;
        }
        // The XML is copied into the log only after it reached the file.
        log(ComponentLogger::ToFile, "%s", text.c_str());
    } catch (const InstallerExitException&) {
        throw;
    } catch (const std::exception& error) {
        throw DependencyOrToolException(error) << "exception while generating discovery XML";
    }
}

std::string Installer::getEngineeringLogPath() {
    const std::string path =
        formatEngineeringLogPath(getLogFolder(), getComponentName(), startTime);
    // An empty path is the only failure this method detects from formatEngineeringLogPath.
    if (path.empty()) {
        throw DependencyOrToolException(__FILE__, __LINE__)
            << "Unable to generate path to verbose log file";
    }
    return path;
}

std::string Installer::getFrameworkLogPath() {
    return FileManager::joinPath(2, getLogFolder().c_str(), frameworkLogFileName);
}

bool Installer::retainLog() {
    // The log is kept after every run.
    return true;
}

} // namespace Corvane
