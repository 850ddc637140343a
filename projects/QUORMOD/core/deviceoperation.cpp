/*
 * Gives every operation its shared behaviour: visiting hands the device back to the operation, the
 * default capability root is empty, and the default filter is a NullFilter. Arguments are an
 * ordered list of action, name and value; lookups by name take the first entry with that name.
 * ResolveArguments walks the capability tree for a device. Each child of a node is a class naming
 * an attribute and an action, and each child of a class is an instance offering one value. The
 * walk checks the given values against the instances, adds the defaults that are missing, and
 * descends into the chosen instances.
 */
#include "projects/QUORMOD/core/deviceoperation.h"

#include "projects/QUORMOD/core/device.h"
#include "projects/QUORMOD/core/vocabulary.h"

namespace Core {

namespace Names = Interface::QUORMod;

OperationReturn VisitorDevice::visit(Device& device) {
    // The device dispatches back to the overload of the operation that fits its own type.
    return device.Accept(*this);
}

FilterReturn NullFilter::Evaluate(Common::shared_ptr<Device>) {
    return FilterReturn();
}

FilterReturn EvaluateOperationFilter(DeviceOperation& operation,
                                     const Common::shared_ptr<Device>& device) {
    Common::shared_ptr<Filter> filter = operation.pFilterImpl();
    if (!filter) {
        // An operation whose filter call yields null gets the default verdict.
        return FilterReturn();
    }
    return Filter::Evaluate(*filter, device);
}

DeviceOperation::DeviceOperation(int kind) : passMask(kind), arguments(), context() {}

DeviceOperation::~DeviceOperation() = default;

OperationReturn DeviceOperation::visit(Device& device) {
    return VisitorDevice::visit(device);
}

Common::shared_ptr<Capability> DeviceOperation::GetCapabilities(Common::shared_ptr<Device>) {
    return Common::shared_ptr<Capability>(new Capability());
}

Common::shared_ptr<Filter> DeviceOperation::pFilterImpl() {
    return Common::shared_ptr<Filter>(new NullFilter());
}

void DeviceOperation::SetContext(const Common::shared_ptr<OperationContext>& newContext) {
    context = newContext;
}

namespace {

bool SameEntry(const DeviceOperation::Argument& a, const DeviceOperation::Argument& b) {
    return a.first == b.first && a.second.first == b.second.first &&
           a.second.second == b.second.second;
}

} // namespace

void DeviceOperation::AddArgument(const Argument& argument) {
    // The entry may be an element of this very list: copy it first.
    const Argument entry(argument);
    // An identical entry ends up moved to the end, so each exact triple appears at most once;
    // entries with the same name and different values stay side by side.
    RemoveArgument(entry);
    arguments.PushBack(entry);
}

void DeviceOperation::AddArgument(EnAction action, const std::string& name,
                                  const AttributeValue& value) {
    AddArgument(Argument(action, Common::pair<std::string, AttributeValue>(name, value)));
}

void DeviceOperation::RemoveArgument(const Argument& argument) {
    // Only the first identical entry is removed.
    for (auto it = arguments.Begin(); it != arguments.End(); ++it) {
        if (SameEntry(*it, argument)) {
            arguments.erase(it);
            return;
        }
    }
}

void DeviceOperation::ClearArguments() {
    arguments.clear();
}

bool DeviceOperation::HasArgument(const std::string& name) const {
    for (const auto& entry : arguments) {
        if (entry.second.first == name) {
            return true;
        }
    }
    return false;
}

std::string DeviceOperation::GetArgument(const std::string& name) const {
    return GetArgumentValue(name).ToString();
}

AttributeValue DeviceOperation::GetArgumentValue(const std::string& name) const {
    // The first entry with the name wins; an absent name yields a default AttributeValue, whose
    // text GetArgument returns.
    for (const auto& entry : arguments) {
        if (entry.second.first == name) {
            return entry.second.second;
        }
    }
    return AttributeValue();
}

bool DeviceOperation::IsArgumentValue(const std::string& name, const std::string& text) const {
    return HasArgument(name) && GetArgument(name) == text;
}

int DeviceOperation::ResolveArguments(Common::shared_ptr<Device> device) {
    int result = 0;
    Common::shared_ptr<Capability> root = GetCapabilities(device);
    if (root) {
        // A null capability root leaves the result at 0.
        ResolveCapabilityArguments(root, result);
    }
    return result;
}

namespace {

bool IsDefault(Capability& instance) {
    return instance.HasAttributeValue(Names::ATTR_NAME_DEFAULT_VALUE,
                                      Names::ATTR_VALUE_DEFAULT_VALUE_TRUE);
}

} // namespace

void DeviceOperation::ResolveCapabilityArguments(const Common::shared_ptr<Capability>& node,
                                                 int& result) {
    // The children are walked from a copy: resolving adds arguments only,
    // but a capability query may hand out shared nodes.
    Capability::Children classes;
    for (auto it = node->ChildrenBegin(); it != node->ChildrenEnd(); ++it) {
        classes.PushBack(*it);
    }
    for (const Common::shared_ptr<Capability>& klass : classes) {
        const std::string name = klass->GetAttribute(Names::ATTR_NAME_ATTRIBUTE_NAME);
        const std::string action = klass->GetAttribute(Names::ATTR_NAME_ACTION);
        Capability::Children instances;
        for (auto it = klass->ChildrenBegin(); it != klass->ChildrenEnd(); ++it) {
            instances.PushBack(*it);
        }
        // When the caller gave a value for this name, each given value must match an instance,
        // looked up by its string form.
        if (HasArgument(name)) {
            // A copy of the matching values: walking an instance may add an
            // entry that replaces the one under the walk.
            Common::list<AttributeValue> values;
            for (const auto& entry : arguments) {
                if (entry.second.first == name) {
                    values.PushBack(entry.second.second);
                }
            }
            for (const AttributeValue& value : values) {
                CapabilityFinder finder(klass);
                finder.AddCriterion(name, AttributeValue(value.ToString()));
                Common::shared_ptr<Capability> instance = finder.FindFirst();
                if (instance) {
                    ResolveCapabilityArguments(instance, result);
                } else {
                    // 2 overwrites whatever came before, including 1.
                    result = 2;
                }
            }
        } else if (action == Names::ATTR_VALUE_ACTION_ABSOLUTE ||
                   action == Names::ATTR_VALUE_ACTION_BOTH) {
            bool any = false;
            for (const Common::shared_ptr<Capability>& instance : instances) {
                if (!IsDefault(*instance)) {
                    continue;
                }
                any = true;
                // Once added, the name is present, so a later class with the same name takes the
                // first branch and checks this value.
                AddArgument(ACTION_VALUE, name, AttributeValue(instance->GetAttribute(name)));
                ResolveCapabilityArguments(instance, result);
            }
            // 1 is set only while the result is still 0, so an earlier 2 is never downgraded.
            if (!any && result == 0) {
                result = 1;
            }
        } else if (action == Names::ATTR_VALUE_ACTION_RELATIVE) {
            for (const Common::shared_ptr<Capability>& instance : instances) {
                // Every instance of a relative class is added, so one name may get several
                // entries, each marked by whether it is the default.
                AddArgument(IsDefault(*instance) ? ACTION_RELATIVE_DEFAULT : ACTION_RELATIVE, name,
                            AttributeValue(instance->GetAttribute(name)));
                ResolveCapabilityArguments(instance, result);
            }
        } else {
            // Any other action adds no arguments but still descends into the default instances.
            for (const Common::shared_ptr<Capability>& instance : instances) {
                if (IsDefault(*instance)) {
                    ResolveCapabilityArguments(instance, result);
                }
            }
        }
    }
}

} // namespace Core
