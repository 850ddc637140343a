#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "projects/COMMON/convertible.h"
#include "projects/COMMON/list.h"
#include "projects/COMMON/sharedptr.h"
#include "projects/QUORMOD/core/attributesource.h"
#include "projects/QUORMOD/core/device.h"

namespace Common {

// A point in time, taken when the object is made, with its local calendar
// form; the text of event time stamps.
class time : public Convertible {
public:
    time();
    ~time() override = default;
    // "YYYY:MM:DD:hh:mm:ss".
    std::string ToString() const override;

private:
    std::time_t value;
    std::tm local;
};

} // namespace Common

namespace Core {

// Receives the events of a tree-delta event source.
class EventSubscriber {
public:
    virtual ~EventSubscriber() = default;
    virtual void Notify(AttributeSource& event) = 0;
};

} // namespace Core

// The comparison of two device trees into events: a device that appeared or
// disappeared, and every attribute that changed on a device present in both.
// It keeps no state.
class EventDelta {
public:
    using DevicePtr = Common::shared_ptr<Core::Device>;
    using SubscriberPtr = Common::shared_ptr<Core::EventSubscriber>;

    virtual ~EventDelta() = default;

    // Either device may be empty, not both. Depth first: a device's own
    // events before those of its children.
    static void CompareTrees(const SubscriberPtr& subscriber, const DevicePtr& oldDevice,
                             const DevicePtr& newDevice);
    static void CompareAttributes(const SubscriberPtr& subscriber, const DevicePtr& oldDevice,
                                  const DevicePtr& newDevice);
    static void ReportDeviceChange(const SubscriberPtr& subscriber, const DevicePtr& oldDevice,
                                   const DevicePtr& newDevice);
    static void PublishEvent(const SubscriberPtr& subscriber, Core::Device& device,
                             const std::string& qualifier, const std::string& attributeName,
                             const Core::AttributeValue& oldValue,
                             const Core::AttributeValue& newValue);
};
