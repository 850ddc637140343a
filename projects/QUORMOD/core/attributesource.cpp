/*
 * Keeps named attribute values in a list sorted by name, alongside two vectors in the same order:
 * `index`, the list positions, and `keys`, a 16-bit key of each name. A lookup scans the keys for
 * the wanted name's key and confirms each match with a full name comparison. An insertion finds
 * its place by binary search over the index and inserts into all three containers at that
 * position. Every change must keep both vectors as long as the list and in its order.
 * OperationReturn is such a store that starts with a status attribute.
 */
#include "projects/QUORMOD/core/attributesource.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "projects/QUORMOD/core/vocabulary.h"

namespace Core {

namespace Q = Interface::QUORMod;

// A copied index would point into the other store's list, so it is rebuilt by walking this store's
// own copy, whose order matches. The keys can be copied as they are.
AttributeSource::AttributeSource(const AttributeSource& other)
    : AttributeSubscriber(other), attributes(other.attributes), index(), keys(other.keys) {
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
        keys.swap(copy.keys);
    }
    return *this;
}

AttributeSource::AttributeSource(AttributeSource&& other) noexcept
    : AttributeSubscriber(other), attributes(), index(std::move(other.index)),
      keys(std::move(other.keys)) {
    // The nodes change lists, not places: the index's positions stay valid.
    attributes.swap(other.attributes);
    other.index.clear();
    other.keys.clear();
}

AttributeSource& AttributeSource::operator=(AttributeSource&& other) noexcept {
    if (this != &other) {
        // Emptied first so that the swaps leave the other store with empty containers.
        ClearAttributes();
        attributes.swap(other.attributes);
        index.swap(other.index);
        keys.swap(other.keys);
    }
    return *this;
}

// Mixes the name's length with its last eight bytes (the whole name when it is shorter) and keeps
// the top 16 bits of the product; an empty name gives key 0. Names of equal length that end in the
// same eight bytes share a key, and other names may too, so a key only preselects candidates.
inline AttributeSource::Key AttributeSource::KeyOf(std::string_view name) {
    std::uint64_t tail = 0;
    const std::size_t n = name.size() < sizeof tail ? name.size() : sizeof tail;
    if (n != 0) {
        std::memcpy(&tail, name.data() + name.size() - n, n);
    }
    const std::uint64_t mixed = (tail ^ name.size()) * 0x9E3779B97F4A7C15ull;
    return static_cast<Key>(mixed >> 48);
}

// Binary search over the index, which is in name order, for the first entry not less than the
// name.
AttributeSource::Index::const_iterator AttributeSource::LowerBound(std::string_view name) const {
    return std::lower_bound(index.begin(), index.end(), name,
                            [](const List::iterator& entry, std::string_view wanted) {
                                return std::string_view(entry->first) < wanted;
                            });
}

AttributeSource::Index::const_iterator AttributeSource::Find(std::string_view name) const {
    const Key key = KeyOf(name);
    const Key* const keyAt = keys.data();
    const std::size_t count = keys.size();
    const auto holds = [&](std::size_t i) { return index[i]->first == name; };
    std::size_t i = 0;
#if defined(__SSE2__)
    // Eight keys per comparison: a store of sixty names takes eight. Each
    // agreeing key sets two neighbouring bits of the mask; the even one counts.
    const __m128i wanted = _mm_set1_epi16(static_cast<short>(key));
    // For example, if only lane 3 matches, bits 6 and 7 are set, the mask keeps bit 6, ctz gives 6
    // and at is i + 3. Clearing the lowest bit moves on to the next matching lane after a key
    // collision.
    for (; i + 8 <= count; i += 8) {
        const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keyAt + i));
        unsigned int agree =
            static_cast<unsigned int>(_mm_movemask_epi8(_mm_cmpeq_epi16(eight, wanted))) & 0x5555u;
        while (agree != 0) {
            const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(agree)) / 2;
            if (holds(at)) {
                return index.begin() + static_cast<std::ptrdiff_t>(at);
            }
            agree &= agree - 1;
        }
    }
#endif
    // Handles the keys left after the blocks of eight, or all of them when SSE2 is absent.
    for (; i < count; ++i) {
        if (keyAt[i] == key && holds(i)) {
            return index.begin() + static_cast<std::ptrdiff_t>(i);
        }
    }
    return index.end();
}

void AttributeSource::IndexAt(Index::const_iterator at, List::iterator added) {
    // The offset is taken before reserving, because a reallocation would invalidate `at`. The new
    // list node is already in place, so if room cannot be had it is erased again and the list
    // never holds an entry that the index lacks.
    const std::size_t position = static_cast<std::size_t>(at - index.begin());
    try {
        // Both vectors get their room first, so that neither insert below
        // can fail and leave them out of step; room grows by doubling.
        if (index.size() == index.capacity()) {
            index.reserve(index.empty() ? 8 : 2 * index.size());
        }
        if (keys.size() == keys.capacity()) {
            keys.reserve(keys.empty() ? 8 : 2 * keys.size());
        }
    } catch (...) {
        attributes.erase(added);
        throw;
    }
    index.insert(index.begin() + static_cast<std::ptrdiff_t>(position), added);
    keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(position), KeyOf(added->first));
}

const AttributeValue* AttributeSource::FindAttribute(std::string_view name) const {
    const Index::const_iterator at = Find(name);
    return at == index.end() ? nullptr : &(*at)->second;
}

void AttributeSource::SetAttribute(const Attribute& attribute) {
    const Index::const_iterator found = Find(attribute.first);
    if (found != index.end()) {
        // Replaced in place: `attribute` may be this very entry, which a
        // value's self-assignment leaves as it is.
        (*found)->second = attribute.second;
        return;
    }
    // A new name goes before the first larger name in both list and index. For example, with A and
    // C stored, B goes before C at position 1.
    const Index::const_iterator at = LowerBound(attribute.first);
    const List::const_iterator before = at == index.end() ? attributes.End() : *at;
    IndexAt(at, attributes.Insert(before, attribute));
}

void AttributeSource::SetAttribute(Attribute&& attribute) {
    const Index::const_iterator found = Find(attribute.first);
    if (found != index.end()) {
        // Replaced in place; a value moved onto itself stays as it is.
        (*found)->second = std::move(attribute.second);
        return;
    }
    const Index::const_iterator at = LowerBound(attribute.first);
    const List::const_iterator before = at == index.end() ? attributes.End() : *at;
    IndexAt(at, attributes.Insert(before, std::move(attribute)));
}

bool AttributeSource::RemoveAttribute(const std::string& name) {
    const Index::const_iterator at = Find(name);
    if (at == index.end()) {
        return false;
    }
    const List::iterator entry = *at;
    // The key is erased first because its offset is computed from `at`, and erasing the index
    // entry invalidates `at`. The list node goes last, through the saved position.
    keys.erase(keys.begin() + (at - index.begin()));
    index.erase(at);
    attributes.erase(entry);
    return true;
}

void AttributeSource::ClearAttributes() {
    keys.clear();
    index.clear();
    attributes.clear();
}

void AttributeSource::SetAttributes(const AttributeSource& other) {
    if (&other == this) {
        // Setting a store's own attributes again changes nothing.
        return;
    }
    // Merges the two stores: the other store's names replace or join this store's, and names found
    // only here stay.
    for (const Attribute& attribute : other.attributes) {
        SetAttribute(attribute);
    }
}

bool AttributeSource::HasAttribute(std::string_view name) const {
    return FindAttribute(name) != nullptr;
}

std::string AttributeSource::GetAttribute(std::string_view name) const {
    const AttributeValue* value = FindAttribute(name);
    // An absent attribute and one whose text is empty both give the empty text.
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
    // `rendered` stays in scope while `text` is used, because the view may refer to it.
    const std::string_view text = value->TextView(rendered);
    // For example, a 12-character name gives start 13, and only the text from position 13 on is
    // compared with the suffix.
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

// The status is stored as a text attribute, and IsSuccess compares that text with the success
// value.
OperationReturn::OperationReturn(std::string status)
    : AttributePublisher(), AttributeSource(), Common::Convertible() {
    SetAttribute(Attribute(Q::ATTR_NAME_STATUS, AttributeValue(std::move(status))));
}

bool OperationReturn::IsSuccess() const {
    return HasAttributeValue(Q::ATTR_NAME_STATUS, Q::ATTR_VALUE_STATUS_SUCCESS);
}

} // namespace Core
