#include "projects/ZIVOZUDIZO/operations/controllerinfopublishers.h"

#include "projects/COMMON/debuglog.h"
#include "projects/QUORMOD/core/vocabulary.h"

namespace Operations {

void PublishFeaturePageAttributes(Schema::ArrayController& controller, const AnswerView& identify,
                                  const AnswerView& featurePages, bool hasFeaturePages) {
    using Publisher =
        void (*)(Schema::ArrayController&, const AnswerView&, const AnswerView&, bool);
    // Later publishers read, as gates, flags that earlier ones stored.
    static const Publisher publishers[] = {
        &PublishSplitCacheSupport,
        &PublishSSDCachingInfo,
        &PublishSoftwareRaidSupport,
        &PublishRaidFeatureSupport,
        &PublishNoBatteryWriteCacheSupport,
        &PublishPortFeatures,
        &PublishSchedulerAndBypassSupport,
        &PublishPowerModes,
        &PublishSMRSupport,
        &PublishDriveFeatureSupport,
        &PublishEraseSanitizeAndRebuildSupport,
        &PublishFirmwareFeatureSupport,
        &PublishRequerySupport,
        &PublishManagementInterfaceSupport,
        &PublishRebootReasonsSupport,
        &PublishPlatformFeatureSupport,
        &PublishOFASupport,
        &PublishNVMeSupport,
        &PublishBackplaneDiscoveryProtocolSupport,
        &PublishManufacturingDataFormat,
        &PublishManagedSEDInfo,
        &PublishSPDMSupport,
        &PublishIdPhysDriveInfoSupport,
    };
    for (Publisher publish : publishers) {
        publish(controller, identify, featurePages, hasFeaturePages);
    }
}

void LogDroppedRead(std::uint8_t opcode, std::uint32_t requestWord,
                    const Core::OperationReturn& result) {
    const std::string status = result.GetAttribute(Interface::QUORMod::ATTR_NAME_STATUS);
    Common::DebugLog::Printf(
        Common::DebugLog::General, "Controller read 0x%02X (request 0x%08X) dropped: %s",
        static_cast<unsigned>(opcode), static_cast<unsigned>(requestWord), status.c_str());
}

std::uint64_t GetMinCacheableDataVolumeSize() {
    return 33554432ull;
}

// ---- topic publishers whose decoding is still to come ----------------------
// Each keeps the place and the arguments the visit calls it with; until its
// decoder exists it publishes nothing.

#define CP_PENDING_FEATURE_PAGE_PUBLISHER(Name)                                                    \
    void Name(Schema::ArrayController& /*controller*/, const AnswerView& /*identify*/,             \
              const AnswerView& /*featurePages*/, bool /*hasFeaturePages*/) {}

// Cache, battery and flash-backed cache.
CP_PENDING_FEATURE_PAGE_PUBLISHER(PublishSplitCacheSupport)
CP_PENDING_FEATURE_PAGE_PUBLISHER(PublishNoBatteryWriteCacheSupport)
void PublishCacheInfo(Schema::ArrayController& /*controller*/, const AnswerView& /*cache*/,
                      const AnswerView& /*identify*/, const AnswerView& /*subsystem*/,
                      const AnswerView& /*featurePages*/, bool /*hasFeaturePages*/) {}

// SSD caching.
CP_PENDING_FEATURE_PAGE_PUBLISHER(PublishSSDCachingInfo)
std::uint64_t GetMaxCacheableDataVolumeSize(Schema::ArrayController& /*controller*/,
                                            std::uint32_t /*algorithmType*/) {
    return 0;
}

// RAID feature support.
CP_PENDING_FEATURE_PAGE_PUBLISHER(PublishSoftwareRaidSupport)
CP_PENDING_FEATURE_PAGE_PUBLISHER(PublishRaidFeatureSupport)
void PublishMinimumStripSizes(Schema::ArrayController& /*controller*/,
                              const AnswerView& /*identify*/) {}
void PublishMNPDelay(Schema::ArrayController& /*controller*/, const AnswerView& /*identify*/,
                     const AnswerView& /*mnp*/) {}

// Controller and port modes.
CP_PENDING_FEATURE_PAGE_PUBLISHER(PublishPortFeatures)
CP_PENDING_FEATURE_PAGE_PUBLISHER(PublishControllerModes)

// Feature support flags.
CP_PENDING_FEATURE_PAGE_PUBLISHER(PublishSchedulerAndBypassSupport)
CP_PENDING_FEATURE_PAGE_PUBLISHER(PublishEraseSanitizeAndRebuildSupport)
CP_PENDING_FEATURE_PAGE_PUBLISHER(PublishFirmwareFeatureSupport)
CP_PENDING_FEATURE_PAGE_PUBLISHER(PublishPlatformFeatureSupport)
CP_PENDING_FEATURE_PAGE_PUBLISHER(PublishBackplaneDiscoveryProtocolSupport)
void PublishDisabledConfigStatus(Schema::ArrayController& /*controller*/,
                                 const AnswerView& /*identify*/) {}

// Power modes and backup power.
CP_PENDING_FEATURE_PAGE_PUBLISHER(PublishPowerModes)
void PublishBackupPowerStatus(Schema::ArrayController& /*controller*/,
                              const AnswerView& /*cache*/) {}

// Drive, NVMe and platform feature support.
CP_PENDING_FEATURE_PAGE_PUBLISHER(PublishSMRSupport)
CP_PENDING_FEATURE_PAGE_PUBLISHER(PublishDriveFeatureSupport)
CP_PENDING_FEATURE_PAGE_PUBLISHER(PublishNVMeSupport)
CP_PENDING_FEATURE_PAGE_PUBLISHER(PublishManufacturingDataFormat)
CP_PENDING_FEATURE_PAGE_PUBLISHER(PublishIdPhysDriveInfoSupport)

// Management interfaces.
CP_PENDING_FEATURE_PAGE_PUBLISHER(PublishManagementInterfaceSupport)
void PublishManagementInterfaceSettings(Schema::ArrayController& /*controller*/) {}

// Online firmware activation, reboot-required status and SPDM.
CP_PENDING_FEATURE_PAGE_PUBLISHER(PublishOFASupport)
CP_PENDING_FEATURE_PAGE_PUBLISHER(PublishSPDMSupport)
void PublishRebootStatus(Schema::ArrayController& /*controller*/, const AnswerView& /*identify*/) {}

// Controller parameters.
void PublishControllerParameters(Schema::ArrayController& /*controller*/,
                                 const AnswerView& /*identify*/, const AnswerView& /*parameters*/,
                                 const AnswerView& /*subsystem*/,
                                 const AnswerView& /*featurePages*/, bool /*hasFeaturePages*/) {}

// Serial numbers, driver, ports, temperatures and surface analysis.
void PublishSubsystemInformation(Schema::ArrayController& /*controller*/,
                                 const AnswerView& /*subsystem*/) {}
void PublishSurfaceAnalysisInfo(Schema::ArrayController& /*controller*/,
                                const AnswerView& /*identify*/, const AnswerView& /*surface*/) {}

// Device counts and configuration summary.
void PublishDeviceCounts(Schema::ArrayController& /*controller*/) {}

#undef CP_PENDING_FEATURE_PAGE_PUBLISHER

} // namespace Operations
