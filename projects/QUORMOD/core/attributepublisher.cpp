/*
 * Static helpers that hand attributes to an AttributeSubscriber through its virtual SetAttribute
 * and RemoveAttribute. PublishNonEmpty adds a filter that drops attributes whose text is empty.
 */
#include "projects/QUORMOD/core/attributepublisher.h"

#include <utility>

namespace Core {

void AttributeSubscriber::SetStringAttribute(AttributeSubscriber& subscriber,
                                             const std::string& name, const std::string& text) {
    // Calls SetAttribute directly rather than PublishNonEmpty, so an empty text is stored too.
    subscriber.SetAttribute(Attribute(name, AttributeValue(text)));
}

void AttributeSubscriber::SetAttributeThunk(AttributeSubscriber& subscriber,
                                            const Attribute& attribute) {
    subscriber.SetAttribute(attribute);
}

bool AttributeSubscriber::RemoveAttributeThunk(AttributeSubscriber& subscriber,
                                               const std::string& name) {
    return subscriber.RemoveAttribute(name);
}

void AttributePublisher::PublishNonEmpty(AttributeSubscriber& subscriber,
                                         const Attribute& attribute, bool force) {
    // With force false, an attribute whose text is empty never reaches the subscriber; with force
    // true it is stored anyway.
    if (!force && attribute.second.HasEmptyText()) {
        return;
    }
    subscriber.SetAttribute(attribute);
}

void AttributePublisher::PublishNonEmpty(AttributeSubscriber& subscriber, Attribute&& attribute,
                                         bool force) {
    if (!force && attribute.second.HasEmptyText()) {
        return;
    }
    // Uses the rvalue overload, so a store that overrides it can take over the name and value.
    subscriber.SetAttribute(std::move(attribute));
}

} // namespace Core
