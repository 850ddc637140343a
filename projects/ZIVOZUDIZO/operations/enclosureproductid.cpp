/*
 * Maps enclosure product ids to a canonical family id and sets an enclosure's marketing name. Ids
 * starting with "IE " or "EE " are resolved by climbing the device tree to the first device with a
 * controller name and checking that device's firmware family. Other ids are matched against the
 * constant family lists, in order. The marketing name comes from a table built once, tried first
 * with the raw id and then with the canonical one, falling back to a generic name.
 */
#include "projects/ZIVOZUDIZO/operations/enclosureproductid.h"

#include <cstddef>

#include "projects/COMMON/map.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/enclosureproductids.h"

namespace Operations {

namespace {

namespace SE = Interface::ZivozudIzo::StorageEnclosure;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace Ids = EnclosureProductIds;

const char kInternalPrefix[] = "IE ";
const char kExternalPrefix[] = "EE ";
const char kGenericMarketingName[] = "Storage Enclosure";

// A canonical id and the array of source ids that map to it; count is that array's length.
struct Family {
    const char* canonical;
    const char* const* sources;
    std::size_t count;
};

const char* const family1[] = {Ids::kKvrBackplane8A, Ids::kKvrBackplane8B};
const char* const family2[] = {Ids::kKvrJbod12};
const char* const family3[] = {Ids::kTarnX41A, Ids::kTarnX41B, Ids::kTarnX41C};
const char* const family4[] = {Ids::kMosvQ7Sas, Ids::kMosvQ7Sata, Ids::kMosvQ8};
const char* const family5[] = {Ids::kPeloBladeK1, Ids::kPeloBladeK2, Ids::kPeloBladeK3,
                               Ids::kPeloBladeK4, Ids::kPeloBladeK5};
const char* const family6[] = {Ids::kOrsk2uA, Ids::kOrsk2uB};
const char* const family7[] = {Ids::kOrsk1uA, Ids::kOrsk1uB, Ids::kOrsk1uC, Ids::kOrsk1uD};

// Counts the elements with sizeof, so each list passed in must be a true array, not a pointer.
#define CP_FAMILY(canonical, list)                                                                 \
    { canonical, list, sizeof(list) / sizeof(list[0]) }
// Tried in this order; the first two give the prefix rule's ids.
const Family families[] = {
    CP_FAMILY(Ids::kCanonicalInternal, family1),  CP_FAMILY(Ids::kCanonicalExternal, family2),
    CP_FAMILY(Ids::kTarnX41Canonical, family3),   CP_FAMILY(Ids::kMosvQ7Canonical, family4),
    CP_FAMILY(Ids::kPeloBladeCanonical, family5), CP_FAMILY(Ids::kOrsk2uCanonical, family6),
    CP_FAMILY(Ids::kOrsk1uCanonical, family7),
};
#undef CP_FAMILY

using MarketingNames = Common::map<std::string, std::string>;

// Built once, on the first call, under the language's guard for local
// statics, and only read afterwards (the const look-up leaves the map's
// look-up cache alone), so concurrent callers need no lock.
const MarketingNames& MarketingNameTable() {
    static const MarketingNames table = [] {
        // Rows of product id and marketing name; several ids may share one name.
        static const char* const rows[][2] = {
            {Ids::kTarnX41Canonical, "Tarnwick X41 Disk Enclosure"},
            {Ids::kTarnX41A, "Tarnwick X41 Disk Enclosure"},
            {Ids::kMosvQ7Canonical, "Mosvik Q7 Storage Shelf"},
            {Ids::kMosvQ7Sas, "Mosvik Q7 SAS Shelf"},
            {Ids::kPeloBladeCanonical, "Pelorin Blade Drive Module"},
            {Ids::kPeloBladeK1, "Pelorin K1 Drive Module"},
            {Ids::kPeloBladeK2, "Pelorin K1 Drive Module"},
            {Ids::kOrsk2uA, "Orskel 2U 12LFF Drive Cage"},
            {Ids::kOrsk1uA, "Orskel 1U 8SFF Drive Cage"},
            {Ids::kVeldModule4, "Veldan 4SFF Drive Module"},
            {Ids::kVeldModule6, "Veldan 6SFF Drive Module"},
            {Ids::kVeldTower8, "Veldan 8LFF Tower Cage"},
            {Ids::kBrunaJbod24, "Brunavik 24SFF JBOD"},
            {Ids::kBrunaJbod25, "Brunavik 25SFF JBOD"},
            {Ids::kBrunaJbod60, "Brunavik 60LFF Dense JBOD"},
            {Ids::kSoltBlade2, "Soltera 2SFF Blade Drive Cage"},
            {Ids::kSoltBlade4, "Soltera 4SFF Blade Drive Cage"},
            {Ids::kSoltStorage12, "Soltera 12LFF Storage Blade"},
            {Ids::kQuennExpander, "Quennel 2U Expander Shelf"},
            {Ids::kQuennCage, "Quennel 4U Drive Cage"},
        };
        MarketingNames built;
        // Each row becomes one entry, from product id to name.
        for (const auto& row : rows)
            built.Insert(MarketingNames::value_type(row[0], row[1]));
        return built;
    }();
    return table;
}

// Compares only the first three characters, so each prefix must be exactly three long; a text
// shorter than three never matches.
bool HasPrefix(const std::string& text, const char* prefix) {
    return text.size() >= 3 && text.compare(0, 3, prefix) == 0;
}

} // namespace

std::string GetCanonicalEnclosureProductId(Common::shared_ptr<Core::Device> device) {
    // No lock: the tables are constant, and a lock held while walking up the
    // tree (whose look-ups take the tree lock) would order against the tree
    // lock the opposite way for callers that already hold it.
    if (!device || !device->HasAttribute(SE::ATTR_NAME_PRODUCT_ID))
        return std::string();
    const std::string productId = device->GetAttribute(SE::ATTR_NAME_PRODUCT_ID);

    const bool internal = HasPrefix(productId, kInternalPrefix);
    if (internal || HasPrefix(productId, kExternalPrefix)) {
        Common::shared_ptr<Core::Device> current = device;
        // Climbs until a device carries a controller name or has no parent; when neither holds,
        // the firmware test below runs on the topmost device reached.
        while (current->HasParent() && !current->HasAttribute(AC::ATTR_NAME_CONTROLLER_NAME)) {
            Common::shared_ptr<Core::Device> parent = current->GetParent();
            // A parent flag with no parent object ends the climb at the current device.
            if (!parent)
                break;
            current = parent;
        }
        // Only this firmware family turns a prefixed id into a canonical one. For example, an "IE
        // " id under it gives kCanonicalInternal, while under any other controller the id comes
        // back unchanged.
        if (current->HasAttributeValue(AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY,
                                       AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_RVM_SKERLAN)) {
            return internal ? Ids::kCanonicalInternal : Ids::kCanonicalExternal;
        }
        return productId;
    }

    // Families are tried in table order and the first match wins; prefixed ids never reach this
    // loop.
    for (const Family& family : families) {
        for (std::size_t i = 0; i < family.count; ++i) {
            if (productId == family.sources[i])
                return family.canonical;
        }
    }
    // An id found in no family is returned as given.
    return productId;
}

void SetEnclosureMarketingName(Common::shared_ptr<Core::Device> enclosure) {
    if (!enclosure)
        return;
    const MarketingNames& table = MarketingNameTable();
    // The generic name stands when the device has no product id or when neither look-up finds a
    // row.
    std::string name = kGenericMarketingName;
    if (enclosure->HasAttribute(SE::ATTR_NAME_PRODUCT_ID)) {
        MarketingNames::const_iterator found =
            table.Find(enclosure->GetAttribute(SE::ATTR_NAME_PRODUCT_ID));
        // The canonical id is tried only when the raw id has no row. For example, kTarnX41B has no
        // row of its own but maps to kTarnX41Canonical, which does.
        if (found == table.End())
            found = table.Find(GetCanonicalEnclosureProductId(enclosure));
        if (found != table.End())
            name = found->second;
    }
    // The name is always set, the generic one included.
    Core::AttributeSubscriber::SetStringAttribute(*enclosure, SE::ATTR_NAME_MARKETING_NAME, name);
}

} // namespace Operations
