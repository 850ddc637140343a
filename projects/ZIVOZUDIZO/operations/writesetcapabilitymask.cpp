/*
 * Lets a caller switch the library's capability masks by name and publishes each mask's allowed
 * values with its default and current state. One table row per mask ties the mask to its attribute
 * name, its enable and disable value texts, its state at load, and whether only disabling is
 * offered. The visit looks each argument's name up in that table and sets the mask through
 * SetCapabilityMask. GetCapabilities reads each mask through IsCapabilityMaskOn and builds one
 * capability class per row. Both walk the same table, so a row added to it is accepted and
 * published together.
 */
#include "projects/ZIVOZUDIZO/operations/writesetcapabilitymask.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/librarysettings.h"

namespace Operations {

namespace {

namespace MR = Interface::ZivozudIzo::ModRoot;
namespace QM = Interface::QUORMod;
using CapabilityPtr = Common::shared_ptr<Core::Capability>;

// One schema entry. Its three texts point at vocabulary constants and are compared by content
// against argument names and values.
struct MaskRow {
    CapabilityMask mask;
    const char* name;
    const char* enable;
    const char* disable;
    bool atLoad;      // the switch's state when the library is loaded: the default
    bool disableOnly; // the schema offers only the DISABLE value
};

// Builds a row from the mask's bare name by pasting it into the enumerator and the vocabulary
// constant names. For example, QEV gives CapabilityMask::QEV, ATTR_NAME_CAPABILITY_MASK_QEV, and
// its _ENABLE and _DISABLE values.
#define MASK_ROW(word, atLoad, disableOnly)                                                        \
    {                                                                                              \
        CapabilityMask::word, MR::ATTR_NAME_CAPABILITY_MASK_##word,                                \
            MR::ATTR_VALUE_CAPABILITY_MASK_##word##_ENABLE,                                        \
            MR::ATTR_VALUE_CAPABILITY_MASK_##word##_DISABLE, atLoad, disableOnly                   \
    }

// In schema order, which is also the order names are compared in.
const MaskRow kMasks[] = {
    MASK_ROW(EXPERIMENTAL, false, false),
    MASK_ROW(QEV, false, false),
    MASK_ROW(GENERIC_CONTROLLER, false, false),
    MASK_ROW(OFFLINE, false, false),
    MASK_ROW(ACOUSTIC_DEBUG, false, false),
    MASK_ROW(WYB_SCRIPTING, false, false),
    MASK_ROW(WYB_SCRIPTING_SPLITJOIN, false, false),
    MASK_ROW(ANY_SEP_FLASH, true, false),
    MASK_ROW(READ_PDRIVE_CONTROLLER_INFO, false, false),
    MASK_ROW(ENCRYPTION_SUPPORT, true, true),
    MASK_ROW(ORLANE_SUPPORT, true, true),
    MASK_ROW(VENTRIS_SUPPORT, true, true),
    MASK_ROW(SANITIZE_SUPPORT, true, false),
    MASK_ROW(DIRECT_ACCESS_SANITIZE_SUPPORT, true, false),
    MASK_ROW(DEVELOPMENT_MOCK_INTERFACE_SUPPORT, false, false),
    MASK_ROW(SSD_VENTRIS_DEFAULT, true, false),
};

#undef MASK_ROW

// Ties the table length to the mask count, so adding a mask without a row, or a row without a
// mask, stops the build.
static_assert(sizeof kMasks / sizeof kMasks[0] == kCapabilityMaskCount,
              "one schema row per capability mask");

// Linear search by exact name; returns the first matching row, or null for a name not in the
// table.
const MaskRow* FindMask(const std::string& name) {
    for (const MaskRow& row : kMasks) {
        if (name == row.name) {
            return &row;
        }
    }
    return nullptr;
}

// Adds one allowed value to a mask's capability class, flagged as the default and as the current
// value exactly as given.
void CapabilityMaskAddValue(const CapabilityPtr& owner, const char* value, bool isDefault,
                            bool isCurrent) {
    Core::CapabilitySubscriber::AddCapability(
        *owner,
        CapabilityPtr(new CapabilityInstance(Core::AttributeValue(value), isDefault, isCurrent)));
}

} // namespace

WriteSetCapabilityMask::WriteSetCapabilityMask() : Core::DeviceOperation(7) {}

WriteSetCapabilityMask::~WriteSetCapabilityMask() = default;

Core::OperationReturn WriteSetCapabilityMask::visit(Schema::ModRoot& /*device*/) {
    for (ArgumentList::iterator it = ArgumentsBegin(); it != ArgumentsEnd(); ++it) {
        // An argument counts only if its key is the action value and its name is in the table; any
        // other argument ends the visit with a failure.
        const MaskRow* row = it->first == ACTION_VALUE ? FindMask(it->second.first) : nullptr;
        if (row == nullptr) {
            // Masks switched by earlier entries stay switched.
            return Core::OperationReturn(QM::ATTR_VALUE_STATUS_FAILURE);
        }
        const std::string value = it->second.second.ToString();
        // A value that matches neither the enable nor the disable text leaves the mask as it is,
        // and the loop goes on.
        if (value == row->enable) {
            SetCapabilityMask(row->mask, true);
        } else if (value == row->disable) {
            SetCapabilityMask(row->mask, false);
        }
    }
    return Core::OperationReturn(QM::ATTR_VALUE_STATUS_SUCCESS);
}

Common::shared_ptr<Core::Capability>
WriteSetCapabilityMask::GetCapabilities(Common::shared_ptr<Core::Device> /*device*/) {
    CapabilityPtr root(new Core::Capability());
    for (const MaskRow& row : kMasks) {
        CapabilityPtr maskClass(
            new CapabilityClass(Core::AttributeValue(row.name),
                                Core::AttributeValue(QM::ATTR_VALUE_INSTANCE_TYPE_STRING),
                                Core::AttributeValue(QM::ATTR_VALUE_CARDINALITY_SINGLE),
                                Core::AttributeValue(QM::ATTR_VALUE_ACTION_ABSOLUTE),
                                Core::AttributeValue(QM::ATTR_VALUE_INSTANCE_RANGE_CLOSED)));
        const bool on = IsCapabilityMaskOn(row.mask);
        // A disable-only mask publishes a single value that is never the default and is current
        // only while the mask is off.
        if (row.disableOnly) {
            CapabilityMaskAddValue(maskClass, row.disable, false, !on);
        } else {
            // Exactly one of the two values is the default and exactly one is current. For
            // ANY_SEP_FLASH, which is on at load and currently off, ENABLE is the default and
            // DISABLE is the current value.
            CapabilityMaskAddValue(maskClass, row.enable, row.atLoad, on);
            CapabilityMaskAddValue(maskClass, row.disable, !row.atLoad, !on);
        }
        Core::CapabilitySubscriber::AddCapability(*root, maskClass);
    }
    return root;
}

std::string WriteSetCapabilityMask::GetOperationName() {
    return MR::OPERATION_WRITE_SET_CAPABILITY_MASK;
}

int WriteSetCapabilityMask::GetCategory() {
    return CATEGORY_WRITE;
}

Common::shared_ptr<Core::Filter> WriteSetCapabilityMask::pFilterImpl() {
    // The masks are offered on the root at all times.
    class WriteSetCapabilityMaskFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return Core::FilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new WriteSetCapabilityMaskFilter());
}

} // namespace Operations
