/*
 * Decides whether a SEP can be flashed and how, using a fixed product table and a table of
 * controller firmware minimums. A SEP's canonical product id becomes its product key, and the key
 * selects flash parameters, reset and switch group membership, and a minimum firmware revision.
 * Versions are compared as exact decimal text, so 1.1 sorts above 1.08. The two filter classes
 * combine these product checks with checks on the parent controller. ShouldResetSEPsAfterFlash
 * uses the same parameters to judge a finished flash.
 */
#include "projects/RUVADEZO/operations/sepflashsupport.h"

#include <cstddef>

#include "projects/COMMON/map.h"
#include "projects/QUORMOD/core/finders.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/RUVADEZO/operations/filtercontrollerstatus.h"
#include "projects/ZIVOZUDIZO/operations/enclosureproductid.h"
#include "projects/ZIVOZUDIZO/operations/enclosureproductids.h"
#include "projects/ZIVOZUDIZO/operations/genericfilters.h"
#include "projects/ZIVOZUDIZO/operations/librarysettings.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"

namespace Operations {

// The generic key is padded with blanks to the 16-character width of product keys, so it sits in
// the same maps as real product ids; the assert fails the build if that width changes.
const char kGenericSEPProductKey[] = "GENERIC SEP     ";
static_assert(sizeof(kGenericSEPProductKey) == 17, "product keys are 16 characters");

namespace {

namespace QM = Interface::QUORMod;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace HB = Interface::ZivozudIzo::HostBusAdapter;
namespace SP = Interface::ZivozudIzo::SEP;
namespace SepIds = EnclosureProductIds;

// ---- exact decimal versions ----

struct SepDecimalText {
    // Set only when some digit is nonzero, so "-0" and "+0" compare equal.
    bool negative = false;
    std::string whole;    // digits without leading zeros
    std::string fraction; // digits without trailing zeros
};

bool IsSepDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads the number at the start of the text; no digits at all reads as 0.
SepDecimalText ParseSepDecimal(const std::string& text) {
    // Skips leading blanks and tabs, takes one optional sign, then digits, then an optional point
    // and more digits. Anything after that is ignored, so "1.08b" reads as 1.08 and "abc" reads as
    // zero.
    SepDecimalText parsed;
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    std::string whole;
    while (at < text.size() && IsSepDecimalDigit(text[at]))
        whole += text[at++];
    std::string fraction;
    if (at < text.size() && text[at] == '.') {
        ++at;
        while (at < text.size() && IsSepDecimalDigit(text[at]))
            fraction += text[at++];
    }
    // Normalising here is what lets comparison work on plain text: "007.50" becomes whole "7" and
    // fraction "5".
    const std::size_t firstNonZero = whole.find_first_not_of('0');
    whole = firstNonZero == std::string::npos ? std::string() : whole.substr(firstNonZero);
    const std::size_t lastNonZero = fraction.find_last_not_of('0');
    fraction =
        lastNonZero == std::string::npos ? std::string() : fraction.substr(0, lastNonZero + 1);
    parsed.whole = whole;
    parsed.fraction = fraction;
    // Minus zero is zero.
    parsed.negative = negative && !(whole.empty() && fraction.empty());
    return parsed;
}

int CompareSepMagnitudes(const SepDecimalText& a, const SepDecimalText& b) {
    // With leading zeros gone, a longer whole part is the larger number, so "10" beats "9" on
    // length alone.
    if (a.whole.size() != b.whole.size())
        return a.whole.size() < b.whole.size() ? -1 : 1;
    // Whole parts of equal length order as digit text orders.
    const int wholeOrder = a.whole.compare(b.whole);
    if (wholeOrder != 0)
        return wholeOrder < 0 ? -1 : 1;
    // Trailing zeros are gone, so a plain text compare orders the fractions.
    const int fractionOrder = a.fraction.compare(b.fraction);
    // Example: 1.1 against 1.08 compares fraction "1" with "08" and returns 1, so 1.1 is the later
    // version.
    return fractionOrder < 0 ? -1 : (fractionOrder > 0 ? 1 : 0);
}

// ---- the product table ----

using SepFlashRows = Common::map<std::string, FlashProductInfo>;

// One source row feeds both maps: the flash parameters go into the product table and, when
// minimumRevision is set, the revision goes into the minimum table.
struct SepFlashRow {
    const char* key;
    std::uint8_t mode;
    std::uint32_t transferSize;
    std::uint32_t waitMs;
    // When nonzero, ShouldResetSEPsAfterFlash still allows a reset after a flash that failed only
    // with device flash errors.
    std::uint8_t resetOnFlashError;
    std::uint8_t boxOrder;
    const char* minimumRevision; // null: no row in the minimum table
};

// A product with minimum "0", or the generic row with none, meets its minimum at any revision
// without the SEP being read.
const SepFlashRow kSepFlashRows[] = {
    {SepIds::kVeldModule4, kSEPFlashMode7, 0, 0, 0, 1, "0"},
    {SepIds::kVeldModule6, kSEPFlashModeE, 4096, 0, 0, 1, "0"},
    {SepIds::kVeldTower8, kSEPFlashModeE, 256, 0, 0, 255, "0.5"},
    {SepIds::kTorlaSwitch6, kSEPFlashModeE, 4096, 0, 0, 255, "0"},
    {SepIds::kTorlaSwitch12, kSEPFlashModeE, 4096, 0, 0, 255, "0"},
    {SepIds::kTorlaSwitch24, kSEPFlashModeEF, 0, 135000, 0, 255, "1.08"},
    {SepIds::kCanonicalInternal, kSEPFlashModeEF, 0, 135000, 0, 255, "0"},
    {SepIds::kCanonicalExternal, kSEPFlashModeEF, 0, 135000, 0, 255, "0"},
    {SepIds::kTarnX41Canonical, kSEPFlashModeEF, 0, 135000, 0, 255, "1.2"},
    {SepIds::kPeloBladeCanonical, kSEPFlashModeEF, 0, 135000, 0, 255, "0.9"},
    {SepIds::kOrsk2uCanonical, kSEPFlashModeEF, 0, 135000, 0, 255, "1.16"},
    {SepIds::kOrsk1uCanonical, kSEPFlashModeEF, 0, 135000, 0, 255, "1.16"},
    {SepIds::kBrunaJbod24, kSEPFlashModeEF, 0, 135000, 0, 255, "1.02"},
    {SepIds::kBrunaJbod25, kSEPFlashModeEF, 0, 135000, 0, 255, "1.02"},
    {SepIds::kBrunaJbod60, kSEPFlashModeEF, 0, 135000, 0, 255, "1.1"},
    {SepIds::kQuennExpander, kSEPFlashModeEF, 0, 135000, 0, 255, "0"},
    {SepIds::kQuennCage, kSEPFlashModeEF, 0, 135000, 0, 255, "0.72"},
    {SepIds::kSoltBlade2, kSEPFlashModeEF, 0, 135000, 0, 255, "0"},
    {SepIds::kSoltBlade4, kSEPFlashModeEF, 0, 135000, 0, 255, "0"},
    {kGenericSEPProductKey, kSEPFlashModeEF, 0, 135000, 0, 255, nullptr},
    {SepIds::kSoltStorage12, kSEPFlashModeEF, 0, 135000, 1, 1, "1.04"},
    {SepIds::kFennBackplane8, kSEPFlashModeEF, 0, 135000, 1, 1, "0"},
    {SepIds::kFennBackplane10, kSEPFlashModeEF, 0, 135000, 1, 1, "0.86"},
    {SepIds::kFennBackplane12, kSEPFlashModeEF, 0, 135000, 1, 1, "0.86"},
    {SepIds::kFennBackplane24, kSEPFlashModeEF, 0, 255000, 1, 1, "1.12"},
    {SepIds::kMosvQ9, kSEPFlashModeEF, 0, 375000, 0, 255, "1.2"},
    {SepIds::kFennBackplane4, kSEPFlashModeEF, 0, 135000, 1, 255, "0"},
    {SepIds::kFennBackplaneNvme2, kSEPFlashModeEF, 0, 135000, 1, 255, "0.4"},
    {SepIds::kQjRaK100Sep, kSEPFlashModeEF, 0, 135000, 1, 255, "0"},
    {SepIds::kQjRaT300Sep, kSEPFlashModeEF, 0, 135000, 1, 255, "1.0"},
    {SepIds::kQjRaX900Sep, kSEPFlashModeEF, 0, 135000, 1, 255, "1.06"},
    {SepIds::kVardeExpander24, kSEPFlashModeEF, 0, 135000, 1, 255, "0"},
    {SepIds::kVardeExpander36, kSEPFlashModeEF, 0, 135000, 1, 255, "0.98"},
    {SepIds::kVardeExpander48, kSEPFlashModeEF, 0, 135000, 1, 255, "0.98"},
};
// Adding or dropping a row fails to compile until this count is changed to match.
static_assert(sizeof(kSepFlashRows) / sizeof(kSepFlashRows[0]) == 34,
              "33 products and the generic SEP");

// Only membership is tested, so the order of these keys does not matter.
const char* const kSepResetGroupKeys[] = {SepIds::kBrunaJbod24, SepIds::kBrunaJbod25,
                                          SepIds::kBrunaJbod60, SepIds::kQuennExpander};
const char* const kSepSwitchGroupKeys[] = {SepIds::kTorlaSwitch24, SepIds::kTorlaSwitch6,
                                           SepIds::kTorlaSwitch12};

// Both tables are built once, under the language's guard for local statics,
// and only read afterwards (the const look-up leaves the map's cache alone),
// so the flash threads may read them at once.
const SepFlashRows& SEPFlashProductTable() {
    // The lambda runs once, on first use, and every later call returns that same map.
    static const SepFlashRows table = [] {
        SepFlashRows built;
        for (const SepFlashRow& row : kSepFlashRows) {
            FlashProductInfo info;
            info.mode = row.mode;
            info.transferSize = row.transferSize;
            info.waitMs = row.waitMs;
            info.resetOnFlashError = row.resetOnFlashError;
            info.boxOrder = row.boxOrder;
            built.Insert(SepFlashRows::value_type(row.key, info));
        }
        return built;
    }();
    return table;
}

using SepMinimumRows = Common::map<std::string, std::string>;

const SepMinimumRows& SEPMinimumFirmwareRevision() {
    // Only rows with a minimum are inserted, so GetSEPMinimumFirmwareRevision reads an absent key
    // as minimum "0".
    static const SepMinimumRows table = [] {
        SepMinimumRows built;
        for (const SepFlashRow& row : kSepFlashRows) {
            if (row.minimumRevision != nullptr)
                built.Insert(SepMinimumRows::value_type(row.key, row.minimumRevision));
        }
        return built;
    }();
    return table;
}

// A linear scan with exact string equality, so a key must match including any padding blanks.
bool IsSepKeyInList(const std::string& key, const char* const* keys, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (key == keys[i])
            return true;
    }
    return false;
}

// ---- the controller firmware the operation needs ----

struct SepControllerRow {
    // Rows matched by name apply only when the controller has a firmware version; the other rows
    // test the firmware family attribute.
    bool byName; // false: by firmware family
    const char* value;
    const char* minimum; // null: any version
};

const SepControllerRow kSepControllerRows[] = {
    {true, AC::ATTR_VALUE_CONTROLLER_NAME_VORTAPIN, "1.72"},
    {false, AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_VOLSTANE, "1.94"},
    {false, AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_KADRISO, "1.54"},
    {true, AC::ATTR_VALUE_CONTROLLER_NAME_PLOMMET, "2.49"},
    {false, AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_RVM_SKERLAN, "1.54"},
    {false, AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRIXELLA, "0.02"},
    {false, AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PASKOVANE, "0.01"},
    {false, AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRELLAN, nullptr},
    {false, AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_MELDRA, nullptr},
    {false, AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_OEM1, nullptr},
    {false, AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_FENMARO, nullptr},
};

// Walks the rows in order and returns true at the first matching row whose minimum is absent or
// met; a match with an unmet minimum does not end the walk. A controller without a version reads
// its version as empty, which compares as 0, so it passes only family rows with no minimum.
// Example: version "1.9" against minimum "1.94" compares fraction "9" with "94" and fails.
bool SepControllerFirmwareAllows(Core::Device& controller) {
    const bool hasVersion = controller.HasAttribute(AC::ATTR_NAME_FIRMWARE_VERSION);
    const std::string version =
        hasVersion ? controller.GetAttribute(AC::ATTR_NAME_FIRMWARE_VERSION) : std::string();
    const std::string name =
        hasVersion ? controller.GetAttribute(AC::ATTR_NAME_CONTROLLER_NAME) : std::string();
    const std::string family = controller.GetAttribute(AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY);
    for (const SepControllerRow& row : kSepControllerRows) {
        const bool matches = row.byName ? (hasVersion && name == row.value) : family == row.value;
        if (!matches)
            continue;
        if (row.minimum == nullptr || CompareDecimalVersions(version, row.minimum) >= 0)
            return true;
    }
    return false;
}

// The product key of a SEP of that canonical product id.
std::string SepFlashKeyOf(const std::string& canonicalProductId) {
    // An id already in the table is its own key. An unknown id becomes the generic key only when
    // the ANY_SEP_FLASH capability mask is on; otherwise it stays as it is and later fails
    // IsSEPFlashProductKey.
    const SepFlashRows& table = SEPFlashProductTable();
    if (table.Find(canonicalProductId) == table.End() &&
        IsCapabilityMaskOn(CapabilityMask::ANY_SEP_FLASH))
        return kGenericSEPProductKey;
    return canonicalProductId;
}

bool IsSepRevisionAtMinimum(const std::string& productKey,
                            const Common::shared_ptr<Core::Device>& sep) {
    // A minimum of "0" passes without reading the SEP. Otherwise a missing SEP or revision reads
    // as 0 and fails. Example: minimum "1.16" with revision "1.2" compares fraction "16" with "2",
    // finds 1.16 lower, and passes.
    const std::string minimum = GetSEPMinimumFirmwareRevision(productKey);
    if (CompareDecimalVersions(minimum, "0") == 0)
        return true;
    const std::string revision =
        sep ? sep->GetAttribute(SP::ATTR_NAME_FIRMWARE_REVISION) : std::string();
    return CompareDecimalVersions(minimum, revision) <= 0;
}

// The checks both flash filters make on the controller above the device:
// a CSMI adapter, or an array controller that is neither activating firmware
// nor unusable. A failed array controller, or none at all, refuses.
Core::FilterReturn EvaluateSepFlashParent(const Common::shared_ptr<Core::Device>& parent) {
    Core::FilterReturn result;
    // A null parent, which includes the case of a null device in both filters, is refused as not
    // applicable.
    if (!parent) {
        result.SetUnavailableReason(QM::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
        return result;
    }
    const std::string parentType = parent->GetAttribute(QM::ATTR_NAME_TYPE);
    // An HBA parent is acceptable only as a CSMI adapter; any other HBA is not applicable.
    if (parentType == HB::ATTR_VALUE_TYPE_HBA) {
        if (!parent->HasAttributeValue(HB::ATTR_NAME_ADAPTER_TYPE,
                                       HB::ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA)) {
            result.SetUnavailableReason(QM::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
        }
    } else if (parentType == AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER) {
        // The activation check runs first and the status check only if it passes, so the reason
        // returned comes from the first check that refused.
        FilterOFAStatus activation(1);
        result = Core::Filter::Evaluate(activation, parent);
        if (result.IsAvailable()) {
            FilterControllerStatus status;
            result = Core::Filter::Evaluate(status, parent);
        }
    } else {
        // A failed array controller: nothing on it can be flashed.
        result.SetUnavailableReason(QM::ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK);
    }
    return result;
}

bool IsSepParentHba(const Common::shared_ptr<Core::Device>& parent) {
    // A null parent reads as not an HBA.
    return parent && parent->HasAttributeValue(QM::ATTR_NAME_TYPE, HB::ATTR_VALUE_TYPE_HBA);
}

} // namespace

// Signs are compared first, so any negative value sorts below any non-negative one. Between two
// negatives the magnitude order is reversed, making -2 less than -1. Empty or non-numeric text
// reads as 0, and the answer is always -1, 0 or 1.
int CompareDecimalVersions(const std::string& a, const std::string& b) {
    const SepDecimalText left = ParseSepDecimal(a);
    const SepDecimalText right = ParseSepDecimal(b);
    if (left.negative != right.negative)
        return left.negative ? -1 : 1;
    const int magnitude = CompareSepMagnitudes(left, right);
    return left.negative ? -magnitude : magnitude;
}

std::string GetSEPFlashProductKey(Common::shared_ptr<Core::Device> sep) {
    return SepFlashKeyOf(GetCanonicalEnclosureProductId(sep));
}

SEPFlashCheck CheckSEPForFlash(Common::shared_ptr<Core::Device> sep) {
    SEPFlashCheck check;
    // Works out the canonical id and the key once and derives both verdicts from them, so a caller
    // needing both avoids repeated look-ups.
    check.canonicalProductId = GetCanonicalEnclosureProductId(sep);
    check.productKey = SepFlashKeyOf(check.canonicalProductId);
    check.flashable = IsSEPFlashProductKey(check.productKey);
    check.atMinimum = IsSepRevisionAtMinimum(check.productKey, sep);
    return check;
}

// On a miss, info is left untouched and the function returns false.
bool LookupFlashProductInfo(const std::string& productKey, FlashProductInfo& info) {
    const SepFlashRows& table = SEPFlashProductTable();
    const SepFlashRows::const_iterator found = table.Find(productKey);
    if (found == table.End())
        return false;
    info = found->second;
    return true;
}

void LookupFlashProductInfo(Common::shared_ptr<Core::Device> sep, FlashProductInfo& info) {
    // The found flag is dropped, so info stays as passed in when the key is unknown;
    // IsResettableSEP therefore checks flashability before calling this.
    LookupFlashProductInfo(GetSEPFlashProductKey(sep), info);
}

bool IsSEPFlashProductKey(const std::string& productKey) {
    const SepFlashRows& table = SEPFlashProductTable();
    return table.Find(productKey) != table.End();
}

// The reset and switch group lists are separate from the product table, so a key can be flashable
// without belonging to either group.
bool IsSEPResetGroupKey(const std::string& productKey) {
    return IsSepKeyInList(productKey, kSepResetGroupKeys,
                          sizeof(kSepResetGroupKeys) / sizeof(kSepResetGroupKeys[0]));
}

bool IsSEPSwitchGroupKey(const std::string& productKey) {
    return IsSepKeyInList(productKey, kSepSwitchGroupKeys,
                          sizeof(kSepSwitchGroupKeys) / sizeof(kSepSwitchGroupKeys[0]));
}

std::string GetSEPMinimumFirmwareRevision(const std::string& productKey) {
    const SepMinimumRows& table = SEPMinimumFirmwareRevision();
    const SepMinimumRows::const_iterator found = table.Find(productKey);
    // An absent key answers "0", a minimum that every revision meets.
    return found == table.End() ? std::string("0") : found->second;
}

bool IsFlashableSEPProduct(Common::shared_ptr<Core::Device> sep) {
    return IsSEPFlashProductKey(GetSEPFlashProductKey(sep));
}

bool IsSEPFirmwareAtMinimum(Common::shared_ptr<Core::Device> sep) {
    return IsSepRevisionAtMinimum(GetSEPFlashProductKey(sep), sep);
}

bool IsResettableSEP(Common::shared_ptr<Core::Device> sep) {
    // The flashable check uses the same key as the look-up below, so that look-up always finds a
    // row.
    if (!IsFlashableSEPProduct(sep) || !IsSEPFirmwareAtMinimum(sep))
        return false;
    FlashProductInfo info;
    LookupFlashProductInfo(sep, info);
    return info.mode == kSEPFlashModeEF;
}

// Only EF-mode products reset, and a success always resets. Any other result resets only when
// resetOnFlashError is set and every failure is a device flash error. With a result list, each
// entry must carry that status, so one flash error beside any other status gives false and an
// empty list gives true; without a list, the result's own status decides.
bool ShouldResetSEPsAfterFlash(const FlashProductInfo& info, Core::OperationReturn result) {
    if (info.mode != kSEPFlashModeEF)
        return false;
    if (result.HasAttributeValue(QM::ATTR_NAME_STATUS, QM::ATTR_VALUE_STATUS_SUCCESS))
        return true;
    if (info.resetOnFlashError == 0)
        return false;
    if (result.HasAttribute(QM::ATTR_NAME_OPERATION_RETURN_LIST)) {
        const Common::list<Core::OperationReturn> results =
            result.GetAttributeValue(QM::ATTR_NAME_OPERATION_RETURN_LIST).ToOperationReturnList();
        for (const Core::OperationReturn& each : results) {
            if (!each.HasAttributeValue(QM::ATTR_NAME_STATUS,
                                        QM::ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR))
                return false;
        }
        return true;
    }
    return result.HasAttributeValue(QM::ATTR_NAME_STATUS, QM::ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR);
}

Core::FilterReturn WriteFlashSEPFirmwareFilter::Evaluate(Common::shared_ptr<Core::Device> device) {
    // A null device gives a null parent, which EvaluateSepFlashParent refuses, so the device is
    // dereferenced only after that check has passed.
    const Common::shared_ptr<Core::Device> parent =
        device ? FindParentController(device) : Common::shared_ptr<Core::Device>();
    Core::FilterReturn result = EvaluateSepFlashParent(parent);
    if (!result.IsAvailable())
        return result;
    // Recorded now because the controller firmware check at the end applies only to array
    // controller parents.
    const bool parentIsHba = IsSepParentHba(parent);

    const std::string type = device->GetAttribute(QM::ATTR_NAME_TYPE);
    if (type == SP::ATTR_VALUE_TYPE_SEP) {
        // The product check comes before the revision check, so an unknown product never reports a
        // revision problem.
        const SEPFlashCheck check = CheckSEPForFlash(device);
        if (!check.flashable) {
            result.SetUnavailableReason(QM::ATTR_VALUE_UNAVAILABLE_REASON_SEP_NOT_FLASHABLE);
            return result;
        }
        if (!check.atMinimum) {
            result.SetUnavailableReason(
                QM::ATTR_VALUE_UNAVAILABLE_REASON_SEP_FIRMWARE_BELOW_MINIMUM_REVISION);
            return result;
        }
    } else if (type == AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER || type == HB::ATTR_VALUE_TYPE_HBA) {
        // A controller or HBA is offered the operation when at least one SEP below it passes. When
        // none does, the revision reason is reported even if those SEPs were simply not flashable
        // products.
        Core::DeviceFinder finder(device);
        finder.AddCriterion(QM::ATTR_NAME_TYPE,
                            Core::AttributeValue(std::string(SP::ATTR_VALUE_TYPE_SEP)));
        // One passing SEP is enough: the walk stops there, without visiting
        // the drives of the enclosures after it, each SEP's product worked
        // out once.
        const bool anyFlashable =
            static_cast<bool>(finder.FindFirst(Core::DeviceFinder::DIRECTION_DOWN,
                                               [](const Common::shared_ptr<Core::Device>& sep) {
                                                   return CheckSEPForFlash(sep).Passes();
                                               }));
        if (!anyFlashable) {
            result.SetUnavailableReason(
                QM::ATTR_VALUE_UNAVAILABLE_REASON_SEP_FIRMWARE_BELOW_MINIMUM_REVISION);
            return result;
        }
    } else {
        result.SetUnavailableReason(QM::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
        return result;
    }

    // An HBA parent skips the controller firmware table entirely.
    if (parentIsHba)
        return result;
    // The parent is an array controller here: a failed one was refused above.
    if (!SepControllerFirmwareAllows(*parent)) {
        result.SetUnavailableReason(
            QM::ATTR_VALUE_UNAVAILABLE_REASON_REQUIRE_CONTROLLER_FIRMWARE_UPGRADE);
    }
    return result;
}

// Shares the parent checks with the SEP filter but checks no product or revision. Only a SEP
// device under an array controller must also meet the controller firmware table; any other device
// type passes as soon as its parent does.
Core::FilterReturn WriteFlashSESFirmwareFilter::Evaluate(Common::shared_ptr<Core::Device> device) {
    const Common::shared_ptr<Core::Device> parent =
        device ? FindParentController(device) : Common::shared_ptr<Core::Device>();
    Core::FilterReturn result = EvaluateSepFlashParent(parent);
    if (!result.IsAvailable())
        return result;
    if (device->HasAttributeValue(QM::ATTR_NAME_TYPE, SP::ATTR_VALUE_TYPE_SEP) &&
        !IsSepParentHba(parent) && !SepControllerFirmwareAllows(*parent)) {
        result.SetUnavailableReason(
            QM::ATTR_VALUE_UNAVAILABLE_REASON_REQUIRE_CONTROLLER_FIRMWARE_UPGRADE);
    }
    return result;
}

} // namespace Operations
