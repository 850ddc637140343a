/*
 * Matches device nodes against lists of attribute matchers and collects the matches from a
 * subtree. DeviceFinder passes a node only when every matcher holds, and OrDeviceFinder passes it
 * when any one does. Matchers are added or updated through addMatcher and setMatcher, and find or
 * collect then walks the tree from a node down through its children.
 */
#include "os_common/hal/deviceFinder.h"

#include "os_common/generic/stringUtils.h"

namespace hal {

DeviceBase::DeviceFinder::DeviceFinder() = default;

DeviceBase::DeviceFinder::~DeviceFinder() = default;

// Exact matchers compare the raw texts. The others upper-case both sides with toUpper first, so
// "sas" matches "SAS".
bool DeviceBase::DeviceFinder::matchAttribute(const Matcher& matcher, const DeviceBase* node) {
    const std::string text = node->getAttributeByName(matcher.name);
    if (matcher.exact) {
        return text == matcher.value;
    }
    return toUpper(text) == toUpper(matcher.value);
}

// An empty list throws rather than matching everything. Matchers are checked in insertion order,
// and the first failure stops the check.
bool DeviceBase::DeviceFinder::matches(const DeviceBase* node) const {
    if (matchers.empty()) {
        throw EmptyMatcherListException(__FILE__, __LINE__);
    }
    for (const Matcher& matcher : matchers) {
        if (!matchAttribute(matcher, node)) {
            return false;
        }
    }
    return true;
}

DeviceBase::DeviceFinder::Matcher* DeviceBase::DeviceFinder::findMatcher(const std::string& name) {
    for (Matcher& matcher : matchers) {
        if (matcher.name == name) {
            return &matcher;
        }
    }
    return nullptr;
}

void DeviceBase::DeviceFinder::addMatcher(const std::string& name, const std::string& value,
                                          bool exact) {
    // The duplicate check runs first; setMatcher then rejects an empty name and appends the
    // matcher.
    if (findMatcher(name) != nullptr) {
        throw DuplicateMatcherException(__FILE__, __LINE__)
            << "Invalid override of finder attribute " << name;
    }
    setMatcher(name, value, exact);
}

void DeviceBase::DeviceFinder::setMatcher(const std::string& name, const std::string& value,
                                          bool exact) {
    if (name.empty()) {
        throw InvalidFinderAttributeNameException(__FILE__, __LINE__);
    }
    Matcher* present = findMatcher(name);
    if (present != nullptr) {
        present->value = value;
        present->exact = exact;
        return;
    }
    matchers.push_back(Matcher{name, value, exact});
}

// A matcher already present keeps its flag. For example, ("Model", "A", false) set to "B" stays
// case-insensitive.
void DeviceBase::DeviceFinder::setMatcher(const std::string& name, const std::string& value) {
    if (name.empty()) {
        throw InvalidFinderAttributeNameException(__FILE__, __LINE__);
    }
    Matcher* present = findMatcher(name);
    if (present != nullptr) {
        present->value = value;
        return;
    }
    matchers.push_back(Matcher{name, value, true});
}

DeviceBase::Set DeviceBase::DeviceFinder::find(DeviceBase* node) {
    Set found;
    collect(node, found);
    return found;
}

// Associates are never walked. The set is keyed by id, so a later match whose id equals an earlier
// one's is not inserted.
void DeviceBase::DeviceFinder::collect(DeviceBase* node, Set& found) {
    if (matches(node)) {
        found.insert(node);
    }
    for (DeviceBase* child : node->children) {
        collect(child, found);
    }
}

void DeviceBase::DeviceFinder::clear() {
    matchers.clear();
}

bool DeviceBase::OrDeviceFinder::matches(const DeviceBase* node) const {
    if (matchers.empty()) {
        throw EmptyMatcherListException(__FILE__, __LINE__);
    }
    for (const Matcher& matcher : matchers) {
        if (matchAttribute(matcher, node)) {
            return true;
        }
    }
    return false;
}

// This skips the base class's duplicate check, so the name may repeat with different values.
void DeviceBase::OrDeviceFinder::addMatcher(const std::string& name, const std::string& value,
                                            bool exact) {
    if (name.empty()) {
        throw InvalidFinderAttributeNameException(__FILE__, __LINE__);
    }
    matchers.push_back(Matcher{name, value, exact});
}

} // namespace hal
