#pragma once

#include <string>

#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/device.h"

namespace Operations {

// A read that yields nothing leaves the attribute as an earlier read set it:
// an empty value is never published over a known one.
inline void PublishValue(Core::Device& device, const std::string& name,
                         const Core::AttributeValue& value) {
    Core::AttributePublisher::PublishNonEmpty(device, Core::Attribute(name, value), false);
}

inline void PublishTextValue(Core::Device& device, const std::string& name,
                             const std::string& text) {
    PublishValue(device, name, Core::AttributeValue(text));
}

// A yes/no value is named after its attribute: ATTR_NAME_X is
// ATTR_VALUE_X_TRUE or ATTR_VALUE_X_FALSE.
inline std::string YesNoValue(const std::string& name, bool on) {
    return "ATTR_VALUE_" + name.substr(10) + (on ? "_TRUE" : "_FALSE");
}

inline void PublishYesNo(Core::Device& device, const std::string& name, bool on) {
    PublishTextValue(device, name, YesNoValue(name, on));
}

} // namespace Operations
