#pragma once

// The per-product rules of SEP flashing and the checks built on them: which
// SEPs may be flashed at all, from which firmware revision on, which can be
// reset, and whether a flash is followed by a reset. Two process-wide tables
// keyed by the SEP's product key hold the rules; both are filled on first use
// and only read afterwards.

#include <cstdint>
#include <string>

#include "projects/COMMON/sharedptr.h"
#include "projects/QUORMOD/core/attributesource.h"
#include "projects/QUORMOD/core/device.h"
#include "projects/QUORMOD/core/filter.h"
#include "projects/QUORMOD/core/filterreturn.h"

namespace Operations {

// Compares two decimal version texts exactly (no floating point): the
// integer parts by value, then the fraction digits, so "1.93" < "1.94" and
// "1.94" == "1.940". A text is read like a number at its start (leading
// blanks, an optional sign, digits, an optional point and digits; anything
// after is ignored); an absent, empty or non-numeric text counts as 0.
// Returns a negative number, 0 or a positive number as a is below, equal to
// or above b.
int CompareDecimalVersions(const std::string& a, const std::string& b);

// How one product is flashed.
struct FlashProductInfo {
    // WRITE BUFFER mode: 7, 0x0E, or 0xEF (0x0E download then a 0x0F reset).
    std::uint8_t mode = 0;
    // Piece size of a 0x0E download; 0 for the other modes.
    std::uint32_t transferSize = 0;
    // Milliseconds a SEP needs after its reset before it is looked for again.
    std::uint32_t waitMs = 0;
    // 1: a download that ended in a device flash error is still followed by
    // the reset.
    std::uint8_t resetOnFlashError = 0;
    // Above 1: the SEPs of a controller are flashed in box order.
    std::uint8_t boxOrder = 1;
};

constexpr std::uint8_t kSEPFlashMode7 = 0x07;
constexpr std::uint8_t kSEPFlashModeE = 0x0E;
constexpr std::uint8_t kSEPFlashModeEF = 0xEF;

// The key of SEPs without a row of their own while generic SEP flashing is on.
extern const char kGenericSEPProductKey[]; // "GENERIC SEP     "

// The SEP's canonical enclosure product id; "GENERIC SEP     " instead when
// that id has no flash row and the ANY_SEP_FLASH capability mask is on.
std::string GetSEPFlashProductKey(Common::shared_ptr<Core::Device> sep);

// Overwrites `info` with the SEP's row; leaves it alone when there is none.
void LookupFlashProductInfo(Common::shared_ptr<Core::Device> sep, FlashProductInfo& info);
// The same for a product key; true when the key has a row.
bool LookupFlashProductInfo(const std::string& productKey, FlashProductInfo& info);

// Membership of a product key in the flash table and its two fixed groups:
// the reset group (SEPs offered the reset and hot-plug switches, flashed 8 at
// a time, paused 2 s before their reset) and the switch group (SEPs ordered
// by device number instead of box).
bool IsSEPFlashProductKey(const std::string& productKey);
bool IsSEPResetGroupKey(const std::string& productKey);
bool IsSEPSwitchGroupKey(const std::string& productKey);

// The lowest firmware revision a product may be flashed from, as decimal
// text; "0" (no minimum) for a key without a row.
std::string GetSEPMinimumFirmwareRevision(const std::string& productKey);

// True when the SEP's product key has a flash row.
bool IsFlashableSEPProduct(Common::shared_ptr<Core::Device> sep);
// False when the product has a minimum above 0 and the SEP's firmware
// revision (0 when absent) is below it; an equal revision passes.
bool IsSEPFirmwareAtMinimum(Common::shared_ptr<Core::Device> sep);
// Flashable, at its minimum, and of a product reset after its download.
bool IsResettableSEP(Common::shared_ptr<Core::Device> sep);
// Whether the SEPs are reset after a flash of this product ended with
// `result`: only for products reset after their download; after a success,
// or after device flash errors only when the product asks for it.
bool ShouldResetSEPsAfterFlash(const FlashProductInfo& info, Core::OperationReturn result);

// What the flash checks find for one SEP, worked out once: the canonical
// product id walks the tree, so a caller that looks at many SEPs keeps this
// instead of asking each check again.
struct SEPFlashCheck {
    std::string canonicalProductId;
    std::string productKey;
    bool flashable = false; // the product key has a flash row
    bool atMinimum = false; // the firmware revision is not below the minimum
    bool Passes() const { return flashable && atMinimum; }
};
SEPFlashCheck CheckSEPForFlash(Common::shared_ptr<Core::Device> sep);

// The names other operations know these checks by.
inline bool IsSEPFlashSupported(Common::shared_ptr<Core::Device> sep) {
    return IsFlashableSEPProduct(sep);
}
inline bool IsSEPResettable(Common::shared_ptr<Core::Device> sep) {
    return IsResettableSEP(sep);
}

// Where the SEP firmware operation is offered: on a SEP that may be flashed,
// and on an array controller or CSMI HBA with at least one such SEP, as long
// as the array controller's own state and firmware allow it.
class WriteFlashSEPFirmwareFilter : public Core::Filter {
public:
    Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override;
};

// Where the enclosure firmware write is offered: the same controller checks
// as above, without looking at the SEP's product or revision.
class WriteFlashSESFirmwareFilter : public Core::Filter {
public:
    Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override;
};

} // namespace Operations
