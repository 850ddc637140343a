#pragma once

#include <string>

#include "projects/COMMON/pair.h"
#include "projects/QUORMOD/core/attributevalue.h"

namespace Core {

// One named attribute.
using Attribute = Common::pair<std::string, AttributeValue>;

// What receives attributes: attribute stores, results, filter results.
class AttributeSubscriber {
public:
    virtual ~AttributeSubscriber() = default;

    // Stores the attribute, replacing one of the same name.
    virtual void SetAttribute(const Attribute& attribute) = 0;
    // Removes the attribute of that name; false when there was none.
    virtual bool RemoveAttribute(const std::string& name) = 0;
    // SetAttribute for an attribute the caller gives up: a store may take
    // over its name and value instead of copying them. By default it is
    // stored as a copy. A class that overrides one of the two declares both.
    // Declared last, so that the slots before it stay those of a subscriber
    // that only copies.
    virtual void SetAttribute(Attribute&& attribute) {
        SetAttribute(static_cast<const Attribute&>(attribute));
    }

    // Stores name = text as a text value, also when the text is empty.
    static void SetStringAttribute(AttributeSubscriber& subscriber, const std::string& name,
                                   const std::string& text);
    static void SetAttributeThunk(AttributeSubscriber& subscriber, const Attribute& attribute);
    static bool RemoveAttributeThunk(AttributeSubscriber& subscriber, const std::string& name);
};

// Everything that produces attributes: operations, results, devices.
class AttributePublisher {
public:
    virtual ~AttributePublisher() = default;

    // Hands the attribute to the subscriber unless `force` is false and the
    // value's text is empty, so that an attribute that would read empty is
    // simply absent. Publishing a name again replaces its value.
    static void PublishNonEmpty(AttributeSubscriber& subscriber, const Attribute& attribute,
                                bool force);
    static void PublishNonEmpty(AttributeSubscriber& subscriber, Attribute&& attribute,
                                bool force);
};

} // namespace Core
