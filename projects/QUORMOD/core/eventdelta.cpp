/*
 * Turns the difference between two snapshots of a device tree into events sent to one subscriber.
 * CompareTrees walks both trees together, pairing each old child with a new one by IsSameDevice. A
 * device on one side only goes to ReportDeviceChange, and a device on both sides goes to
 * CompareAttributes. Both end in PublishEvent, which builds one attribute set and passes it to the
 * subscriber's Notify. Common::time supplies each event's time stamp text.
 */
#include "projects/QUORMOD/core/eventdelta.h"

#include <cstdio>

#include "platform/LocalTime.h"
#include "projects/COMMON/map.h"
#include "projects/QUORMOD/core/vocabulary.h"

namespace Common {

// If the local calendar form cannot be had, the fields are zeroed, so ToString then gives
// 1900:01:00:00:00:00.
time::time() : value(std::time(nullptr)), local() {
    if (!platform::localTime(value, local)) {
        local = std::tm{};
    }
}

std::string time::ToString() const {
    char text[64]; // room for any int the calendar fields may hold
    std::snprintf(text, sizeof(text), "%04d:%02d:%02d:%02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

} // namespace Common

namespace Names = Interface::QUORMod;
using Core::AttributeValue;

namespace {

void Put(Core::AttributeSource& event, const std::string& name, const AttributeValue& value) {
    Core::AttributePublisher::PublishNonEmpty(event, Core::Attribute(name, value), false);
}

} // namespace

void EventDelta::PublishEvent(const SubscriberPtr& subscriber, Core::Device& device,
                              const std::string& qualifier, const std::string& attributeName,
                              const AttributeValue& oldValue, const AttributeValue& newValue) {
    // Without a subscriber no event is built.
    if (!subscriber) {
        return;
    }
    Core::AttributeSource event;
    // An empty attribute name marks a whole-device event, appeared or deleted: the device's own
    // attributes are put in first, ahead of the event fields.
    if (attributeName.empty()) {
        for (auto it = device.Begin(); it != device.End(); ++it) {
            Put(event, it->first, it->second);
        }
    }
    Put(event, Names::ATTR_NAME_EVENT_TIME_STAMP, AttributeValue(Common::time().ToString()));
    Put(event, Names::ATTR_NAME_TYPE, AttributeValue(device.GetAttribute(Names::ATTR_NAME_TYPE)));
    Put(event, Names::ATTR_NAME_EVENT_QUALIFIER, AttributeValue(qualifier));
    Put(event, Names::ATTR_NAME_UNIQUE_ID,
        AttributeValue(device.GetAttribute(Names::ATTR_NAME_UNIQUE_ID)));
    Put(event, Names::ATTR_NAME_ATTR_NAME, AttributeValue(attributeName));
    Put(event, Names::ATTR_NAME_OLD_VALUE, oldValue);
    Put(event, Names::ATTR_NAME_NEW_VALUE, newValue);
    subscriber->Notify(event);
}

void EventDelta::ReportDeviceChange(const SubscriberPtr& subscriber, const DevicePtr& oldDevice,
                                    const DevicePtr& newDevice) {
    // Both present or both absent: no event.
    if (!oldDevice && newDevice) {
        PublishEvent(subscriber, *newDevice, Names::ATTR_VALUE_EVENT_QUALIFIER_NEW_DEVICE, "",
                     AttributeValue(), AttributeValue());
    } else if (oldDevice && !newDevice) {
        PublishEvent(subscriber, *oldDevice, Names::ATTR_VALUE_EVENT_QUALIFIER_DELETED_DEVICE, "",
                     AttributeValue(), AttributeValue());
    }
}

void EventDelta::CompareAttributes(const SubscriberPtr& subscriber, const DevicePtr& oldDevice,
                                   const DevicePtr& newDevice) {
    // Both devices must be non-null. The new attributes fill a map that shrinks as old ones are
    // matched, so what is left exists only in the new device. Example: old {a:1, b:2} and new
    // {b:3, c:4} give a from 1 to empty, b from 2 to 3, then c from empty to 4.
    AttributeValue::Map remaining;
    for (auto it = newDevice->Begin(); it != newDevice->End(); ++it) {
        remaining.Insert(AttributeValue::Map::value_type(it->first, it->second));
    }
    for (auto it = oldDevice->Begin(); it != oldDevice->End(); ++it) {
        auto found = remaining.Find(it->first);
        if (found == remaining.End()) {
            PublishEvent(subscriber, *oldDevice, Names::ATTR_VALUE_EVENT_QUALIFIER_CHANGED_DEVICE,
                         it->first, it->second, AttributeValue());
            continue;
        }
        if (!(found->second.GetAny() == it->second.GetAny())) {
            PublishEvent(subscriber, *oldDevice, Names::ATTR_VALUE_EVENT_QUALIFIER_CHANGED_DEVICE,
                         it->first, it->second, found->second);
        }
        remaining.Erase(it->first);
    }
    for (const auto& added : remaining) {
        PublishEvent(subscriber, *newDevice, Names::ATTR_VALUE_EVENT_QUALIFIER_CHANGED_DEVICE,
                     added.first, AttributeValue(), added.second);
    }
}

void EventDelta::CompareTrees(const SubscriberPtr& subscriber, const DevicePtr& oldDevice,
                              const DevicePtr& newDevice) {
    // A pair present on both sides but not the same device gets no event of its own, though its
    // children are still compared.
    if (!oldDevice || !newDevice) {
        ReportDeviceChange(subscriber, oldDevice, newDevice);
    } else if (oldDevice->IsSameDevice(*newDevice)) {
        CompareAttributes(subscriber, oldDevice, newDevice);
    }
    Core::DeviceList work;
    if (newDevice) {
        for (auto it = newDevice->ChildrenBegin(); it != newDevice->ChildrenEnd(); ++it) {
            work.PushBack(*it);
        }
    }
    if (oldDevice) {
        for (auto it = oldDevice->ChildrenBegin(); it != oldDevice->ChildrenEnd(); ++it) {
            DevicePtr oldChild = *it;
            DevicePtr match;
            // A match is removed from work, so each new child pairs with one old child only; erase
            // invalidates w, hence the break.
            for (auto w = work.Begin(); w != work.End(); ++w) {
                if (oldChild->IsSameDevice(**w)) {
                    match = *w;
                    work.erase(w);
                    break;
                }
            }
            // An unmatched old child recurses with an empty new side, so it and every device below
            // it are reported as deleted.
            CompareTrees(subscriber, oldChild, match);
        }
    }
    // Unmatched new children come after all old children, each reported as new together with its
    // whole subtree.
    for (const DevicePtr& added : work) {
        CompareTrees(subscriber, DevicePtr(), added);
    }
}
