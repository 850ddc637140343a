#pragma once

// The controller reads of the controller information visit and its topic
// publishers, by the names the publishers use. Every one is a read (transfer
// kind 0) built with request word, request byte and length override 0 unless
// its class sets them; the sizes, opcodes and answer-length fields are the
// traits'. Commands sent with a result go through Operations::ExecuteCommand
// (executecommand.h); the expansion-ability and logical-drive reads are sent
// with BmicCommand::Execute alone.

#include "projects/COMMANDMOD/core/controllercommand.h"
#include "projects/COMMANDMOD/core/controllertraits.h"

namespace Operations {

// BMIC 0x11, 1024 bytes (answer length at 196).
using SenseIdentifyController = SenseControllerCommand<IdentifyControllerTrait>;
// BMIC 0x61, request word 0xFFFF0000, 1024 bytes: GetSenseFeaturePages.
// BMIC 0x66, 2048 bytes (answer length at 704).
using SenseSubsystemInformation = SenseControllerCommand<SenseSubsystemInformationTrait>;
// BMIC 0xC1, request word 0, 512 bytes (answer length at 16).
using SenseCacheConfigStatus = SenseControllerCommand<SenseControllerCacheConfigStatusTrait>;
// BMIC 0x64, 512 bytes.
using SenseControllerParameters = SenseControllerCommand<SenseControllerParametersTrait>;
// BMIC 0x70, 7168 bytes (answer length at 1422).
using SenseSurfaceStatus = SenseControllerCommand<SenseSurfaceStatusTrait>;
// BMIC 0x72, 16 bytes.
using SenseMNPStatus = SenseControllerCommand<SenseMNPStatusTrait>;
// BMIC 0x59, 512 bytes (answer length at 44).
using SenseExpansionAbility = SenseControllerCommand<SenseExpansionAbilityTrait>;
// BMIC 0x50 (1024 bytes) and 0x12 (3584 bytes), addressed to a logical drive.
using SenseLogicalDriveConfiguration =
    SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait>;
using SenseLogicalDriveStatus = SenseLogicalDriveCommand<SenseLogicalDriveStatusTrait>;
// BMIC 0xED, 0xEE (request word 1 and 3): GetTotalBoardPower, GetPowerMode,
// GetDefaultPowerMode. BMIC 0xC1 page 3, LUN 0: SenseControllerCacheRamInfo(0).
// BMIC 0x80: SenseI2CInfo, SenseMCTPInfo, SenseOOBMessageInterface.

// BMIC 0x1E, 512 bytes, the sub-page in the request word.
template <class Trait, int N>
using SenseEncryption = SenseEncryptionClass<SenseControllerCommand<Trait>, Trait, N>;
using SenseEncryptionRecoveryParams = SenseEncryption<SetEncryptionRecoveryParamsTrait, 3>;
using SenseEncryptionLocalKEKCacheAttributes =
    SenseEncryption<SenseEncryptionLocalKEKCacheAttributesTrait, 1>;
using SenseEncryptionBootPasswordStatus =
    SenseEncryption<SenseEncryptionBootPasswordStatusTrait, 6>;
using SenseEncryptionPasswordStatus = SenseEncryption<SenseEncryptionPasswordStatusTrait, 9>;
using SenseEncryptionKeyManagerStatus = SenseEncryption<SenseEncryptionKeyManagerStatusTrait, 10>;
using SenseEncryptionBootStatus = SenseEncryption<SenseEncryptionBootStatusTrait, 8>;
using SenseEncryptionIKEKStatus = SenseEncryption<SenseEncryptionIKEKStatusTrait, 7>;
using SenseEncryptionFeaturesAttributes =
    SenseEncryption<SenseEncryptionFeaturesAttributesTrait, 13>;

// BMIC 0xE8, the sub-page in the request word.
template <class Trait, int N>
using SenseManagedSED = SenseManagedSEDClass<SenseControllerCommand<Trait>, Trait, N>;
using SenseManagedSEDControllerPassword =
    SenseManagedSED<SenseManagedSEDControllerPasswordTrait, 1>;
using SenseManagedSEDKMSAction = SenseManagedSED<SenseManagedSEDKMSActionTrait, 6>;
using SenseManagedSEDManagementStatus = SenseManagedSED<SenseManagedSEDManagedmentStatusTrait, 2>;
using SenseManagedSEDMasterKeyIdentifierExtended =
    SenseManagedSED<SenseManagedSEDMasterKeyIdentifierExtendedTrait, 8>;
using SenseManagedSEDMasterKeyIdentifier =
    SenseManagedSED<SenseManagedSEDMasterKeyIdentifierTrait, 4>;

} // namespace Operations
