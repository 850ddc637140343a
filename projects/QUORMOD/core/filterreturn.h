#pragma once

#include <string>

#include "projects/QUORMOD/core/attributesource.h"

namespace Core {

// The answer of an operation's availability filter for one device: available
// until a test refuses it, then with the reason (an
// ATTR_VALUE_UNAVAILABLE_REASON_* text) and an optional comment in words.
class FilterReturn : public AttributePublisher, public AttributeSource {
public:
    FilterReturn();
    FilterReturn(const FilterReturn& other) = default;
    FilterReturn(FilterReturn&& other) = default;
    FilterReturn& operator=(const FilterReturn& other) = default;
    FilterReturn& operator=(FilterReturn&& other) = default;
    ~FilterReturn() override = default;

    bool IsAvailable() const { return available; }

    // Marks the result unavailable and sets ATTR_NAME_UNAVAILABLE_REASON,
    // replacing an earlier reason.
    void SetUnavailableReason(std::string reason);
    // Sets ATTR_NAME_UNAVAILABLE_REASON_COMMENT; availability is not touched.
    void SetUnavailableReasonComment(std::string comment);

private:
    bool available;
};

} // namespace Core
