#include "projects/QUORMOD/core/attributesource.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "projects/QUORMOD/core/vocabulary.h"

namespace Core {

namespace Q = Interface::QUORMod;

AttributeSource::AttributeSource(const AttributeSource& other)
    : AttributeSubscriber(other), attributes(other.attributes), index() {
    index.reserve(other.index.size());
    for (List::iterator it = attributes.Begin(); it != attributes.End(); ++it) {
        index.push_back(it);
    }
}

AttributeSource& AttributeSource::operator=(const AttributeSource& other) {
    if (this != &other) {
        // Built aside first: a copy that fails leaves this store as it was.
        AttributeSource copy(other);
        attributes.swap(copy.attributes);
        index.swap(copy.index);
    }
    return *this;
}

AttributeSource::AttributeSource(AttributeSource&& other) noexcept
    : AttributeSubscriber(other), attributes(), index(std::move(other.index)) {
    // The nodes change lists, not places: the index's positions stay valid.
    attributes.swap(other.attributes);
    other.index.clear();
}

AttributeSource& AttributeSource::operator=(AttributeSource&& other) noexcept {
    if (this != &other) {
        ClearAttributes();
        attributes.swap(other.attributes);
        index.swap(other.index);
    }
    return *this;
}

AttributeSource::Index::const_iterator AttributeSource::LowerBound(std::string_view name) const {
    return std::lower_bound(index.begin(), index.end(), name,
                            [](const List::iterator& entry, std::string_view wanted) {
                                return std::string_view(entry->first) < wanted;
                            });
}

const AttributeValue* AttributeSource::FindAttribute(std::string_view name) const {
    const Index::const_iterator at = LowerBound(name);
    if (at == index.end() || (*at)->first != name) {
        return nullptr;
    }
    return &(*at)->second;
}

void AttributeSource::SetAttribute(const Attribute& attribute) {
    const Index::const_iterator at = LowerBound(attribute.first);
    if (at != index.end() && (*at)->first == attribute.first) {
        // Replaced in place: `attribute` may be this very entry, which a
        // value's self-assignment leaves as it is.
        (*at)->second = attribute.second;
        return;
    }
    const List::const_iterator before = at == index.end() ? attributes.End() : *at;
    const List::iterator added = attributes.Insert(before, attribute);
    try {
        index.insert(at, added);
    } catch (...) {
        attributes.erase(added);
        throw;
    }
}

void AttributeSource::SetAttribute(Attribute&& attribute) {
    const Index::const_iterator at = LowerBound(attribute.first);
    if (at != index.end() && (*at)->first == attribute.first) {
        // Replaced in place; a value moved onto itself stays as it is.
        (*at)->second = std::move(attribute.second);
        return;
    }
    const List::const_iterator before = at == index.end() ? attributes.End() : *at;
    const List::iterator added = attributes.Insert(before, std::move(attribute));
    try {
        index.insert(at, added);
    } catch (...) {
        attributes.erase(added);
        throw;
    }
}

bool AttributeSource::RemoveAttribute(const std::string& name) {
    const Index::const_iterator at = LowerBound(name);
    if (at == index.end() || (*at)->first != name) {
        return false;
    }
    const List::iterator entry = *at;
    index.erase(at);
    attributes.erase(entry);
    return true;
}

void AttributeSource::ClearAttributes() {
    index.clear();
    attributes.clear();
}

void AttributeSource::SetAttributes(const AttributeSource& other) {
    if (&other == this) {
        // Setting a store's own attributes again changes nothing.
        return;
    }
    for (const Attribute& attribute : other.attributes) {
        SetAttribute(attribute);
    }
}

bool AttributeSource::HasAttribute(std::string_view name) const {
    return FindAttribute(name) != nullptr;
}

std::string AttributeSource::GetAttribute(std::string_view name) const {
    const AttributeValue* value = FindAttribute(name);
    return value == nullptr ? std::string() : value->ToString();
}

AttributeValue AttributeSource::GetAttributeValue(std::string_view name) const {
    const AttributeValue* value = FindAttribute(name);
    return value == nullptr ? AttributeValue() : *value;
}

bool AttributeSource::HasAttributeValue(std::string_view name, std::string_view text) const {
    const AttributeValue* value = FindAttribute(name);
    return value != nullptr && value->HasText(text);
}

bool AttributeSource::HasYesNoSuffix(std::string_view name, const char* suffix) const {
    const AttributeValue* value = FindAttribute(name);
    if (value == nullptr) {
        return false;
    }
    // "ATTR_VALUE_" is one character longer than "ATTR_NAME_": the suffix of
    // ATTR_VALUE_<X>_TRUE starts one character after the length of ATTR_NAME_<X>.
    std::string rendered;
    const std::string_view text = value->TextView(rendered);
    const std::size_t start = name.size() + 1;
    if (text.size() < start) {
        return false;
    }
    return text.substr(start) == suffix;
}

bool AttributeSource::IsAttributeTrue(std::string_view name) const {
    return HasYesNoSuffix(name, "_TRUE");
}

bool AttributeSource::IsAttributeFalse(std::string_view name) const {
    return HasYesNoSuffix(name, "_FALSE");
}

OperationReturn::OperationReturn() : OperationReturn(Q::ATTR_VALUE_STATUS_SUCCESS) {}

OperationReturn::OperationReturn(std::string status)
    : AttributePublisher(), AttributeSource(), Common::Convertible() {
    SetAttribute(Attribute(Q::ATTR_NAME_STATUS, AttributeValue(std::move(status))));
}

bool OperationReturn::IsSuccess() const {
    return HasAttributeValue(Q::ATTR_NAME_STATUS, Q::ATTR_VALUE_STATUS_SUCCESS);
}

} // namespace Core
