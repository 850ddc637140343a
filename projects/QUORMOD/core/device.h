#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/DeviceIo.h"
#include "projects/COMMON/list.h"
#include "projects/COMMON/sharedptr.h"
#include "projects/COMMON/synchronization.h"
#include "projects/QUORMOD/core/associations.h"
#include "projects/QUORMOD/core/attributesource.h"

namespace Core {

class DeviceOperation;
class OperationArguments;
class OperationContext;
class VisitorDevice;

using OperationList = Common::list<Common::shared_ptr<DeviceOperation>>;
using UnavailableList = Common::list<Common::shared_ptr<AttributeSource>>;
using ReturnList = Common::list<OperationReturn>;

// The operations a device offers, found by name.
class OperationSource {
public:
    // The deferred write filter pass runs first when it is pending.
    virtual OperationList::iterator OperationsBegin() = 0;
    // Never runs the deferred pass.
    virtual OperationList::iterator OperationsEnd() = 0;
    virtual bool HasOperation(const std::string& name) = 0;
    // The first listed operation of that name; an empty pointer when none.
    virtual Common::shared_ptr<DeviceOperation> GetOperation(const std::string& name) = 0;
    virtual ~OperationSource() = default;
    // Runs the visitor on the device as its own class when the visitor visits
    // that class; otherwise "ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE".
    virtual OperationReturn Accept(VisitorDevice& visitor) = 0;
};

// A node of the storage object tree. Devices attached to a parent share the
// parent's recursive lock, so one mutex (the root's) guards a whole tree.
// Lock order: event-source lock, then the re-enumeration mutex, then the
// tree lock; never the other way round.
class Device : public AttributePublisher,
               public AttributeSource,
               public DeviceSubscriber,
               public DeviceAssociationSubscriber,
               public OperationSource {
public:
    using Mutex = Common::Synchronization::RecursiveProcessMutex;

    // Steers a re-enumeration per device and operation. The base answers
    // for a full rediscovery.
    class ReenumeratePredicate {
    public:
        virtual ~ReenumeratePredicate() = default;
        virtual bool ShouldAssociate(Common::shared_ptr<Device> device, const std::string& name);
        virtual bool ShouldDiscover(Common::shared_ptr<Device> device, const std::string& name);
        virtual bool ShouldRead(Common::shared_ptr<Device> device, const std::string& name);
        virtual bool ShouldDescend(Common::shared_ptr<Device> device, bool passes);
        virtual bool DeferWriteFilters();
        virtual bool ShouldRegisterWrite(Common::shared_ptr<Device> device,
                                         const std::string& name);
        virtual bool ShouldPrune(Common::shared_ptr<Device> device);
    };

    Device();
    // Copies the attributes and sharesParentLock only: the copy has a lock of
    // its own and no parent, operations, associations or children.
    Device(const Device& other);
    Device& operator=(const Device&) = delete;
    ~Device() override;

    virtual bool IsNotDeleted();
    virtual bool HasParent();
    // The parent's own pointer; an empty pointer without parent.
    virtual Common::shared_ptr<Device> GetParent();
    virtual DeviceList::iterator ChildrenBegin();
    virtual DeviceList::iterator ChildrenEnd();
    // Children first (post-order); the visits' results are dropped.
    virtual void AcceptRecursive(VisitorDevice& visitor);
    virtual bool HasChild(Common::shared_ptr<Device> device);
    // The key text; a CloneTree copy answers the key of its source.
    virtual std::string GetUniqueId();
    virtual bool IsSameDevice(Device& other);
    // The parent's child-list entry for this device; empty when detached.
    virtual Common::shared_ptr<Device> GetSharedThis();
    virtual UnavailableList::iterator UnavailableOperationsBegin();
    virtual UnavailableList::iterator UnavailableOperationsEnd();
    virtual bool HasUnavailableOperation(const std::string& name);
    virtual Common::shared_ptr<AttributeSource> GetUnavailableOperation(const std::string& name);
    virtual AssociationList::iterator AssociationsBegin();
    virtual AssociationList::iterator AssociationsEnd();
    virtual bool HasAssociation(const std::string& name);
    // Takes the re-enumeration mutex, then the tree lock, and runs the
    // operation (an operation may itself re-enumerate). The operation's
    // arguments are cleared afterwards, also when it throws.
    // Returns ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE without running it when
    // the mutex is held by a thread the flash pool let go.
    virtual OperationReturn PerformOperation(Common::shared_ptr<DeviceOperation> operation);
    // The same with the request's own arguments: they become the operation's
    // only once the re-enumeration mutex is held, so that no other thread's
    // request adds to or clears them meanwhile (one operation object serves
    // every device of its class).
    OperationReturn PerformOperation(Common::shared_ptr<DeviceOperation> operation,
                                     const OperationArguments& arguments);
    // This device only: reads, associations and write filters again.
    virtual ReturnList Refresh();
    virtual void RefreshWriteOperations();
    // Removes every child; runs no operation.
    virtual ReturnList Reset();
    // Takes the re-enumeration mutex, then the tree lock; publishes the
    // device to the device-event listeners and re-enumerates.
    virtual ReturnList Reenumerate(ReenumeratePredicate& predicate);
    virtual void UpdateFrom(Common::shared_ptr<Device> newer);
    virtual ReturnList DoReenumerate(ReenumeratePredicate& predicate);
    virtual std::string GetKey() = 0;
    virtual Common::shared_ptr<Device> Clone() = 0;
    virtual bool IsPrunable();
    virtual bool AddChild(Common::shared_ptr<Device> device);
    virtual DeviceList::iterator RemoveChild(Common::shared_ptr<Device> device);

    // DeviceSubscriber: take a discovered child into the tree, merging it
    // into an existing child that is the same device.
    bool AddDevice(Common::shared_ptr<Device> device) override;
    // Detaches the child and marks its whole subtree deleted.
    DeviceList::iterator RemoveDevice(Common::shared_ptr<Device> device) override;

    bool AddAssociation(Common::shared_ptr<DeviceAssociation> association) override;
    AssociationList::iterator
    RemoveAssociation(Common::shared_ptr<DeviceAssociation> association) override;

    OperationList::iterator OperationsBegin() override;
    OperationList::iterator OperationsEnd() override;
    bool HasOperation(const std::string& name) override;
    Common::shared_ptr<DeviceOperation> GetOperation(const std::string& name) override;

    Common::shared_ptr<DeviceAssociation> FindAssociation(const std::string& name);
    void RemoveAllAssociations(bool recursive);
    // A detached copy of the subtree: attributes and class data of every
    // node, same shape and order; no operations or associations.
    Common::shared_ptr<Device> CloneTree();
    static DeviceList::iterator FindSameDevice(DeviceList::iterator first,
                                               DeviceList::iterator last, Device& device);

    // The tree lock: held while a device or its tree is used.
    Common::shared_ptr<Mutex> GetLock() const { return lock; }
    // Whether the device is guarded by that mutex; no reference is taken.
    bool UsesLock(const Mutex* mutex) const { return lock.get() == mutex; }

    // Tells, for the calling thread and the scope, that the thread holds the
    // mutex and keeps it alive meanwhile (a walk over a tree that holds its
    // lock): the deleted mark of a device guarded by it is then read without
    // taking the lock again. Scopes nest; the inner one is current.
    class HeldLock {
    public:
        explicit HeldLock(const Mutex& mutex);
        ~HeldLock();
        // The mutex of the innermost scope of the calling thread, or null.
        static const Mutex* Current();
        HeldLock(const HeldLock&) = delete;
        HeldLock& operator=(const HeldLock&) = delete;

    private:
        const Mutex* outer;
    };

protected:
    // Holds the device's lock for a scope. The mutex is kept alive by the
    // guard, also when the device adopts another lock meanwhile.
    class Guard {
    public:
        explicit Guard(const Device& device) : mutex(device.lock), scoped(*mutex) {}

    private:
        Common::shared_ptr<Mutex> mutex;
        Common::Synchronization::ScopedMutexLock<Mutex> scoped;
    };

    // Holds the device's lock for a scope that sends device requests (an
    // operation, a re-enumeration): the lock guards the tree around each
    // request, never the request itself. While the thread waits on a device
    // (platform::AtDevice) it lets go of the lock, however deeply it holds
    // it, so that another thread may read the tree meanwhile; it takes it
    // back once the device has answered. The re-enumeration mutex, which the
    // caller holds, still keeps every other operation and re-enumeration out,
    // so the tree does not change while the lock is let go.
    class RequestGuard : public platform::AsideAtDevice {
    public:
        explicit RequestGuard(const Device& device)
            : mutex(device.lock), scoped(*mutex), aside(*this, mutex.get()) {}
        RequestGuard(const RequestGuard&) = delete;
        RequestGuard& operator=(const RequestGuard&) = delete;
        void setAside() override { depth = mutex->SetAside(); }
        void takeBack() override { mutex->TakeBack(depth); }

    private:
        Common::shared_ptr<Mutex> mutex;
        Common::Synchronization::ScopedMutexLock<Mutex> scoped;
        std::uint64_t depth = 0;
        platform::SetAsideAtDevice aside;
    };

    // Clears the child's parent when it is this device: for a child that
    // outlives this node.
    void ForgetChild(Device& child) {
        if (child.parent == this) {
            child.parent = nullptr;
        }
    }

    // The child-list entry of a child, kept on the child so that it finds its
    // own entry without walking its siblings: recorded by whoever links the
    // entry into this device's list, forgotten when that entry is unlinked.
    static void NoteEntry(Device& child, DeviceList::iterator entry) { child.entry = entry.node; }
    static void ForgetEntry(Device& child, DeviceList::iterator entry) {
        if (child.entry == entry.node) {
            child.entry = nullptr;
        }
    }

private:
    friend class DeviceReenumeration;

    // Both performs: the re-enumeration mutex and the tree lock, then the
    // operation with the request's arguments (none: as the object holds them).
    OperationReturn PerformHeld(const Common::shared_ptr<DeviceOperation>& operation,
                                const OperationArguments* arguments);
    // Runs the operation under the lock the caller holds.
    OperationReturn PerformLocked(const Common::shared_ptr<DeviceOperation>& operation);
    // The answer to a perform or re-enumeration that could not take the
    // re-enumeration mutex.
    static OperationReturn HeldByALostRequest(const Common::shared_ptr<DeviceOperation>& operation);
    void WriteFilterPass(ReenumeratePredicate& predicate);
    void RunPendingWriteFilters();
    // Keeps the refusal's attributes, named after the operation; callers hand
    // over a result they no longer need.
    void AddUnavailable(AttributeSource filterResult, const std::string& operationName);

    Common::shared_ptr<Mutex> lock;
    bool sharesParentLock;
    Device* parent;
    OperationList operations;
    bool writeOperationsPending;
    AssociationList associations;
    UnavailableList unavailableOperations;
    bool deleted;
    // Set on the nodes of a CloneTree copy: the unique id of the source
    // device, which the copy answers until it is attached somewhere.
    bool copiedKey;
    std::string sourceKey;
    // This device's entry in its parent's child list, when the list that
    // holds it recorded it; null otherwise (the entry is then looked for).
    Common::ListDetail::NodeBase* entry;
};

// A device with children (every device class of the tree).
class DeviceComposite : public Device {
public:
    DeviceComposite() = default;
    // Starts with no children.
    DeviceComposite(const DeviceComposite& other) : Device(other), children() {}
    ~DeviceComposite() override;

    DeviceList::iterator ChildrenBegin() override { return children.Begin(); }
    DeviceList::iterator ChildrenEnd() override { return children.End(); }
    bool AddChild(Common::shared_ptr<Device> device) override;
    DeviceList::iterator RemoveChild(Common::shared_ptr<Device> device) override;

protected:
    DeviceList children;
};

// Listeners told of the device at the start of every Reenumerate. They are
// called with the re-enumeration mutex and the tree lock held, so they must
// not subscribe to or unsubscribe from an event source. The list has a lock
// of its own, held only while it is read or added to.
class DeviceEventPublisher {
public:
    virtual ~DeviceEventPublisher() = default;
    void AddSubscriber(const Common::shared_ptr<DeviceSubscriber>& subscriber);
    void Publish(const Common::shared_ptr<Device>& device);

private:
    std::mutex mutex;
    Common::list<Common::shared_ptr<DeviceSubscriber>> subscribers;
};

// The process-wide device event publisher.
DeviceEventPublisher& GetDeviceEventPublisher();

} // namespace Core
