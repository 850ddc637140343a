#pragma once

#include <string>

#include "projects/COMMON/list.h"
#include "projects/COMMON/map.h"
#include "projects/COMMON/sharedptr.h"
#include "projects/QUORMOD/core/attributesource.h"

namespace Core {

class Capability;

// What takes capability nodes as children.
class CapabilitySubscriber {
public:
    virtual ~CapabilitySubscriber() = default;

    virtual void AddCapability(Common::shared_ptr<Capability> capability) = 0;
    virtual void RemoveCapability(Common::shared_ptr<Capability> capability) = 0;

    // Hands a shared copy of the capability to the subscriber.
    static void AddCapability(CapabilitySubscriber& subscriber,
                              const Common::shared_ptr<Capability>& capability);
};

// What publishes an argument schema of its own (operations with arguments).
class CapabilityPublisher {
public:
    virtual ~CapabilityPublisher() = default;
};

// A node of an operation's argument schema: an attribute store with ordered
// children and a kind text. A plain node is the root of a schema; its
// children are argument classes, whose children are the values offered.
class Capability : public AttributePublisher, public AttributeSource, public CapabilitySubscriber {
public:
    using Children = Common::list<Common::shared_ptr<Capability>>;

    // The root of a schema (kind ATTR_NAME_CAPABILITY), without children.
    Capability();
    ~Capability() override;

    Capability(const Capability&) = delete;
    Capability& operator=(const Capability&) = delete;

    // The node's kind text.
    std::string GetName() const { return name; }

    Children::const_iterator ChildrenBegin() const { return children.Begin(); }
    Children::const_iterator ChildrenEnd() const { return children.End(); }

    // Appends the child. A value added to an argument class is first renamed
    // to the class's argument name, and an earlier value of the same text is
    // dropped, so each value appears once, at the position it was last added.
    void AddCapability(Common::shared_ptr<Capability> child) override;
    // Removes the first child that is the same object; nothing when none.
    void RemoveCapability(Common::shared_ptr<Capability> child) override;
    using CapabilitySubscriber::AddCapability;

protected:
    explicit Capability(const std::string& kind);

private:
    std::string name;
    Children children;
};

} // namespace Core

// One argument of an operation: its name, the kind of its values, how many
// it takes, how a value is applied and whether only the listed values are
// allowed. Its children are the values offered.
class CapabilityClass : public Core::Capability {
public:
    CapabilityClass(const Core::AttributeValue& attributeName,
                    const Core::AttributeValue& instanceType,
                    const Core::AttributeValue& cardinality, const Core::AttributeValue& action,
                    const Core::AttributeValue& instanceRange);
    ~CapabilityClass() override = default;
};

// One value offered for an argument, marked as the default and as the
// current value when the flags say so. Its children are further argument
// classes that apply when this value is chosen.
class CapabilityInstance : public Core::Capability {
public:
    CapabilityInstance(const Core::AttributeValue& value, const bool& isDefault,
                       const bool& isCurrent);
    ~CapabilityInstance() override = default;
};

namespace Core {

// Searches the direct children of one capability node for those that carry
// every criterion's name with the criterion value's text.
class CapabilityFinder {
public:
    explicit CapabilityFinder(const Common::shared_ptr<Capability>& root);

    // A second criterion of the same name replaces the first.
    void AddCriterion(const std::string& name, const AttributeValue& value);

    // The matching children in child order; every child without criteria.
    Common::list<Common::shared_ptr<Capability>> FindAll() const;
    // The first of them, or an empty pointer.
    Common::shared_ptr<Capability> FindFirst() const;

private:
    bool Matches(const Capability& node) const;

    Common::shared_ptr<Capability> root;
    Common::map<std::string, AttributeValue> criteria;
};

} // namespace Core
