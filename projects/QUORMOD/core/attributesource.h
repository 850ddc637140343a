#pragma once

#include <string>

#include "projects/COMMON/convertible.h"
#include "projects/COMMON/map.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/attributevalue.h"

namespace Core {

// The attribute store of devices, results, filter results and capability
// nodes: at most one value per name, iterated in ascending name order
// whatever the order of setting. Names are compared byte for byte.
//
// Look-ups never write: they use the map's read-only search, which consults
// but never updates its one-entry cache, so any number of threads may read a
// store that no thread is changing.
class AttributeSource : public AttributeSubscriber {
public:
    using Map = Common::map<std::string, AttributeValue>;
    using const_iterator = Map::const_iterator;

    AttributeSource() = default;
    AttributeSource(const AttributeSource& other) = default;
    AttributeSource& operator=(const AttributeSource& other) = default;
    ~AttributeSource() override = default;

    // Stores the attribute; an attribute of the same name is replaced.
    void SetAttribute(const Attribute& attribute) override;
    // Removes the attribute of that name; false when there was none.
    bool RemoveAttribute(const std::string& name) override;

    void ClearAttributes();
    // Sets each attribute of `other`, in its order, through the virtual
    // SetAttribute; attributes that `other` lacks stay.
    void SetAttributes(const AttributeSource& other);

    bool HasAttribute(const std::string& name) const;
    // The value's text; the empty text when the name is absent.
    std::string GetAttribute(const std::string& name) const;
    // A copy of the value; the empty text value when the name is absent.
    AttributeValue GetAttributeValue(const std::string& name) const;
    // Present, and its text equals `text` exactly.
    bool HasAttributeValue(const std::string& name, const std::string& text) const;

    // For yes/no attributes ATTR_NAME_<X> whose values are ATTR_VALUE_<X>_TRUE
    // and ATTR_VALUE_<X>_FALSE: whether the value ends the name's stem with
    // exactly "_TRUE" (or "_FALSE"). Any other value is neither.
    bool IsAttributeTrue(const std::string& name) const;
    bool IsAttributeFalse(const std::string& name) const;

    const_iterator Begin() const { return attributes.Begin(); }
    const_iterator End() const { return attributes.End(); }
    const_iterator begin() const { return attributes.Begin(); }
    const_iterator end() const { return attributes.End(); }
    std::size_t AttributeCount() const { return attributes.size(); }

private:
    bool HasYesNoSuffix(const std::string& name, const char* suffix) const;

    Map attributes;
};

// The result of an operation. It is a success exactly when ATTR_NAME_STATUS
// reads ATTR_VALUE_STATUS_SUCCESS: an absent, empty or any other status is a
// failure, whatever else the result carries.
class OperationReturn : public AttributePublisher,
                        public AttributeSource,
                        public Common::Convertible {
public:
    // A success: operations start from it and replace the status on failure.
    OperationReturn();
    // A result with the given status text.
    explicit OperationReturn(const std::string& status);
    OperationReturn(const OperationReturn& other) = default;
    OperationReturn& operator=(const OperationReturn& other) = default;
    ~OperationReturn() override = default;

    bool IsSuccess() const;
};

} // namespace Core
