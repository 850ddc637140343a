/*
 * Builds and searches argument-schema trees. A Capability is an attribute store with a kind text
 * and an ordered list of shared children. When a class node receives an instance node,
 * AddCapability moves the instance's value to the attribute named by the class's
 * ATTR_NAME_ATTRIBUTE_NAME and drops earlier children holding the same value before appending.
 * That attribute is set in the CapabilityClass constructor, so it is present before any child
 * arrives. CapabilityFinder filters only a root's direct children, by text equality with each
 * criterion.
 */
#include "projects/QUORMOD/core/capability.h"

#include "projects/QUORMOD/core/vocabulary.h"

namespace Core {

namespace Q = Interface::QUORMod;

// Hands a fresh shared copy to the virtual overload, leaving the caller's pointer as it was.
void CapabilitySubscriber::AddCapability(CapabilitySubscriber& subscriber,
                                         const Common::shared_ptr<Capability>& capability) {
    subscriber.AddCapability(Common::shared_ptr<Capability>(capability));
}

Capability::Capability() : Capability(Q::ATTR_NAME_CAPABILITY) {}

Capability::Capability(const std::string& kind)
    : AttributePublisher(), AttributeSource(), CapabilitySubscriber(), name(kind), children() {}

Capability::~Capability() = default;

void Capability::AddCapability(Common::shared_ptr<Capability> child) {
    if (!child) {
        return;
    }
    // With argument "X" and a child holding ATTR_NAME_CAPABILITY_INSTANCE "5", the child ends up
    // with X = "5" and loses the instance attribute. Any earlier child with X = "5" is erased, and
    // the new child goes last.
    if (name == Q::ATTR_NAME_CAPABILITY_CLASS && child->name == Q::ATTR_NAME_CAPABILITY_INSTANCE) {
        const std::string argument = GetAttribute(Q::ATTR_NAME_ATTRIBUTE_NAME);
        std::string value;
        if (child->HasAttribute(Q::ATTR_NAME_CAPABILITY_INSTANCE)) {
            value = child->GetAttribute(Q::ATTR_NAME_CAPABILITY_INSTANCE);
            child->SetAttribute(Attribute(argument, AttributeValue(value)));
            // When the argument name is ATTR_NAME_CAPABILITY_INSTANCE itself, removing it would
            // erase the value just set.
            if (argument != Q::ATTR_NAME_CAPABILITY_INSTANCE) {
                child->RemoveAttribute(Q::ATTR_NAME_CAPABILITY_INSTANCE);
            }
        } else {
            // Already carries its value under the argument's name (added to
            // this or another class before): keep the value, do not blank it.
            value = child->GetAttribute(argument);
        }
        // Runs before the append, so the new child is never erased itself; erase hands back the
        // next position.
        for (Children::const_iterator it = children.Begin(); it != children.End();) {
            if ((*it)->HasAttributeValue(argument, value)) {
                it = children.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Other parent and child kinds are appended with no duplicate check.
    children.PushBack(child);
}

void Capability::RemoveCapability(Common::shared_ptr<Capability> child) {
    for (Children::const_iterator it = children.Begin(); it != children.End(); ++it) {
        // Matches on object identity only; a different node with equal attributes is not removed.
        if (it->get() == child.get()) {
            children.erase(it);
            return;
        }
    }
}

CapabilityFinder::CapabilityFinder(const Common::shared_ptr<Capability>& start)
    : root(start), criteria() {}

void CapabilityFinder::AddCriterion(const std::string& name, const AttributeValue& value) {
    criteria.Insert(Attribute(name, value));
}

// Each criterion value is compared by its text, so an int 5 criterion matches a stored "5"; with
// no criteria every node matches.
bool CapabilityFinder::Matches(const Capability& node) const {
    for (const Attribute& criterion : criteria) {
        if (!node.HasAttributeValue(criterion.first, criterion.second.ToString())) {
            return false;
        }
    }
    return true;
}

Common::list<Common::shared_ptr<Capability>> CapabilityFinder::FindAll() const {
    Common::list<Common::shared_ptr<Capability>> found;
    if (!root) {
        return found;
    }
    for (auto it = root->ChildrenBegin(); it != root->ChildrenEnd(); ++it) {
        // Null children are skipped, and grandchildren are never visited.
        if (*it && Matches(**it)) {
            found.PushBack(*it);
        }
    }
    return found;
}

Common::shared_ptr<Capability> CapabilityFinder::FindFirst() const {
    if (root) {
        for (auto it = root->ChildrenBegin(); it != root->ChildrenEnd(); ++it) {
            if (*it && Matches(**it)) {
                return *it;
            }
        }
    }
    return Common::shared_ptr<Capability>();
}

} // namespace Core

CapabilityClass::CapabilityClass(const Core::AttributeValue& attributeName,
                                 const Core::AttributeValue& instanceType,
                                 const Core::AttributeValue& cardinality,
                                 const Core::AttributeValue& action,
                                 const Core::AttributeValue& instanceRange)
    : Core::Capability(Interface::QUORMod::ATTR_NAME_CAPABILITY_CLASS) {
    namespace Q = Interface::QUORMod;
    SetAttribute(Core::Attribute(Q::ATTR_NAME_ATTRIBUTE_NAME, attributeName));
    SetAttribute(Core::Attribute(Q::ATTR_NAME_INSTANCE_TYPE, instanceType));
    SetAttribute(Core::Attribute(Q::ATTR_NAME_CARDINALITY, cardinality));
    SetAttribute(Core::Attribute(Q::ATTR_NAME_ACTION, action));
    SetAttribute(Core::Attribute(Q::ATTR_NAME_INSTANCE_RANGE, instanceRange));
}

// The value is stored under ATTR_NAME_CAPABILITY_INSTANCE, the name a class node renames on
// adding. Each flag adds its attribute only when true; a false flag leaves it absent rather than
// stored as false.
CapabilityInstance::CapabilityInstance(const Core::AttributeValue& value, const bool& isDefault,
                                       const bool& isCurrent)
    : Core::Capability(Interface::QUORMod::ATTR_NAME_CAPABILITY_INSTANCE) {
    namespace Q = Interface::QUORMod;
    SetAttribute(Core::Attribute(Q::ATTR_NAME_CAPABILITY_INSTANCE, value));
    if (isCurrent) {
        SetAttribute(Core::Attribute(Q::ATTR_NAME_CURRENT_VALUE,
                                     Core::AttributeValue(Q::ATTR_VALUE_CURRENT_VALUE_TRUE)));
    }
    if (isDefault) {
        SetAttribute(Core::Attribute(Q::ATTR_NAME_DEFAULT_VALUE,
                                     Core::AttributeValue(Q::ATTR_VALUE_DEFAULT_VALUE_TRUE)));
    }
}
