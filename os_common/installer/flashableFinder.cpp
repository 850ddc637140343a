#include "os_common/installer/flashableFinder.h"

#include "os_common/xml/file/componentXmlHandler.h"
#include "os_common/xml/file/taskXmlHandler.h"

FilterInterface::FilterInterface() = default;
FilterInterface::~FilterInterface() = default;

bool FilterInterface::isFiltered(hal::DeviceBase* device) {
    bool recursive = false;
    return isFiltered(device, recursive);
}

FlashableFinder::FlashableFinder() = default;
FlashableFinder::~FlashableFinder() = default;

bool FlashableFinder::accept(FilterInterface*, hal::DeviceBase*) {
    return false;
}
bool FlashableFinder::descend(FilterInterface*, hal::DeviceBase*) {
    return false;
}
void FlashableFinder::addFilter(FilterInterface* filter) {
    if (filter == nullptr) {
        throw NullFilterException(__FILE__, __LINE__);
    }
    filters.push_back(filter);
}
hal::DeviceSet FlashableFinder::find(const hal::DeviceSet& devices) {
    return devices;
}
hal::DeviceSet FlashableFinder::findTree(hal::DeviceBase*) {
    return hal::DeviceSet();
}
void FlashableFinder::collectFlashable(hal::DeviceBase*, hal::DeviceSet&) {}
void FlashableFinder::walk(FilterInterface*, hal::DeviceBase*, hal::DeviceSet&, hal::DeviceSet&) {}

namespace Corvane {

std::string StatusFilter::toString() const {
    return "Requires device and all attached and associated devices to have \"OK\" status";
}
bool StatusFilter::isFiltered(hal::DeviceBase*, bool&) {
    return false;
}

std::string SpecFilter::toString() const {
    return "Disk devices must have SPC-2, SPC-3, SPC-4 or SPC-5";
}
bool SpecFilter::isFiltered(hal::DeviceBase*, bool&) {
    return false;
}

RestrictionFilter::RestrictionMatcher::RestrictionMatcher(const Xml::XmlHandlerElement* expression)
    : Xml::XmlDeviceMatcher(expression) {}
RestrictionFilter::RestrictionMatcher::~RestrictionMatcher() = default;
bool RestrictionFilter::RestrictionMatcher::evaluateNull(const Xml::XmlHandlerElement&) {
    return false;
}
bool RestrictionFilter::RestrictionMatcher::onRecursive(const Xml::XmlHandlerElement&,
                                                        bool result) {
    return result;
}
bool RestrictionFilter::RestrictionMatcher::onDefer(const Xml::XmlHandlerElement&, bool result) {
    return result;
}

RestrictionFilter::RestrictionFilter(TaskXmlHandler&)
    : matcher(&Xml::XmlHandlerElement::nullElement()) {}
RestrictionFilter::~RestrictionFilter() = default;
std::string RestrictionFilter::toString() const {
    return description;
}
bool RestrictionFilter::isFiltered(hal::DeviceBase*) {
    return false;
}
bool RestrictionFilter::isFiltered(hal::DeviceBase*, bool&) {
    return false;
}

SupportFilter::Requirement::Requirement(const std::string& name, const std::string& expectedPath)
    : name(name), expectedPath(expectedPath) {}
std::string SupportFilter::Requirement::toString() const {
    return name + "/" + expectedPath;
}

SupportFilter::SupportFilter(ComponentXmlHandler&) {}
SupportFilter::~SupportFilter() = default;
std::string SupportFilter::toString() const {
    return std::string();
}
bool SupportFilter::isFiltered(hal::DeviceBase*) {
    return true;
}
bool SupportFilter::isFiltered(hal::DeviceBase* device, bool&) {
    return isFiltered(device);
}
bool SupportFilter::matches(const Requirement&, hal::DeviceBase*) {
    return false;
}

} // namespace Corvane
