#include "projects/QUORMOD/core/filterreturn.h"

#include "projects/QUORMOD/core/vocabulary.h"

namespace Core {

namespace Q = Interface::QUORMod;

FilterReturn::FilterReturn() : AttributePublisher(), AttributeSource(), available(true) {}

void FilterReturn::SetUnavailableReason(const std::string& reason) {
    available = false;
    SetAttribute(Attribute(Q::ATTR_NAME_UNAVAILABLE_REASON, AttributeValue(reason)));
}

void FilterReturn::SetUnavailableReasonComment(const std::string& comment) {
    SetAttribute(Attribute(Q::ATTR_NAME_UNAVAILABLE_REASON_COMMENT, AttributeValue(comment)));
}

} // namespace Core
