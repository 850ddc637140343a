#pragma once

#include <string>

#include "platform/Module.h"
#include "projects/COMMON/list.h"
#include "projects/COMMON/sharedptr.h"
#include "projects/QUORMOD/core/deviceoperation.h"

// Makes fresh operation objects of one operation class.
class DeviceOperationCreatorBase {
public:
    virtual ~DeviceOperationCreatorBase() = default;
    virtual Common::shared_ptr<Core::DeviceOperation> Create() = 0;
};

template <class Op> class DeviceOperationCreator : public DeviceOperationCreatorBase {
public:
    Common::shared_ptr<Core::DeviceOperation> Create() override {
        return Common::shared_ptr<Core::DeviceOperation>(new Op());
    }
};

namespace Core {

using OperationList = Common::list<Common::shared_ptr<DeviceOperation>>;

// The class-wide operation list of a device class, reached by converting a
// device to this interface at run time.
class OperationRegistry {
public:
    virtual OperationList::iterator Begin() = 0;
    virtual OperationList::iterator End() = 0;
    // Appends without looking for duplicates.
    virtual void Add(Common::shared_ptr<DeviceOperation> operation) = 0;
    virtual ~OperationRegistry() = default;
};

// The class-wide list of the device's class; null for a class without one.
OperationRegistry* GetOperationRegistry(Device& device);

// Limits of the registration tables.
constexpr unsigned int MaxRegisteredTypes = 30;
constexpr unsigned int MaxRegisteredPairs = 1000;
constexpr unsigned int MaxRegisteredTextLength = 99;

// Registration runs on the starting thread before any device exists; the
// tables are only read afterwards. A text longer than the tables hold, a
// type beyond the type table or a pair beyond the pair table is refused with
// one debug-log line.
void RegisterOperationType(const std::string& type, OperationList* list);
// Row index of the type, or -1.
int FindRegisteredType(const char* type);
// True when the pair was added, false when it was there (or refused).
bool AddOperationPair(const std::string& type, const std::string& operation);
void RegisterOperation(const std::string& type,
                       Common::shared_ptr<DeviceOperationCreatorBase> creator, bool automatic);
void EnableOperation(const std::string& type, const std::string& operation);

} // namespace Core

// The class-wide operation list of device class X: one static list shared by
// every device of the class. It is the last base of every device class.
template <class X> class DeviceOperationRegistry : public Core::OperationRegistry {
public:
    Core::OperationList::iterator Begin() override { return List().Begin(); }
    Core::OperationList::iterator End() override { return List().End(); }
    void Add(Common::shared_ptr<Core::DeviceOperation> operation) override {
        List().PushBack(operation);
    }

    static Core::OperationList& List() {
        static platform::LibraryStatic<Core::OperationList> list;
        return *list;
    }
};
