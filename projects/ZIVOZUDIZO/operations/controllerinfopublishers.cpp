/*
 * Drives the visit's feature-page publishers in one fixed order, leaves one debug line for each
 * read a publisher drops, and gives the fixed lower limit for SSD-cached volumes. Publishers share
 * facts only through attributes stored on the controller.
 */
#include "projects/ZIVOZUDIZO/operations/controllerinfopublishers.h"

#include "projects/COMMON/debuglog.h"
#include "projects/QUORMOD/core/vocabulary.h"

namespace Operations {

// Reordering the table changes results, since a publisher may gate on an attribute that an earlier
// one set.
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

// Takes the status text from the result's status attribute. The request word is printed as eight
// hex digits.
void LogDroppedRead(std::uint8_t opcode, std::uint32_t requestWord,
                    const Core::OperationReturn& result) {
    const std::string status = result.GetAttribute(Interface::QUORMod::ATTR_NAME_STATUS);
    Common::DebugLog::Printf(
        Common::DebugLog::General, "Controller read 0x%02X (request 0x%08X) dropped: %s",
        static_cast<unsigned>(opcode), static_cast<unsigned>(requestWord), status.c_str());
}

// 33554432 units of 512 bytes, or 2^25 × 2^9 = 2^34 bytes, which is 16 GiB.
std::uint64_t GetMinCacheableDataVolumeSize() {
    return 33554432ull;
}

} // namespace Operations
