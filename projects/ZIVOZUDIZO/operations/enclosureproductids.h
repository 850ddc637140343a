#pragma once

// Every enclosure product id the library knows by name, in one place: the
// marketing-name table and the enclosure families here, the SEP image tables
// and the test machines reuse them. The ids are the enclosure's product-id
// text exactly as the enclosure reports it (16 characters, blank-padded; one
// canonical id has 10), so a look-up is an exact, case-sensitive compare.

namespace Operations {
namespace EnclosureProductIds {

#define CP_ENCLOSURE_ID(name, text)                                                                \
    inline constexpr const char name[] = text;                                                     \
    static_assert(sizeof(name) == 17, "enclosure product ids are 16 characters")

// The prefix rule's canonical ids (internal "IE " and external "EE ").
CP_ENCLOSURE_ID(kCanonicalInternal, "KVR-INT-BPLANE  ");
CP_ENCLOSURE_ID(kCanonicalExternal, "KVR-EXT-JBOD    ");

// Family 1: internal backplanes.
CP_ENCLOSURE_ID(kKvrBackplane8A, "KVR-BP-8SFF-A   ");
CP_ENCLOSURE_ID(kKvrBackplane8B, "KVR-BP-8SFF-B   ");
// Family 2: the external box.
CP_ENCLOSURE_ID(kKvrJbod12, "KVR-JBOD-12LFF  ");
// Family 3.
CP_ENCLOSURE_ID(kTarnX41Canonical, "TARN-X41-ENC    ");
CP_ENCLOSURE_ID(kTarnX41A, "TARN-X41-A      ");
CP_ENCLOSURE_ID(kTarnX41B, "TARN-X41-B      ");
CP_ENCLOSURE_ID(kTarnX41C, "TARN-X41-C      ");
// Family 4; its canonical id is the one 10-character id.
inline constexpr const char kMosvQ7Canonical[] = "MOSV-Q7ENC";
static_assert(sizeof(kMosvQ7Canonical) == 11, "the short canonical id has 10 characters");
CP_ENCLOSURE_ID(kMosvQ7Sas, "MOSV-Q7-SAS     ");
CP_ENCLOSURE_ID(kMosvQ7Sata, "MOSV-Q7-SATA    ");
CP_ENCLOSURE_ID(kMosvQ8, "MOSV-Q8-12G     ");
// Family 5: blade drive modules.
CP_ENCLOSURE_ID(kPeloBladeCanonical, "PELO-BLD-ENC    ");
CP_ENCLOSURE_ID(kPeloBladeK1, "PELO-BLD-K1     ");
CP_ENCLOSURE_ID(kPeloBladeK2, "PELO-BLD-K2     ");
CP_ENCLOSURE_ID(kPeloBladeK3, "PELO-BLD-K3     ");
CP_ENCLOSURE_ID(kPeloBladeK4, "PELO-BLD-K4     ");
CP_ENCLOSURE_ID(kPeloBladeK5, "PELO-BLD-K5     ");
// Family 6.
CP_ENCLOSURE_ID(kOrsk2uCanonical, "ORSK-2U-12LFF   ");
CP_ENCLOSURE_ID(kOrsk2uA, "ORSK-2U-12LFF-A ");
CP_ENCLOSURE_ID(kOrsk2uB, "ORSK-2U-12LFF-B ");
// Family 7.
CP_ENCLOSURE_ID(kOrsk1uCanonical, "ORSK-1U-8SFF    ");
CP_ENCLOSURE_ID(kOrsk1uA, "ORSK-1U-8SFF-A  ");
CP_ENCLOSURE_ID(kOrsk1uB, "ORSK-1U-8SFF-B  ");
CP_ENCLOSURE_ID(kOrsk1uC, "ORSK-1U-8SFF-C  ");
CP_ENCLOSURE_ID(kOrsk1uD, "ORSK-1U-8SFF-D  ");

// Models without a family, known by their marketing name only.
CP_ENCLOSURE_ID(kVeldModule4, "VELD-MOD-4SFF   ");
CP_ENCLOSURE_ID(kVeldModule6, "VELD-MOD-6SFF   ");
CP_ENCLOSURE_ID(kVeldTower8, "VELD-TWR-8LFF   ");
CP_ENCLOSURE_ID(kBrunaJbod24, "BRUNA-JB-24SFF  ");
CP_ENCLOSURE_ID(kBrunaJbod25, "BRUNA-JB-25SFF  ");
CP_ENCLOSURE_ID(kBrunaJbod60, "BRUNA-JB-60LFF  ");
CP_ENCLOSURE_ID(kSoltBlade2, "SOLT-BLD-2SFF   ");
CP_ENCLOSURE_ID(kSoltBlade4, "SOLT-BLD-4SFF   ");
CP_ENCLOSURE_ID(kSoltStorage12, "SOLT-STG-12LFF  ");
CP_ENCLOSURE_ID(kQuennExpander, "QUENN-EXP-2U    ");
CP_ENCLOSURE_ID(kQuennCage, "QUENN-CAGE-4U   ");

// SEPs known to the SEP flash tables only: server backplanes, the SEPs of
// array controllers, expander cards and SAS switches.
CP_ENCLOSURE_ID(kFennBackplane4, "FENN-BP-4LFF    ");
CP_ENCLOSURE_ID(kFennBackplane8, "FENN-BP-8SFF    ");
CP_ENCLOSURE_ID(kFennBackplane10, "FENN-BP-10SFF   ");
CP_ENCLOSURE_ID(kFennBackplane12, "FENN-BP-12LFF   ");
CP_ENCLOSURE_ID(kFennBackplane24, "FENN-BP-24SFF   ");
CP_ENCLOSURE_ID(kFennBackplaneNvme2, "FENN-BP-2NVME   ");
CP_ENCLOSURE_ID(kQjRaK100Sep, "QJ-RA-K100 SEP  ");
CP_ENCLOSURE_ID(kQjRaT300Sep, "QJ-RA-T300 SEP  ");
CP_ENCLOSURE_ID(kQjRaX900Sep, "QJ-RA-X900 SEP  ");
CP_ENCLOSURE_ID(kVardeExpander24, "VARDE-EXP-24P   ");
CP_ENCLOSURE_ID(kVardeExpander36, "VARDE-EXP-36P   ");
CP_ENCLOSURE_ID(kVardeExpander48, "VARDE-EXP-48P   ");
CP_ENCLOSURE_ID(kTorlaSwitch6, "TORLA-SW-6G     ");
CP_ENCLOSURE_ID(kTorlaSwitch12, "TORLA-SW-12G    ");
CP_ENCLOSURE_ID(kTorlaSwitch24, "TORLA-SW-24G    ");
CP_ENCLOSURE_ID(kMosvQ9, "MOSV-Q9-24G     ");

#undef CP_ENCLOSURE_ID

} // namespace EnclosureProductIds
} // namespace Operations
