#pragma once

#include <string>
#include <vector>

#include "os_common/exception_handling/runtimeExceptionBase.h"
#include "os_common/hal/deviceBase.h"

namespace hal {

// Picks nodes out of the device tree by their attributes. Each matcher names
// an attribute identifier's text, the wanted value and whether the texts must
// be equal (exact) or only equal ignoring the case of ASCII letters.
//
// This finder (also called AndDeviceFinder) passes a node when every matcher
// holds; OrDeviceFinder when one does.
class DeviceBase::DeviceFinder {
public:
    CP_DECLARE_EXCEPTION(InvalidFinderAttributeNameException, RuntimeExceptionBase,
                         "Invalid search parameter for attribute name");
    CP_DECLARE_EXCEPTION(EmptyMatcherListException, RuntimeExceptionBase,
                         "Searching without any matchers");
    CP_DECLARE_EXCEPTION(DuplicateMatcherException, RuntimeExceptionBase,
                         "Tried to add matcher already registered with finder");

    struct Matcher {
        std::string name;
        std::string value;
        bool exact;
    };

    DeviceFinder();
    virtual ~DeviceFinder();

    // Throws EmptyMatcherListException without matchers; attribute reads
    // throw for a node without an interface.
    virtual bool matches(const DeviceBase* node) const;
    // A second matcher for a name already present throws
    // DuplicateMatcherException.
    virtual void addMatcher(const std::string& name, const std::string& value, bool exact);
    // Replaces the value and flag of the name's matcher, or appends one. An
    // empty name throws InvalidFinderAttributeNameException.
    virtual void setMatcher(const std::string& name, const std::string& value, bool exact);
    // The same, keeping an existing matcher's flag; a new one is exact.
    virtual void setMatcher(const std::string& name, const std::string& value);
    // The matching nodes of the node's subtree (children only).
    virtual Set find(DeviceBase* node);
    // Adds the node when it matches, then does the same for each child in id
    // order. What was added before a throw stays in the set.
    virtual void collect(DeviceBase* node, Set& found);
    virtual void clear();

    static bool matchAttribute(const Matcher& matcher, const DeviceBase* node);
    const std::vector<Matcher>& getMatchers() const { return matchers; }

protected:
    Matcher* findMatcher(const std::string& name);

    std::vector<Matcher> matchers;
};

class DeviceBase::OrDeviceFinder : public DeviceBase::DeviceFinder {
public:
    bool matches(const DeviceBase* node) const override;
    // Appends even for a name already present, so that one attribute can be
    // tested against several values. An empty name throws.
    void addMatcher(const std::string& name, const std::string& value, bool exact) override;
};

} // namespace hal
