/*
 * Builds one operation's availability answer. It starts available. A refusal turns it unavailable
 * and stores the reason as an attribute. A comment is stored as a separate attribute and never
 * changes availability.
 */
#include "projects/QUORMOD/core/filterreturn.h"

#include <utility>

#include "projects/QUORMOD/core/vocabulary.h"

namespace Core {

namespace Q = Interface::QUORMod;

FilterReturn::FilterReturn() : AttributePublisher(), AttributeSource(), available(true) {}

void FilterReturn::SetUnavailableReason(std::string reason) {
    available = false;
    SetAttribute(Attribute(Q::ATTR_NAME_UNAVAILABLE_REASON, AttributeValue(std::move(reason))));
}

void FilterReturn::SetUnavailableReasonComment(std::string comment) {
    SetAttribute(
        Attribute(Q::ATTR_NAME_UNAVAILABLE_REASON_COMMENT, AttributeValue(std::move(comment))));
}

} // namespace Core
