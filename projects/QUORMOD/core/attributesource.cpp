#include "projects/QUORMOD/core/attributesource.h"

#include <cstring>

#include "projects/QUORMOD/core/vocabulary.h"

namespace Core {

namespace Q = Interface::QUORMod;

void AttributeSource::SetAttribute(const Attribute& attribute) {
    attributes.Insert(attribute);
}

bool AttributeSource::RemoveAttribute(const std::string& name) {
    return attributes.Erase(name) == 1;
}

void AttributeSource::ClearAttributes() {
    attributes = Map();
}

void AttributeSource::SetAttributes(const AttributeSource& other) {
    if (&other == this) {
        // Setting replaces the entry under the walk; setting a store's own
        // attributes again changes nothing anyway.
        return;
    }
    for (const Attribute& attribute : other.attributes) {
        SetAttribute(attribute);
    }
}

bool AttributeSource::HasAttribute(const std::string& name) const {
    return attributes.Find(name) != attributes.End();
}

std::string AttributeSource::GetAttribute(const std::string& name) const {
    const_iterator it = attributes.Find(name);
    return it == attributes.End() ? std::string() : it->second.ToString();
}

AttributeValue AttributeSource::GetAttributeValue(const std::string& name) const {
    const_iterator it = attributes.Find(name);
    return it == attributes.End() ? AttributeValue() : it->second;
}

bool AttributeSource::HasAttributeValue(const std::string& name, const std::string& text) const {
    const_iterator it = attributes.Find(name);
    return it != attributes.End() && it->second.ToString() == text;
}

bool AttributeSource::HasYesNoSuffix(const std::string& name, const char* suffix) const {
    const_iterator it = attributes.Find(name);
    if (it == attributes.End()) {
        return false;
    }
    // "ATTR_VALUE_" is one character longer than "ATTR_NAME_": the suffix of
    // ATTR_VALUE_<X>_TRUE starts one character after the length of ATTR_NAME_<X>.
    const std::string text = it->second.ToString();
    const std::size_t start = name.size() + 1;
    if (text.size() < start) {
        return false;
    }
    return text.compare(start, std::string::npos, suffix) == 0;
}

bool AttributeSource::IsAttributeTrue(const std::string& name) const {
    return HasYesNoSuffix(name, "_TRUE");
}

bool AttributeSource::IsAttributeFalse(const std::string& name) const {
    return HasYesNoSuffix(name, "_FALSE");
}

OperationReturn::OperationReturn() : OperationReturn(Q::ATTR_VALUE_STATUS_SUCCESS) {}

OperationReturn::OperationReturn(const std::string& status)
    : AttributePublisher(), AttributeSource(), Common::Convertible() {
    SetAttribute(Attribute(Q::ATTR_NAME_STATUS, AttributeValue(status)));
}

bool OperationReturn::IsSuccess() const {
    return GetAttribute(Q::ATTR_NAME_STATUS) == Q::ATTR_VALUE_STATUS_SUCCESS;
}

} // namespace Core
