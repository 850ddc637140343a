#pragma once

#include <string>
#include <utility>

#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/device.h"

namespace Operations {

// A read that yields nothing leaves the attribute as an earlier read set it:
// an empty value is never published over a known one.
// Name and value are taken by value and moved into the device's store.
inline void PublishValue(Core::Device& device, std::string name, Core::AttributeValue value) {
    Core::AttributePublisher::PublishNonEmpty(
        device, Core::Attribute(std::move(name), std::move(value)), false);
}

inline void PublishTextValue(Core::Device& device, std::string name, std::string text) {
    PublishValue(device, std::move(name), Core::AttributeValue(std::move(text)));
}

// A yes/no value is named after its attribute: ATTR_NAME_X is
// ATTR_VALUE_X_TRUE or ATTR_VALUE_X_FALSE.
inline std::string YesNoValue(const std::string& name, bool on) {
    const char* const prefix = "ATTR_VALUE_";
    const char* const suffix = on ? "_TRUE" : "_FALSE";
    std::string value;
    // Built in one block; a name shorter than ATTR_NAME_ throws as substr does.
    value.reserve(name.size() + 7);
    value.append(prefix).append(name, 10, std::string::npos).append(suffix);
    return value;
}

inline void PublishYesNo(Core::Device& device, const std::string& name, bool on) {
    PublishTextValue(device, name, YesNoValue(name, on));
}

} // namespace Operations
