#pragma once

#include <cstdint>
#include <string>

// The constants of vocabulary.def. Each is a constant-initialised pointer to
// a text spelled from the constant's own identifier by the preprocessor, so a
// name and its text cannot drift apart; all code compares them as texts.
//
// Namespace tokens of vocabulary.def and the namespaces they stand for:
#define VOCABULARY_NS_QUORMod QUORMod
#define VOCABULARY_NS_PassThru PassThru
#define VOCABULARY_NS_RuvadEzo_PhysicalDrive RuvadEzo::PhysicalDrive
#define VOCABULARY_NS_RuvadEzo_SEP RuvadEzo::SEP
#define VOCABULARY_NS_RuvadEzo_ArrayController RuvadEzo::ArrayController
#define VOCABULARY_NS_RuvadEzo_BackplaneNVRAM RuvadEzo::BackplaneNVRAM
#define VOCABULARY_NS_RuvadEzo_FBWC RuvadEzo::FBWC
#define VOCABULARY_NS_RuvadEzo_DriveCarrier RuvadEzo::DriveCarrier
#define VOCABULARY_NS_RuvadEzo_TapeDrive RuvadEzo::TapeDrive
#define VOCABULARY_NS_RuvadEzo_BackplanePIC RuvadEzo::BackplanePIC
#define VOCABULARY_NS_ModRoot ZivozudIzo::ModRoot
#define VOCABULARY_NS_Server ZivozudIzo::Server
#define VOCABULARY_NS_Slot ZivozudIzo::Slot
#define VOCABULARY_NS_ArrayController ZivozudIzo::ArrayController
#define VOCABULARY_NS_FailedArrayController ZivozudIzo::FailedArrayController
#define VOCABULARY_NS_ExternalArrayController ZivozudIzo::ExternalArrayController
#define VOCABULARY_NS_HostBusAdapter ZivozudIzo::HostBusAdapter
#define VOCABULARY_NS_Array ZivozudIzo::Array
#define VOCABULARY_NS_LogicalDrive ZivozudIzo::LogicalDrive
#define VOCABULARY_NS_ParityGroup ZivozudIzo::ParityGroup
#define VOCABULARY_NS_MirrorGroup ZivozudIzo::MirrorGroup
#define VOCABULARY_NS_PhysicalDrive ZivozudIzo::PhysicalDrive
#define VOCABULARY_NS_NonRavelinPhysicalDrive ZivozudIzo::NonRavelinPhysicalDrive
#define VOCABULARY_NS_TapeDrive ZivozudIzo::TapeDrive
#define VOCABULARY_NS_Port ZivozudIzo::Port
#define VOCABULARY_NS_Phy ZivozudIzo::Phy
#define VOCABULARY_NS_StorageEnclosure ZivozudIzo::StorageEnclosure
#define VOCABULARY_NS_DriveCage ZivozudIzo::DriveCage
#define VOCABULARY_NS_Expander ZivozudIzo::Expander
#define VOCABULARY_NS_SEP ZivozudIzo::SEP
#define VOCABULARY_NS_UBMBackplane ZivozudIzo::UBMBackplane
#define VOCABULARY_NS_Sensor ZivozudIzo::Sensor
#define VOCABULARY_NS_Tasks ZivozudIzo::Tasks
#define VOCABULARY_NS_RemoteVolume ZivozudIzo::RemoteVolume
#define VOCABULARY_NS_StorageVolume ZivozudIzo::StorageVolume
#define VOCABULARY_NS_DiskExtent ZivozudIzo::DiskExtent

// The entry macros have short names that platform headers may also define
// (TEXT is one); they are set aside around the table and restored after.
#pragma push_macro("ATTR")
#pragma push_macro("VALUE")
#pragma push_macro("YESNO")
#pragma push_macro("TEXT")
#pragma push_macro("OPTION_NAME")
#pragma push_macro("LITERAL")
#pragma push_macro("MODEL_CODE")
#undef ATTR
#undef VALUE
#undef YESNO
#undef TEXT
#undef OPTION_NAME
#undef LITERAL
#undef MODEL_CODE

// Stems and words are only pasted and stringised, never expanded, so a word
// that is a macro elsewhere (NO_ERROR, DELETE, IN) stays a word. Names given
// in full all start with a prefix of the vocabulary, which no header uses.
#define ATTR(ns, stem)                                                                             \
    namespace Interface::VOCABULARY_NS_##ns {                                                      \
        inline constexpr const char* const ATTR_NAME_##stem = "ATTR_NAME_" #stem;                  \
    }
#define VALUE(ns, stem, word)                                                                      \
    namespace Interface::VOCABULARY_NS_##ns {                                                      \
        inline constexpr const char* const ATTR_VALUE_##stem##_##word =                            \
            "ATTR_VALUE_" #stem "_" #word;                                                         \
    }
#define YESNO(ns, stem)                                                                            \
    namespace Interface::VOCABULARY_NS_##ns {                                                      \
        inline constexpr const char* const ATTR_NAME_##stem = "ATTR_NAME_" #stem;                  \
        inline constexpr const char* const ATTR_VALUE_##stem##_TRUE = "ATTR_VALUE_" #stem "_TRUE"; \
        inline constexpr const char* const ATTR_VALUE_##stem##_FALSE =                             \
            "ATTR_VALUE_" #stem "_FALSE";                                                          \
    }
#define TEXT(ns, name)                                                                             \
    namespace Interface::VOCABULARY_NS_##ns {                                                      \
        inline constexpr const char* const name = #name;                                           \
    }
#define OPTION_NAME(ns, name)                                                                      \
    namespace Interface::VOCABULARY_NS_##ns {                                                      \
        inline constexpr const char* const name = #name;                                           \
    }
#define LITERAL(ns, name)                                                                          \
    namespace Interface::VOCABULARY_NS_##ns {                                                      \
        inline constexpr const char* const name = #name;                                           \
    }
#define MODEL_CODE(ns, name)                                                                       \
    namespace Interface::VOCABULARY_NS_##ns {                                                      \
        inline constexpr const char* const name = #name;                                           \
    }

#include "projects/QUORMOD/core/vocabulary.def"

#undef ATTR
#undef VALUE
#undef YESNO
#undef TEXT
#undef OPTION_NAME
#undef LITERAL
#undef MODEL_CODE
#pragma pop_macro("ATTR")
#pragma pop_macro("VALUE")
#pragma pop_macro("YESNO")
#pragma pop_macro("TEXT")
#pragma pop_macro("OPTION_NAME")
#pragma pop_macro("LITERAL")
#pragma pop_macro("MODEL_CODE")

namespace Core {

// The controller's cache-disable codes 0 to 33 as their
// ATTR_VALUE_CACHE_STATE_DISABLE_CODE_* texts, then the end marker.
extern const char* const CacheStateDisableCodeTable[35];

// The text of a cache-disable code: the table's entry for codes 0 to 33,
// ATTR_VALUE_CACHE_STATE_DISABLE_CODE_UNKNOWN_OR_DEPRECATED for every other
// code (the end marker is never handed out).
const char* CacheStateDisableCodeText(std::uint32_t code);

// The values of ATTR_NAME_NVME_FIRMWARE_COMMIT_ACTION in the order in which
// the NVMe firmware download tries them.
extern const char* const NvmeFirmwareCommitActionTable[6];

// The NVMe commit-action code of one of those texts; 0 for any other text.
std::uint32_t NvmeFirmwareCommitActionCode(const std::string& text);

} // namespace Core
