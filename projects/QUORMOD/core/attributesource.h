#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "projects/COMMON/convertible.h"
#include "projects/COMMON/list.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/attributevalue.h"

namespace Core {

// The attribute store of devices, results, filter results and capability
// nodes: at most one value per name, iterated in ascending name order
// whatever the order of setting. Names are compared byte for byte.
//
// The entries live in a list in name order (what iteration walks); beside it
// a vector of their positions, in the same order, gives a new name its place
// by binary search. A look-up by name does not search that way: each binary
// step reads a list node and its name, scattered over the heap, and on a big
// machine most of a device's store is out of the caches when a walk reaches
// it. A third vector keeps a short key of each position's name, side by
// side, so a look-up reads the keys in a row and opens only the entry whose
// key agrees. Discovery asks a device for its attributes many times per
// pass, so look-ups take the name as a view and copy nothing. Look-ups never
// write, so any number of threads may read a store that no thread is
// changing.
class AttributeSource : public AttributeSubscriber {
public:
    using const_iterator = Common::list<Attribute>::const_iterator;

    AttributeSource() = default;
    AttributeSource(const AttributeSource& other);
    // Takes over the entries; `other` is left empty and usable.
    AttributeSource(AttributeSource&& other) noexcept;
    AttributeSource& operator=(const AttributeSource& other);
    AttributeSource& operator=(AttributeSource&& other) noexcept;
    ~AttributeSource() override = default;

    // Stores the attribute; an attribute of the same name is replaced.
    void SetAttribute(const Attribute& attribute) override;
    // Takes over the attribute's name and value.
    void SetAttribute(Attribute&& attribute) override;
    // Removes the attribute of that name; false when there was none.
    bool RemoveAttribute(const std::string& name) override;

    void ClearAttributes();
    // Sets each attribute of `other`, in its order, through the virtual
    // SetAttribute; attributes that `other` lacks stay.
    void SetAttributes(const AttributeSource& other);

    bool HasAttribute(std::string_view name) const;
    // The value's text; the empty text when the name is absent.
    std::string GetAttribute(std::string_view name) const;
    // A copy of the value; the empty text value when the name is absent.
    AttributeValue GetAttributeValue(std::string_view name) const;
    // The stored value itself, or null when the name is absent; valid until
    // the store next changes.
    const AttributeValue* FindAttribute(std::string_view name) const;
    // Present, and its text equals `text` exactly.
    bool HasAttributeValue(std::string_view name, std::string_view text) const;

    // For yes/no attributes ATTR_NAME_<X> whose values are ATTR_VALUE_<X>_TRUE
    // and ATTR_VALUE_<X>_FALSE: whether the value ends the name's stem with
    // exactly "_TRUE" (or "_FALSE"). Any other value is neither.
    bool IsAttributeTrue(std::string_view name) const;
    bool IsAttributeFalse(std::string_view name) const;

    const_iterator Begin() const { return attributes.Begin(); }
    const_iterator End() const { return attributes.End(); }
    const_iterator begin() const { return attributes.Begin(); }
    const_iterator end() const { return attributes.End(); }
    std::size_t AttributeCount() const { return index.size(); }

private:
    using List = Common::list<Attribute>;
    using Index = std::vector<List::iterator>;
    using Key = std::uint16_t;

    // Names differ mostly at their ends ("ATTR_NAME_..."): the key mixes the
    // length with the last eight characters. Equal keys need not mean equal
    // names; a look-up compares the name itself before it answers.
    static Key KeyOf(std::string_view name);
    // The first position whose name is not less than `name`.
    Index::const_iterator LowerBound(std::string_view name) const;
    // The position holding exactly `name`, or the index's end.
    Index::const_iterator Find(std::string_view name) const;
    // Puts `added` at `at` in the index, its key beside it; on failure the
    // store is as before and the entry is taken out of the list again.
    void IndexAt(Index::const_iterator at, List::iterator added);
    bool HasYesNoSuffix(std::string_view name, const char* suffix) const;

    List attributes;
    Index index;
    // keys[i] is the key of index[i]'s name.
    std::vector<Key> keys;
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
    explicit OperationReturn(std::string status);
    OperationReturn(const OperationReturn& other) = default;
    OperationReturn(OperationReturn&& other) = default;
    OperationReturn& operator=(const OperationReturn& other) = default;
    OperationReturn& operator=(OperationReturn&& other) = default;
    ~OperationReturn() override = default;

    bool IsSuccess() const;
};

} // namespace Core
