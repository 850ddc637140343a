/*
 * Implements the storage device tree, in which attached nodes share their root's recursive lock,
 * so one mutex guards a whole tree. AddDevice merges a discovered child into an existing child
 * that IsSameDevice accepts, or attaches it under the parent's lock; RemoveDevice detaches a child
 * after removing its descendants. Read and discover operations are kept as found, while write
 * operations are filtered lazily: RefreshWriteOperations marks them pending, and the next Begin or
 * lookup runs the pass. PerformOperation takes the re-enumeration mutex, then the tree lock
 * through RequestGuard, installs the request's arguments, and lets PerformLocked visit the device
 * and stamp the result. DeviceComposite owns the child list and records each child's entry in it,
 * and DeviceEventPublisher copies its listener list before calling out.
 */
#include "projects/QUORMOD/core/device.h"

#include <mutex>
#include <utility>

#include "platform/Module.h"
#include "projects/COMMON/clock.h"
#include "projects/COMMON/debuglog.h"
#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/deviceassociationoperation.h"
#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/library.h"
#include "projects/QUORMOD/core/vocabulary.h"

namespace Core {

namespace Names = Interface::QUORMod;
using DevicePtr = Common::shared_ptr<Device>;

namespace {

// Gives a cloned subtree the lock of its root, so that it is one tree.
void AdoptLock(Device& device, const Common::shared_ptr<Device::Mutex>& lock,
               void (*set)(Device&, const Common::shared_ptr<Device::Mutex>&)) {
    set(device, lock);
    // The recursion reaches every descendant whatever the set function does to a node, so it is
    // the set function that decides, node by node, whether the lock is taken.
    for (auto it = device.ChildrenBegin(); it != device.ChildrenEnd(); ++it) {
        AdoptLock(**it, lock, set);
    }
}

// The tree lock the thread declared it holds (Device::HeldLock), or null.
thread_local const Device::Mutex* heldTreeLock = nullptr;

} // namespace

// ---- predicate ---------------------------------------------------------------

bool Device::ReenumeratePredicate::ShouldAssociate(DevicePtr, const std::string&) {
    // The base predicate says yes to every association, discovery, read, descent, write
    // registration and prune, and never defers write filters. RunPendingWriteFilters and
    // RefreshWriteOperations therefore register every write operation whose filter passes.
    return true;
}
bool Device::ReenumeratePredicate::ShouldDiscover(DevicePtr, const std::string&) {
    return true;
}
bool Device::ReenumeratePredicate::ShouldRead(DevicePtr, const std::string&) {
    return true;
}
bool Device::ReenumeratePredicate::ShouldDescend(DevicePtr, bool) {
    return true;
}
bool Device::ReenumeratePredicate::DeferWriteFilters() {
    return false;
}
bool Device::ReenumeratePredicate::ShouldRegisterWrite(DevicePtr, const std::string&) {
    return true;
}
bool Device::ReenumeratePredicate::ShouldPrune(DevicePtr) {
    return true;
}

// ---- node --------------------------------------------------------------------

Device::Device()
    : AttributePublisher(), AttributeSource(), DeviceSubscriber(), DeviceAssociationSubscriber(),
      OperationSource(), lock(new Mutex()), sharesParentLock(true), parent(nullptr), operations(),
      writeOperationsPending(false), associations(), unavailableOperations(), deleted(false),
      copiedKey(false), sourceKey(), entry(nullptr) {}

// The copy starts with a fresh lock even when sharesParentLock is copied as true; AddDevice
// replaces that lock with the parent's when the copy is attached.
Device::Device(const Device& other)
    : AttributePublisher(), AttributeSource(other), DeviceSubscriber(),
      DeviceAssociationSubscriber(), OperationSource(), lock(new Mutex()),
      sharesParentLock(other.sharesParentLock), parent(nullptr), operations(),
      writeOperationsPending(false), associations(), unavailableOperations(), deleted(false),
      copiedKey(false), sourceKey(), entry(nullptr) {}

Device::~Device() {
    // Only this node's associations go here; the recursive removal over children is done by
    // DeviceComposite's destructor, which runs first.
    RemoveAllAssociations(false);
}

// Saves the thread's previous scope in outer so the destructor can restore it. Example: HeldLock
// a(m1) then HeldLock b(m2) makes Current() m2, and m1 again once b ends.
Device::HeldLock::HeldLock(const Mutex& mutex) : outer(heldTreeLock) {
    heldTreeLock = &mutex;
}

Device::HeldLock::~HeldLock() {
    heldTreeLock = outer;
}

const Device::Mutex* Device::HeldLock::Current() {
    return heldTreeLock;
}

bool Device::IsNotDeleted() {
    // The unlocked read is taken only when the thread's innermost HeldLock names this device's own
    // lock; any other lock, or none, falls through to the guard.
    if (heldTreeLock != nullptr && UsesLock(heldTreeLock)) {
        return !deleted;
    }
    Guard guard(*this);
    return !deleted;
}

bool Device::HasParent() {
    Guard guard(*this);
    return parent != nullptr;
}

DevicePtr Device::GetParent() {
    Guard guard(*this);
    if (parent == nullptr) {
        return DevicePtr();
    }
    // The shared pointer comes from the child-list entry that holds the parent, found through the
    // parent's GetSharedThis.
    return parent->GetSharedThis();
}

DeviceList::iterator Device::ChildrenBegin() {
    Guard guard(*this);
    // A plain Device has no child list: begin and end are both default iterators, so every loop
    // over its children runs zero times. DeviceComposite overrides both.
    return DeviceList::iterator();
}

DeviceList::iterator Device::ChildrenEnd() {
    Guard guard(*this);
    return DeviceList::iterator();
}

void Device::AcceptRecursive(VisitorDevice& visitor) {
    Guard guard(*this);
    // Children are visited before the node itself. The guard stays held for the whole walk, and
    // because the mutex is recursive, children that share it can lock it again.
    for (auto it = ChildrenBegin(); it != ChildrenEnd(); ++it) {
        DevicePtr child = *it;
        child->AcceptRecursive(visitor);
    }
    visitor.visit(*this);
}

bool Device::HasChild(DevicePtr device) {
    Guard guard(*this);
    if (!device) {
        return false;
    }
    for (auto it = ChildrenBegin(); it != ChildrenEnd(); ++it) {
        // Matching uses IsSameDevice called on the argument with each child, not pointer identity.
        if (device->IsSameDevice(**it)) {
            return true;
        }
    }
    return false;
}

std::string Device::GetUniqueId() {
    Guard guard(*this);
    // copiedKey is set by CloneTree and cleared by AddDevice, so a copy answers its source's id
    // only until it is attached.
    if (copiedKey) {
        return sourceKey;
    }
    return GetKey();
}

bool Device::IsSameDevice(Device&) {
    Guard guard(*this);
    return true;
}

DevicePtr Device::GetSharedThis() {
    Guard guard(*this);
    if (parent == nullptr) {
        return DevicePtr();
    }
    // The recorded entry is trusted only if it still holds this device; otherwise the siblings are
    // walked linearly.
    if (entry != nullptr) {
        const DeviceList::iterator own(entry);
        if (own->get() == this) {
            return *own;
        }
    }
    for (auto it = parent->ChildrenBegin(); it != parent->ChildrenEnd(); ++it) {
        if (it->get() == this) {
            return *it;
        }
    }
    return DevicePtr();
}

// The base merges nothing; AddDevice copies the newcomer's attributes itself after this call.
void Device::UpdateFrom(DevicePtr) {}

bool Device::IsPrunable() {
    return true;
}

// The base refuses children, so AddDevice leaves the device detached and restores its lock.
bool Device::AddChild(DevicePtr) {
    return false;
}

DeviceList::iterator Device::RemoveChild(DevicePtr) {
    return DeviceList::iterator();
}

bool Device::AddDevice(DevicePtr device) {
    Guard guard(*this);
    if (!device) {
        return false;
    }
    // A child that matches is revived and updated in place, and false is returned because nothing
    // new was attached.
    for (auto it = ChildrenBegin(); it != ChildrenEnd(); ++it) {
        if (device->IsSameDevice(**it)) {
            DevicePtr existing = *it;
            Guard childGuard(*existing);
            // Bringing a deleted child back changes the tree's shape, so the reshape is noted;
            // reviving a live child is not.
            if (existing->deleted) {
                DeviceAssociationOperation::NoteReshape(*this);
            }
            existing->deleted = false;
            if (existing.get() == device.get()) {
                // The child itself handed in again: nothing newer to merge,
                // and a refresh from itself would empty or walk the store it
                // writes to.
                existing->SetAttribute(
                    Attribute(Names::ATTR_NAME_UNIQUE_ID, AttributeValue(existing->GetUniqueId())));
                return false;
            }
            existing->UpdateFrom(device);
            // Each attribute of the newcomer overwrites the existing child's attribute of the same
            // name. The unique id is set last, so any id the newcomer carried does not survive.
            for (auto a = device->Begin(); a != device->End(); ++a) {
                existing->SetAttribute(Attribute(a->first, a->second));
            }
            existing->SetAttribute(
                Attribute(Names::ATTR_NAME_UNIQUE_ID, AttributeValue(existing->GetUniqueId())));
            return false;
        }
    }
    // The device's own lock is kept so that a refused attach can give it back.
    Common::shared_ptr<Mutex> ownLock = device->lock;
    if (device->sharesParentLock) {
        // A device whose sharesParentLock is false keeps its own lock even once it is attached.
        device->lock = lock;
    }
    device->deleted = false;
    // Attached, a device takes its key from its new place.
    const bool hadCopiedKey = device->copiedKey;
    // copiedKey is cleared before AddChild so the id is built from the new position. It is
    // restored if the child is refused.
    device->copiedKey = false;
    if (!AddChild(device)) {
        device->copiedKey = hadCopiedKey;
        // Not taken: the device stays detached, with the lock it had.
        device->lock = ownLock;
        return false;
    }
    DeviceAssociationOperation::NoteReshape(*this);
    // The parent is set only after AddChild succeeds; GetUniqueId on the next line then resolves
    // GetKey against the new ancestors.
    device->parent = this;
    device->SetAttribute(
        Attribute(Names::ATTR_NAME_UNIQUE_ID, AttributeValue(device->GetUniqueId())));
    return true;
}

DeviceList::iterator Device::RemoveDevice(DevicePtr device) {
    Guard guard(*this);
    if (!device) {
        return ChildrenEnd();
    }
    // A device of another parent, or of none, must not lose its subtree here.
    bool isChild = false;
    // Membership is checked by pointer, unlike AddDevice's IsSameDevice match, so an equal but
    // distinct device is not removed.
    for (auto it = ChildrenBegin(); it != ChildrenEnd(); ++it) {
        if (it->get() == device.get()) {
            isChild = true;
            break;
        }
    }
    if (!isChild) {
        return ChildrenEnd();
    }
    DeviceAssociationOperation::NoteReshape(*this);
    {
        Guard childGuard(*device);
        // The loop has no increment: each pass removes the first grandchild, and RemoveDevice
        // returns the entry after it. Each grandchild is marked deleted before the recursion
        // clears its own children.
        for (auto it = device->ChildrenBegin(); it != device->ChildrenEnd();) {
            DevicePtr grandchild = *it;
            grandchild->deleted = true;
            it = device->RemoveDevice(grandchild);
        }
        // The parent is cleared under the child's guard, before the entry is unlinked from this
        // list.
        device->parent = nullptr;
    }
    // Returns what RemoveChild gives, which for DeviceComposite is the entry after the erased one.
    return RemoveChild(device);
}

// ---- associations ------------------------------------------------------------

AssociationList::iterator Device::AssociationsBegin() {
    Guard guard(*this);
    return associations.Begin();
}

AssociationList::iterator Device::AssociationsEnd() {
    Guard guard(*this);
    return associations.End();
}

bool Device::HasAssociation(const std::string& name) {
    Guard guard(*this);
    for (const auto& association : associations) {
        if (association->GetName() == name) {
            return true;
        }
    }
    return false;
}

Common::shared_ptr<DeviceAssociation> Device::FindAssociation(const std::string& name) {
    Guard guard(*this);
    for (const auto& association : associations) {
        if (association->GetName() == name) {
            return association;
        }
    }
    return Common::shared_ptr<DeviceAssociation>();
}

bool Device::AddAssociation(Common::shared_ptr<DeviceAssociation> association) {
    Guard guard(*this);
    if (!association) {
        return false;
    }
    const std::string name = association->GetName();
    // A name stays unique: the old association is removed even when the new one is then refused at
    // the next check for holding no devices.
    if (HasAssociation(name)) {
        RemoveAssociation(FindAssociation(name));
    }
    if (association->DevicesBegin() == association->DevicesEnd()) {
        return false;
    }
    associations.PushBack(association);
    return true;
}

AssociationList::iterator
Device::RemoveAssociation(Common::shared_ptr<DeviceAssociation> association) {
    Guard guard(*this);
    for (auto it = associations.Begin(); it != associations.End(); ++it) {
        if (it->get() == association.get()) {
            // Matching is by pointer; erase returns the following entry, which
            // RemoveAllAssociations relies on.
            return associations.erase(it);
        }
    }
    return associations.End();
}

void Device::RemoveAllAssociations(bool recursive) {
    Guard guard(*this);
    for (auto it = associations.Begin(); it != associations.End();) {
        // No increment: each call erases the current entry and returns the next one.
        it = RemoveAssociation(*it);
    }
    if (recursive) {
        for (auto it = ChildrenBegin(); it != ChildrenEnd(); ++it) {
            (*it)->RemoveAllAssociations(true);
        }
    }
}

// ---- copies ------------------------------------------------------------------

DevicePtr Device::CloneTree() {
    Guard guard(*this);
    // Clone comes from the subclass. The steps below reset whatever it carried that must not be
    // copied: the parent, the key, associations and children.
    DevicePtr copy = Clone();
    if (!copy) {
        return copy;
    }
    copy->parent = nullptr;
    // Keys are built from ancestors, which a copy of a subtree lacks or
    // cannot reach; it answers the keys of the devices it was copied from.
    copy->sourceKey = GetUniqueId();
    copy->copiedKey = true;
    copy->associations.clear();
    // Clone may bring children with it; they are dropped so the copy's children are exactly the
    // recursive copies made below.
    while (copy->ChildrenBegin() != copy->ChildrenEnd()) {
        copy->RemoveChild(*copy->ChildrenBegin());
    }
    // Children are copied recursively in order. A child whose clone comes back empty is skipped,
    // so the copy then has fewer children than the source.
    for (auto it = ChildrenBegin(); it != ChildrenEnd(); ++it) {
        DevicePtr childCopy = (*it)->CloneTree();
        if (!childCopy) {
            continue;
        }
        // The parent link is set directly rather than through AddDevice, so copiedKey stays true
        // and no reshape is noted.
        childCopy->parent = copy.get();
        // The copy's root keeps its own fresh lock; below it, each node whose sharesParentLock is
        // true adopts that lock, and any other node keeps its own.
        if (childCopy->sharesParentLock) {
            // The whole copied subtree, not only its top, joins the new tree.
            AdoptLock(*childCopy, copy->lock, [](Device& d, const Common::shared_ptr<Mutex>& l) {
                if (d.sharesParentLock) {
                    d.lock = l;
                }
            });
        }
        copy->AddChild(childCopy);
    }
    return copy;
}

// Returns the first entry in [first, last) that IsSameDevice on device accepts, or last when none
// does.
DeviceList::iterator Device::FindSameDevice(DeviceList::iterator first, DeviceList::iterator last,
                                            Device& device) {
    for (; first != last; ++first) {
        if (device.IsSameDevice(**first)) {
            return first;
        }
    }
    return last;
}

// ---- operation lists ---------------------------------------------------------

void Device::AddUnavailable(AttributeSource filterResult, const std::string& operationName) {
    // The refusal becomes a shared record tagged with the operation's name, which
    // GetUnavailableOperation searches for.
    Common::shared_ptr<AttributeSource> entry(new AttributeSource(std::move(filterResult)));
    AttributePublisher::PublishNonEmpty(
        *entry, Attribute(Names::ATTR_NAME_OPERATION_NAME, AttributeValue(operationName)), false);
    unavailableOperations.PushBack(entry);
}

void Device::WriteFilterPass(ReenumeratePredicate& predicate) {
    Guard guard(*this);
    // The pass runs only while it is pending, and the flag is cleared at the end even when there
    // is no registry, so it runs once per refresh.
    if (!writeOperationsPending) {
        return;
    }
    // For a detached device self is empty, and that empty pointer is what the predicate and the
    // filter receive.
    DevicePtr self = GetSharedThis();
    OperationRegistry* registry = GetOperationRegistry(*this);
    if (registry != nullptr) {
        // The id is read once, for the log lines only.
        const std::string uniqueId = GetAttribute(Names::ATTR_NAME_UNIQUE_ID);
        for (auto it = registry->Begin(); it != registry->End(); ++it) {
            Common::shared_ptr<DeviceOperation> operation = *it;
            // Only write operations are filtered here; read and discover entries are left as they
            // stand.
            if (operation->GetCategory() != DeviceOperation::CATEGORY_WRITE) {
                continue;
            }
            const std::string name = operation->GetOperationName();
            if (!predicate.ShouldRegisterWrite(self, name)) {
                continue;
            }
            Common::DebugLog::Printf(Common::DebugLog::FilterDecisions,
                                     "Applying operation filter %s for device %s", name.c_str(),
                                     uniqueId.c_str());
            // An allowed operation goes to operations, and a refused one leaves its filter result
            // in the unavailable list.
            FilterReturn result = EvaluateOperationFilter(*operation, self);
            if (result.IsAvailable()) {
                Common::DebugLog::Printf(Common::DebugLog::FilterDecisions,
                                         "Operation %s allowed for device %s", name.c_str(),
                                         uniqueId.c_str());
                // The object may be in use meanwhile by a perform on another
                // device of its class, whose thread holds the re-enumeration
                // mutex and its arguments (outside a perform the list is
                // empty): only a context that differs is written.
                const Common::shared_ptr<OperationContext> context = GetDefaultOperationContext();
                if (operation->GetContext().get() != context.get()) {
                    operation->SetContext(context);
                }
                operations.PushBack(operation);
            } else {
                Common::DebugLog::Printf(Common::DebugLog::FilterDecisions,
                                         "Operation %s NOT allowed for device %s", name.c_str(),
                                         uniqueId.c_str());
                AddUnavailable(std::move(result), name);
            }
        }
    }
    writeOperationsPending = false;
}

void Device::RunPendingWriteFilters() {
    // Only the Begin and lookup methods call this, never the End methods, so Begin must be called
    // before End for the pair to describe the same list.
    if (writeOperationsPending) {
        ReenumeratePredicate everything;
        WriteFilterPass(everything);
    }
}

OperationList::iterator Device::OperationsBegin() {
    Guard guard(*this);
    RunPendingWriteFilters();
    return operations.Begin();
}

OperationList::iterator Device::OperationsEnd() {
    Guard guard(*this);
    return operations.End();
}

bool Device::HasOperation(const std::string& name) {
    // Goes through GetOperation, so it too triggers a pending write filter pass.
    return static_cast<bool>(GetOperation(name));
}

Common::shared_ptr<DeviceOperation> Device::GetOperation(const std::string& name) {
    Guard guard(*this);
    RunPendingWriteFilters();
    for (const auto& operation : operations) {
        if (operation->GetOperationName() == name) {
            return operation;
        }
    }
    return Common::shared_ptr<DeviceOperation>();
}

UnavailableList::iterator Device::UnavailableOperationsBegin() {
    Guard guard(*this);
    RunPendingWriteFilters();
    return unavailableOperations.Begin();
}

UnavailableList::iterator Device::UnavailableOperationsEnd() {
    Guard guard(*this);
    return unavailableOperations.End();
}

bool Device::HasUnavailableOperation(const std::string& name) {
    return static_cast<bool>(GetUnavailableOperation(name));
}

Common::shared_ptr<AttributeSource> Device::GetUnavailableOperation(const std::string& name) {
    Guard guard(*this);
    RunPendingWriteFilters();
    for (const auto& entry : unavailableOperations) {
        if (entry->HasAttributeValue(Names::ATTR_NAME_OPERATION_NAME, name)) {
            return entry;
        }
    }
    return Common::shared_ptr<AttributeSource>();
}

void Device::RefreshWriteOperations() {
    Guard guard(*this);
    // When no pass is pending, both lists are rebuilt from the registry's read and discover
    // entries that are currently present, which drops every write entry. Example: operations {read
    // A, write W} and unavailable {write X} become {A} and {}, and W and X are filtered again.
    if (!writeOperationsPending) {
        OperationList keptOperations;
        UnavailableList keptUnavailable;
        OperationRegistry* registry = GetOperationRegistry(*this);
        if (registry != nullptr) {
            for (auto it = registry->Begin(); it != registry->End(); ++it) {
                const int category = (*it)->GetCategory();
                if (category != DeviceOperation::CATEGORY_READ &&
                    category != DeviceOperation::CATEGORY_DISCOVER) {
                    continue;
                }
                const std::string name = (*it)->GetOperationName();
                // writeOperationsPending is still false here, so these lookups do not start the
                // pass themselves.
                if (HasOperation(name)) {
                    keptOperations.PushBack(*it);
                }
                if (HasUnavailableOperation(name)) {
                    keptUnavailable.PushBack(GetUnavailableOperation(name));
                }
            }
        }
        operations = keptOperations;
        unavailableOperations = keptUnavailable;
        // The flag is set so that the pass just below re-evaluates every write operation with the
        // base predicate.
        writeOperationsPending = true;
    }
    ReenumeratePredicate everything;
    WriteFilterPass(everything);
}

// ---- dispatch ----------------------------------------------------------------

OperationReturn Device::PerformOperation(Common::shared_ptr<DeviceOperation> operation) {
    // A null argument pointer means the operation keeps whatever arguments it already holds.
    return PerformHeld(operation, nullptr);
}

OperationReturn Device::PerformOperation(Common::shared_ptr<DeviceOperation> operation,
                                         const OperationArguments& arguments) {
    return PerformHeld(operation, &arguments);
}

OperationReturn Device::PerformHeld(const Common::shared_ptr<DeviceOperation>& operation,
                                    const OperationArguments* arguments) {
    // The mutex before the tree lock, as a re-enumeration takes them: an
    // operation may re-enumerate, and another thread may re-enumerate this
    // tree meanwhile.
    Common::shared_ptr<platform::RequestMutex> mutex = GetReenumerateMutex();
    const platform::RequestMutexLock exclusive(*mutex);
    if (!exclusive.held()) {
        return HeldByALostRequest(operation);
    }
    // RequestGuard lets the tree lock go while the thread waits on a device; the re-enumeration
    // mutex stays held throughout.
    RequestGuard guard(*this);
    // With no operation, or no request arguments, nothing is swapped and the operation runs with
    // what it holds.
    if (!operation || arguments == nullptr) {
        return PerformLocked(operation);
    }
    // The object serves every device of its class, and every thread: its
    // list is this request's only while the mutex is held. What an outer
    // perform of the same object on this thread had set comes back after.
    DeviceOperation::ArgumentList outer = operation->TakeArguments();
    // Restore is declared after the guards, so it is destroyed before them: the outer arguments
    // come back while the mutex is still held, after a normal return and after a throw.
    struct Restore {
        DeviceOperation& operation;
        DeviceOperation::ArgumentList& outer;
        ~Restore() { operation.SetArguments(outer); }
    } restore{*operation, outer};
    operation->SetArguments(arguments->List());
    // Resolution needs this device's shared pointer, which is empty for a detached device.
    if (arguments->Resolves()) {
        operation->ResolveArguments(GetSharedThis());
    }
    return PerformLocked(operation);
}

OperationReturn Device::HeldByALostRequest(const Common::shared_ptr<DeviceOperation>& operation) {
    // Another thread's request holds the library and the flash pool has given
    // up on it: it may never return, so this one fails now instead of
    // waiting for ever.
    OperationReturn result(Names::ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE);
    // The operation's name is added only when there is an operation.
    if (operation) {
        AttributePublisher::PublishNonEmpty(
            result,
            Attribute(Names::ATTR_NAME_OPERATION_NAME,
                      AttributeValue(operation->GetOperationName())),
            false);
    }
    Common::DebugLog::Printf(Common::DebugLog::General, "%s",
                             "Not performed: the library is held by a request given up on");
    return result;
}

OperationReturn Device::PerformLocked(const Common::shared_ptr<DeviceOperation>& operation) {
    // The tree lock is taken again here; being recursive, it nests inside the RequestGuard that
    // PerformHeld holds.
    Guard guard(*this);
    std::int32_t start = 0;
    // Records the starting tick that ElapsedSeconds measures from when timing is on.
    Common::Clock(start);
    std::string name;
    if (operation) {
        name = operation->GetOperationName();
    }
    // Built in place: the visit's result is the one returned.
    const auto visit = [&]() -> OperationReturn {
        // A null operation or a deleted device yields DEVICE_DELETED, and the operation is never
        // visited.
        if (!operation || deleted) {
            return OperationReturn(Names::ATTR_VALUE_STATUS_DEVICE_DELETED);
        }
        Common::DebugLog::Printf(Common::DebugLog::General, "%s %s",
                                 "Performing Operation: ", name.c_str());
        try {
            return operation->visit(*this);
        } catch (...) {
            // The object is shared by every device of its class: no
            // argument may outlive this run.
            operation->ClearArguments();
            throw;
        }
    };
    OperationReturn result = visit();
    // Arguments are cleared after a normal return too, so no request's list outlives its run.
    if (operation) {
        operation->ClearArguments();
    }
    // Every result, including DEVICE_DELETED, is stamped with this device's id and the operation's
    // name.
    AttributePublisher::PublishNonEmpty(
        result, Attribute(Names::ATTR_NAME_UNIQUE_ID, AttributeValue(GetUniqueId())), false);
    AttributePublisher::PublishNonEmpty(
        result, Attribute(Names::ATTR_NAME_OPERATION_NAME, AttributeValue(std::move(name))), false);
    const bool timing = GetOperationTimingOption();
    if (timing) {
        AttributePublisher::PublishNonEmpty(
            result,
            Attribute(Names::ATTR_NAME_PERFORM_TIME,
                      AttributeValue(Common::DoubleToString(Common::ElapsedSeconds(start)))),
            false);
    }
    // When logging is on, every attribute of a failed or timed result is written, one line each,
    // followed by a blank line.
    if ((!result.IsSuccess() || timing) && Common::DebugLog::IsEnabled()) {
        for (auto it = result.Begin(); it != result.End(); ++it) {
            const std::string line = it->first + " = " + it->second.ToString();
            Common::DebugLog::WriteLine(Common::DebugLog::General, line.c_str(), true, true);
        }
        Common::DebugLog::WriteLine(Common::DebugLog::General, "", true, true);
    }
    return result;
}

// ---- composite ---------------------------------------------------------------

DeviceComposite::~DeviceComposite() {
    // Associations of the whole subtree go first, while the children are still linked.
    RemoveAllAssociations(true);
    // A child that someone still holds lives on as a detached device; left
    // pointing at this node, its parent look-ups would read freed memory.
    Guard guard(*this);
    for (auto it = children.Begin(); it != children.End(); ++it) {
        if (*it) {
            ForgetChild(**it);
            // The entry is forgotten too, so that a surviving child does not keep a pointer into
            // this list's freed node.
            ForgetEntry(**it, it);
        }
    }
}

bool DeviceComposite::AddChild(DevicePtr device) {
    // A child is always accepted and appended at the end; a null pointer is stored as well, with
    // no entry recorded.
    const DeviceList::iterator added = children.PushBack(device);
    if (device) {
        NoteEntry(*device, added);
    }
    return true;
}

DeviceList::iterator DeviceComposite::RemoveChild(DevicePtr device) {
    // Matching is by pointer; a device that is not listed yields End and changes nothing.
    for (auto it = children.Begin(); it != children.End(); ++it) {
        if (it->get() == device.get()) {
            if (device) {
                ForgetEntry(*device, it);
            }
            return children.erase(it);
        }
    }
    return children.End();
}

// ---- device events -----------------------------------------------------------

void DeviceEventPublisher::AddSubscriber(const Common::shared_ptr<DeviceSubscriber>& subscriber) {
    std::lock_guard<std::mutex> hold(mutex);
    // Duplicates are not checked, so a subscriber added twice is told twice.
    subscribers.PushBack(subscriber);
}

void DeviceEventPublisher::Publish(const DevicePtr& device) {
    // The list's own lock is never held across a subscriber, which may ask
    // a device.
    Common::list<Common::shared_ptr<DeviceSubscriber>> listeners;
    {
        std::lock_guard<std::mutex> hold(mutex);
        // A subscriber added while this loop runs is told only from the next Publish on.
        listeners = subscribers;
    }
    for (const auto& subscriber : listeners) {
        subscriber->AddDevice(device);
    }
}

DeviceEventPublisher& GetDeviceEventPublisher() {
    // A function-local static, so every caller gets the same publisher.
    static platform::LibraryStatic<DeviceEventPublisher> publisher;
    return *publisher;
}

} // namespace Core
