#pragma once

// The controller information visit's helpers and its topic publishers. The
// visit reads the identify record and the feature pages once and hands them,
// with the flag that says whether the controller reports feature pages, to
// every publisher in a fixed order; publishers pass facts to each other only
// through the controller's attributes, so the order is part of the behaviour.
// Every answer is read through an AnswerView: a field outside the answer
// reads 0.

#include <cstddef>
#include <cstdint>
#include <string>

#include "projects/ZIVOZUDIZO/operations/answerview.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"

namespace Operations {

// ---- the identify record and the feature pages -----------------------------

// Extended fields (from 240 on) present and long enough to hold the flags at
// 268; the same for the second flags at 286; the first test and bit 31 of
// the flags at 268 (the controller reports feature pages).
bool IdentifyControllerHasExtendedFlags(const AnswerView& identify);
bool IdentifyControllerHasSecondExtendedFlags(const AnswerView& identify);
bool IdentifyControllerSupportsFeaturePages(const AnswerView& identify);

// One entry of the feature-page buffer. Its data is cut to the entry's
// declared length and to the buffer, so a data byte outside either reads 0.
struct FeaturePage {
    bool present = false;
    std::uint8_t page = 0;
    std::uint8_t subpage = 0;
    std::uint16_t length = 0; // the declared data length
    AnswerView data;

    explicit operator bool() const { return present; }
    std::uint8_t Byte(std::size_t k) const { return data.U8(k); }
    bool Bit(std::size_t k, unsigned bit) const { return data.Bit8(k, bit); }
};

// The first entry with that page and subpage; an absent entry when there is
// none. The scan stops at the smaller of the stated total length and the
// buffer, and at the first entry that would step past it.
FeaturePage FindFeaturePage(const AnswerView& featurePages, std::uint8_t page,
                            std::uint8_t subpage);

// ---- identity and identify decode (controller identity) --------------------

// The running and pending firmware versions; both passes.
void PublishFirmwareVersion(Schema::ArrayController& controller, const std::string& name,
                            const AnswerView& identify);
// The controller's model text (also for a controller discovery just made).
std::string GetControllerMarketingName(Core::Device& controller);
// Family, OEM id, adapter type and the two identity states.
void PublishControllerIdentity(Schema::ArrayController& controller, const std::string& name);
// The adapter type of a name code of the given firmware family: a generic
// controller for an unknown family, a host-bus adapter for the family's
// adapter models, else a RAID controller.
std::string GetAdapterType(const std::string& family, const std::string& name);
// Family id, vendor and product id, minor hardware revision.
void PublishFamilyId(Schema::ArrayController& controller, const AnswerView& identify);
void PublishVendorAndProductId(Schema::ArrayController& controller, const AnswerView& identify);
void PublishHardwareRevisionMinor(Schema::ArrayController& controller, const AnswerView& identify);

// The four capability flags of the controller device; discovery calls it for
// a new controller, the identify decode at each visit.
void SetControllerCapabilityFlags(Schema::ArrayController& controller, const AnswerView& identify,
                                  const AnswerView& featurePages, bool hasFeaturePages);
void PublishIdentifyControllerInfo(Schema::ArrayController& controller, const AnswerView& identify,
                                   const AnswerView& featurePages, bool hasFeaturePages);

// ---- the feature-page publishers, called in this order ---------------------

void PublishFeaturePageAttributes(Schema::ArrayController& controller, const AnswerView& identify,
                                  const AnswerView& featurePages, bool hasFeaturePages);

#define CP_FEATURE_PAGE_PUBLISHER(Name)                                                            \
    void Name(Schema::ArrayController& controller, const AnswerView& identify,                     \
              const AnswerView& featurePages, bool hasFeaturePages)
CP_FEATURE_PAGE_PUBLISHER(PublishSplitCacheSupport);
CP_FEATURE_PAGE_PUBLISHER(PublishSSDCachingInfo);
CP_FEATURE_PAGE_PUBLISHER(PublishSoftwareRaidSupport);
CP_FEATURE_PAGE_PUBLISHER(PublishRaidFeatureSupport);
CP_FEATURE_PAGE_PUBLISHER(PublishNoBatteryWriteCacheSupport);
CP_FEATURE_PAGE_PUBLISHER(PublishPortFeatures);
CP_FEATURE_PAGE_PUBLISHER(PublishSchedulerAndBypassSupport);
CP_FEATURE_PAGE_PUBLISHER(PublishPowerModes);
CP_FEATURE_PAGE_PUBLISHER(PublishSMRSupport);
CP_FEATURE_PAGE_PUBLISHER(PublishDriveFeatureSupport);
CP_FEATURE_PAGE_PUBLISHER(PublishEraseSanitizeAndRebuildSupport);
CP_FEATURE_PAGE_PUBLISHER(PublishFirmwareFeatureSupport);
CP_FEATURE_PAGE_PUBLISHER(PublishRequerySupport);
CP_FEATURE_PAGE_PUBLISHER(PublishManagementInterfaceSupport);
CP_FEATURE_PAGE_PUBLISHER(PublishRebootReasonsSupport);
CP_FEATURE_PAGE_PUBLISHER(PublishPlatformFeatureSupport);
CP_FEATURE_PAGE_PUBLISHER(PublishOFASupport);
CP_FEATURE_PAGE_PUBLISHER(PublishNVMeSupport);
CP_FEATURE_PAGE_PUBLISHER(PublishBackplaneDiscoveryProtocolSupport);
CP_FEATURE_PAGE_PUBLISHER(PublishManufacturingDataFormat);
CP_FEATURE_PAGE_PUBLISHER(PublishManagedSEDInfo);
CP_FEATURE_PAGE_PUBLISHER(PublishSPDMSupport);
CP_FEATURE_PAGE_PUBLISHER(PublishIdPhysDriveInfoSupport);
// Called by the identify decode between its two attribute groups.
CP_FEATURE_PAGE_PUBLISHER(PublishEncryptionInfo);
// Controller and port modes, before the logical-drive checks.
CP_FEATURE_PAGE_PUBLISHER(PublishControllerModes);
#undef CP_FEATURE_PAGE_PUBLISHER

// ---- the other publishers of the visit, in the visit's order ---------------

// Bottom-up pass (RAID mode only).
void PublishDeviceCounts(Schema::ArrayController& controller);
// Both passes, last.
void PublishRebootStatus(Schema::ArrayController& controller, const AnswerView& identify);
// Top-down pass, known family.
void PublishDisabledConfigStatus(Schema::ArrayController& controller, const AnswerView& identify);
void PublishMinimumStripSizes(Schema::ArrayController& controller, const AnswerView& identify);
// SSD caching limits, in 512-byte units.
std::uint64_t GetMaxCacheableDataVolumeSize(Schema::ArrayController& controller,
                                            std::uint32_t algorithmType);
std::uint64_t GetMinCacheableDataVolumeSize();
// Subsystem information (BMIC 0x66).
void PublishSubsystemInformation(Schema::ArrayController& controller, const AnswerView& subsystem);
// Cache configuration status (BMIC 0xC1); the subsystem data may be all zero.
void PublishCacheInfo(Schema::ArrayController& controller, const AnswerView& cache,
                      const AnswerView& identify, const AnswerView& subsystem,
                      const AnswerView& featurePages, bool hasFeaturePages);
void PublishBackupPowerStatus(Schema::ArrayController& controller, const AnswerView& cache);
// Controller parameters (BMIC 0x64).
void PublishControllerParameters(Schema::ArrayController& controller, const AnswerView& identify,
                                 const AnswerView& parameters, const AnswerView& subsystem,
                                 const AnswerView& featurePages, bool hasFeaturePages);
// Surface status (BMIC 0x70) and MNP status (BMIC 0x72).
void PublishSurfaceAnalysisInfo(Schema::ArrayController& controller, const AnswerView& identify,
                                const AnswerView& surface);
void PublishMNPDelay(Schema::ArrayController& controller, const AnswerView& identify,
                     const AnswerView& mnp);
// Runs whenever the family is known.
void PublishManagementInterfaceSettings(Schema::ArrayController& controller);

// A publisher that drops a failed read of its own logs it once (debug log):
// opcode, request word and the status text on its result.
void LogDroppedRead(std::uint8_t opcode, std::uint32_t requestWord,
                    const Core::OperationReturn& result);

} // namespace Operations
