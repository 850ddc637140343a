#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "os_common/exception_handling/printableInterface.h"
#include "os_common/exception_handling/runtimeExceptionBase.h"
#include "os_common/hal/deviceBase.h"
#include "os_common/xml/xmlDeviceMatcher.h"
#include "os_common/xml/xmlHandlerElement.h"

namespace Corvane {
class ComponentXmlHandler;
class TaskXmlHandler;
} // namespace Corvane

// One rule that may keep a device from being flashed, with the reason the
// logs give for it. A finder run records, per filter, which devices it
// refused and which it let through, so that each refusal can be reported
// under its own reason.
class FilterInterface : public PrintableInterface {
public:
    FilterInterface();
    FilterInterface(const FilterInterface&) = delete;
    FilterInterface& operator=(const FilterInterface&) = delete;
    ~FilterInterface() override;

    // The reason text.
    std::string toString() const override = 0;

    // True when the filter refuses the device.
    virtual bool isFiltered(hal::DeviceBase* device);
    // The same; recursive (cleared by the caller) is set when the refusal
    // covers everything below the device too.
    virtual bool isFiltered(hal::DeviceBase* device, bool& recursive) = 0;

    hal::DeviceSet getFiltered() const { return refused; }
    hal::DeviceSet getPassed() const { return accepted; }

protected:
    friend class FlashableFinder;

    hal::DeviceSet refused;
    hal::DeviceSet accepted;
};

// Applies filters, in the order added, to a set of devices or to the device
// tree. A device is kept when no filter refused it. Filters are not owned.
class FlashableFinder {
public:
    CP_DECLARE_EXCEPTION(NullFilterException, RuntimeExceptionBase,
                         "Invalid NULL pointer to filter");
    CP_DECLARE_EXCEPTION(InvalidNullDeviceNodeException, RuntimeExceptionBase,
                         "Null pointer to DeviceTreeNode");

    FlashableFinder();
    FlashableFinder(const FlashableFinder&) = delete;
    FlashableFinder& operator=(const FlashableFinder&) = delete;

    // A device without a hardware interface or without an id is never
    // accepted.
    virtual bool accept(FilterInterface* filter, hal::DeviceBase* device);
    // Whether the walk goes on below the device: always below the root, never
    // below a device that cannot be accepted or whose refusal covers its
    // subtree.
    virtual bool descend(FilterInterface* filter, hal::DeviceBase* device);
    virtual ~FlashableFinder();

    // Throws NullFilterException for a null filter.
    void addFilter(FilterInterface* filter);
    // Every device of the set, through every filter.
    hal::DeviceSet find(const hal::DeviceSet& devices);
    // The flashable nodes of the tree from the root down; a subtree that a
    // filter cuts off is refused by that filter as a whole. Throws
    // InvalidNullDeviceNodeException for a null root.
    hal::DeviceSet findTree(hal::DeviceBase* root);

    // The root and the flashable nodes below it, reached through flashable
    // nodes only.
    static void collectFlashable(hal::DeviceBase* node, hal::DeviceSet& found);

protected:
    void walk(FilterInterface* filter, hal::DeviceBase* node, hal::DeviceSet& accepted,
              hal::DeviceSet& refused);

    std::vector<FilterInterface*> filters;
};

namespace Corvane {

// Refuses a device whose status, or an ancestor's, is not good (the whole
// subtree then goes), or one with an associate in a bad state.
class StatusFilter : public FilterInterface {
public:
    using FilterInterface::isFiltered;
    std::string toString() const override;
    bool isFiltered(hal::DeviceBase* device, bool& recursive) override;
};

// SAS drives must report an SPC-2 to SPC-5 version.
class SpecFilter : public FilterInterface {
public:
    using FilterInterface::isFiltered;
    std::string toString() const override;
    bool isFiltered(hal::DeviceBase* device, bool& recursive) override;
};

// The task file's restriction: an expression over the device that refuses
// it when true. Without an expression nothing is refused.
class RestrictionFilter : public FilterInterface {
public:
    // The device matcher with the task file's own terms: a subtree-wide
    // refusal and a switch to deferred flashing.
    class RestrictionMatcher : public Xml::XmlDeviceMatcher {
    public:
        explicit RestrictionMatcher(const Xml::XmlHandlerElement* expression);
        ~RestrictionMatcher() override;

        // A missing expression refuses nothing.
        bool evaluateNull(const Xml::XmlHandlerElement& node);
        bool onRecursive(const Xml::XmlHandlerElement& node, bool result);
        bool onDefer(const Xml::XmlHandlerElement& node, bool result);

        bool recursive = false;
    };

    // The handler must outlive the filter: the expression stays in its tree.
    explicit RestrictionFilter(TaskXmlHandler& task);
    ~RestrictionFilter() override;

    using FilterInterface::isFiltered;
    std::string toString() const override;
    bool isFiltered(hal::DeviceBase* device) override;
    bool isFiltered(hal::DeviceBase* device, bool& recursive) override;

    std::string getDescription() const { return description; }

private:
    std::string description;
    RestrictionMatcher matcher;
};

// The component's support rules: a device is kept when one requirement names
// it.
class SupportFilter : public FilterInterface {
public:
    class Requirement : public PrintableInterface {
    public:
        Requirement(const std::string& name, const std::string& expectedPath);
        // Name, "/" and the expected path.
        std::string toString() const override;

        std::string name;
        std::string expectedPath;
    };

    explicit SupportFilter(ComponentXmlHandler& component);
    ~SupportFilter() override;

    using FilterInterface::isFiltered;
    std::string toString() const override;
    bool isFiltered(hal::DeviceBase* device) override;
    bool isFiltered(hal::DeviceBase* device, bool& recursive) override;

    const std::vector<Requirement>& getRequirements() const { return requirements; }
    static bool matches(const Requirement& requirement, hal::DeviceBase* device);

private:
    std::vector<Requirement> requirements;
};

} // namespace Corvane
