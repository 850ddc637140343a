/*
 * Re-enumerates a device subtree under the process-wide re-enumeration mutex and this device's
 * lock. The walks run in a fixed order: clear associations, a top-down pass, an association pass,
 * a bottom-up read pass, then write registration. The top-down pass prunes children, rebuilds the
 * operation lists and runs reads and discoveries. A predicate decides at each device whether a
 * walk descends and which operations run; Refresh and Reset are two fixed predicates over the same
 * entry point. Results of performed operations are collected in walk order and followed by one
 * summary. Operations carry the run's context only while performed, then go back to the default
 * context.
 */
#include <memory>
#include <utility>

#include "platform/Module.h"
#include "projects/COMMON/clock.h"
#include "projects/COMMON/debuglog.h"
#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/device.h"
#include "projects/QUORMOD/core/deviceassociationoperation.h"
#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/library.h"
#include "projects/QUORMOD/core/reenumerationpass.h"
#include "projects/QUORMOD/core/visitordebugxml.h"
#include "projects/QUORMOD/core/vocabulary.h"

namespace Core {

namespace Names = Interface::QUORMod;
using DevicePtr = Common::shared_ptr<Device>;
using ContextPtr = Common::shared_ptr<OperationContext>;

namespace {

// Passes the text through a %s format, so percent signs in it are printed as they are.
void Log(const char* text) {
    Common::DebugLog::Printf(Common::DebugLog::Reenumeration, "%s", text);
}

} // namespace

// The four passes of a re-enumeration. Each takes the lock of the device it
// works on (the tree lock, already held by the caller) and walks a copy of
// the child list, so that a change of the list cannot pull a node from under
// the walk.
class DeviceReenumeration {
public:
    static void ClearAssociations(const DevicePtr& device,
                                  Device::ReenumeratePredicate& predicate) {
        Device::Guard guard(*device);
        // Associations are dropped across the whole descended subtree before the other walks run,
        // so the association walk rebuilds them from none.
        device->RemoveAllAssociations(false);
        // ShouldDescend gets false only in this walk; every other walk passes true.
        if (predicate.ShouldDescend(device, false)) {
            for (const DevicePtr& child : Children(*device)) {
                ClearAssociations(child, predicate);
            }
        }
    }

    static void TopDown(const DevicePtr& device, Device::ReenumeratePredicate& predicate,
                        const ContextPtr& context, ReturnList& results) {
        Device::Guard guard(*device);
        const std::string uniqueId = device->GetUniqueId();
        Common::DebugLog::Printf(Common::DebugLog::Reenumeration, "Processing device: %s",
                                 uniqueId.c_str());
        // Both lists are rebuilt on each run. The registry loop below refills operations with
        // available read and discover operations and records each refusal among the unavailable
        // ones.
        device->operations.clear();
        device->unavailableOperations.clear();
        // Pruning only marks prunable children deleted. They are unlinked after the operation
        // loop, so the operations run in between still see them as children.
        if (predicate.ShouldPrune(device)) {
            for (auto it = device->ChildrenBegin(); it != device->ChildrenEnd(); ++it) {
                if ((*it)->IsPrunable()) {
                    // The reshape note is made only for a child not yet marked, so a child already
                    // marked deleted is not noted again.
                    if (!(*it)->deleted) {
                        DeviceAssociationOperation::NoteReshape(*device);
                    }
                    (*it)->deleted = true;
                }
            }
        }
        if (OperationRegistry* registry = GetOperationRegistry(*device)) {
            for (auto it = registry->Begin(); it != registry->End(); ++it) {
                Common::shared_ptr<DeviceOperation> operation = *it;
                const int category = operation->GetCategory();
                // Only read and discover operations belong to this walk; association operations
                // are handled by a later walk.
                if (category != DeviceOperation::CATEGORY_READ &&
                    category != DeviceOperation::CATEGORY_DISCOVER) {
                    continue;
                }
                const std::string name = operation->GetOperationName();
                FilterReturn verdict = EvaluateOperationFilter(*operation, device);
                // A refused operation is recorded with its reason and is not added to operations,
                // so it is neither run nor listed as available.
                if (!verdict.IsAvailable()) {
                    device->AddUnavailable(std::move(verdict), name);
                    continue;
                }
                // Example: an available read whose pass mask lacks KIND_TOP_DOWN is not run here
                // but is still listed; if its mask has KIND_BOTTOM_UP, it may run in the bottom-up
                // walk.
                if ((static_cast<unsigned int>(operation->GetPassMask()) &
                     DeviceOperation::KIND_TOP_DOWN) != 0) {
                    const bool run = category == DeviceOperation::CATEGORY_READ
                                         ? predicate.ShouldRead(device, name)
                                         : predicate.ShouldDiscover(device, name);
                    if (run) {
                        operation->SetContext(context);
                        results.PushBack(device->PerformLocked(operation));
                    }
                }
                // Every listed operation leaves with the default mode 1 context, whether or not it
                // ran, so a later perform outside re-enumeration does not see this run's options.
                operation->SetContext(GetDefaultOperationContext());
                device->operations.PushBack(operation);
            }
        }
        // Children still marked deleted after the operations ran are removed here. RemoveDevice
        // returns the next iterator, so the loop advances by itself only when nothing is removed.
        for (auto it = device->ChildrenBegin(); it != device->ChildrenEnd();) {
            if ((*it)->deleted) {
                it = device->RemoveDevice(*it);
            } else {
                ++it;
            }
        }
        if (predicate.ShouldDescend(device, true)) {
            for (const DevicePtr& child : Children(*device)) {
                TopDown(child, predicate, context, results);
            }
        }
    }

    static void CreateAssociations(const DevicePtr& device, Device::ReenumeratePredicate& predicate,
                                   ReturnList& results) {
        Device::Guard guard(*device);
        if (OperationRegistry* registry = GetOperationRegistry(*device)) {
            for (auto it = registry->Begin(); it != registry->End(); ++it) {
                Common::shared_ptr<DeviceOperation> operation = *it;
                // Only association operations whose pass mask has KIND_ASSOCIATE are considered.
                // The predicate is asked before the filter, so an operation the predicate skips
                // records no refusal.
                if (operation->GetCategory() != DeviceOperation::CATEGORY_ASSOCIATION ||
                    (static_cast<unsigned int>(operation->GetPassMask()) &
                     DeviceOperation::KIND_ASSOCIATE) == 0) {
                    continue;
                }
                const std::string name = operation->GetOperationName();
                if (!predicate.ShouldAssociate(device, name)) {
                    continue;
                }
                FilterReturn verdict = EvaluateOperationFilter(*operation, device);
                if (verdict.IsAvailable()) {
                    results.PushBack(device->PerformLocked(operation));
                } else {
                    device->AddUnavailable(std::move(verdict), name);
                }
            }
        }
        if (predicate.ShouldDescend(device, true)) {
            for (const DevicePtr& child : Children(*device)) {
                CreateAssociations(child, predicate, results);
            }
        }
    }

    static void BottomUp(const DevicePtr& device, Device::ReenumeratePredicate& predicate,
                         const ContextPtr& context, ReturnList& results) {
        Device::Guard guard(*device);
        // Children are handled before their parent, so a parent's bottom-up read runs after its
        // whole descended subtree has been read.
        if (predicate.ShouldDescend(device, true)) {
            for (const DevicePtr& child : Children(*device)) {
                BottomUp(child, predicate, context, results);
            }
        }
        if (OperationRegistry* registry = GetOperationRegistry(*device)) {
            for (auto it = registry->Begin(); it != registry->End(); ++it) {
                Common::shared_ptr<DeviceOperation> operation = *it;
                if (operation->GetCategory() != DeviceOperation::CATEGORY_READ) {
                    continue;
                }
                FilterReturn verdict = EvaluateOperationFilter(*operation, device);
                // A refused read is skipped without recording a refusal in this walk.
                if (!verdict.IsAvailable()) {
                    continue;
                }
                const std::string name = operation->GetOperationName();
                // Runs with the mode 2 context only when the mask has KIND_BOTTOM_UP and the
                // predicate agrees; either way, the default context is put back afterwards.
                if ((static_cast<unsigned int>(operation->GetPassMask()) &
                     DeviceOperation::KIND_BOTTOM_UP) != 0 &&
                    predicate.ShouldRead(device, name)) {
                    operation->SetContext(context);
                    results.PushBack(device->PerformLocked(operation));
                }
                operation->SetContext(GetDefaultOperationContext());
            }
        }
    }

    static void RegisterWriteOperations(const DevicePtr& device,
                                        Device::ReenumeratePredicate& predicate) {
        Device::Guard guard(*device);
        // The flag is set on every visited device. When the predicate defers write filters,
        // WriteFilterPass is not called here.
        device->writeOperationsPending = true;
        if (!predicate.DeferWriteFilters()) {
            device->WriteFilterPass(predicate);
        }
        if (predicate.ShouldDescend(device, true)) {
            for (const DevicePtr& child : Children(*device)) {
                RegisterWriteOperations(child, predicate);
            }
        }
    }

private:
    // The copy holds shared pointers, so each child stays alive until its visit ends even if it
    // leaves the live list meanwhile.
    static DeviceList Children(Device& device) {
        DeviceList copy;
        for (auto it = device.ChildrenBegin(); it != device.ChildrenEnd(); ++it) {
            copy.PushBack(*it);
        }
        return copy;
    }
};

// Runs every walk under this device's lock and returns the operation results in walk order
// followed by one summary. A device without a shared owner returns only a deleted-status entry.
ReturnList Device::DoReenumerate(ReenumeratePredicate& predicate) {
    Guard guard(*this);
    ReturnList results;
    DevicePtr self = GetSharedThis();
    if (!self) {
        // A removed or never attached device: there is no tree to walk.
        OperationReturn result(Names::ATTR_VALUE_STATUS_DEVICE_DELETED);
        AttributePublisher::PublishNonEmpty(
            result, Attribute(Names::ATTR_NAME_UNIQUE_ID, AttributeValue(GetUniqueId())), false);
        AttributePublisher::PublishNonEmpty(
            result,
            Attribute(Names::ATTR_NAME_OPERATION_NAME,
                      AttributeValue(Interface::ZivozudIzo::ModRoot::OPERATION_DEVICE_INTERFACE)),
            false);
        results.PushBack(result);
        return results;
    }
    Common::DebugLog::Printf(Common::DebugLog::Reenumeration, "Reenumerate Start: %s.%s.%s.%s",
                             Common::ToString(GetQuorModMajorVersion()).c_str(),
                             Common::ToString(GetQuorModMinorVersion()).c_str(),
                             Common::ToString(GetQuorModRevision()).c_str(),
                             Common::ToString(GetQuorModBuildNumber()).c_str());
    std::int32_t start = 0;
    Common::Clock(start);
    // The unique id is read once and set on both contexts, so mode 1 and mode 2 operations see the
    // same source device option.
    const std::string sourceId = GetAttribute(Names::ATTR_NAME_UNIQUE_ID);
    ContextPtr context(new OperationContext(1));
    context->SetOption(Names::ATTR_NAME_REENUMERATE_SOURCE_DEVICE_ID, sourceId);

    // What the four walks read is kept until the write operations are
    // registered, so that a record one walk read is not read again by the
    // next; the next re-enumeration reads afresh.
    const bool remember = ReenumerationPass::Remembering();
    std::unique_ptr<ReenumerationPass> pass(remember ? new ReenumerationPass : nullptr);
    // This re-enumeration may reshape the tree: an association pass it runs
    // within forgets the devices it found, and none are kept here outside
    // this one's own association pass.
    DeviceAssociationOperation::CandidateScope walkEachTime(false);
    DeviceReenumeration::ClearAssociations(self, predicate);
    Log("Top-Down Reenumerate");
    DeviceReenumeration::TopDown(self, predicate, context, results);
    Log("CreateAssociations");
    {
        // The association pass only links devices: the devices of a type
        // below a root are found once for all of its operations.
        DeviceAssociationOperation::CandidateScope reuse(remember);
        DeviceReenumeration::CreateAssociations(self, predicate, results);
    }
    Log("Bottom-Up Reenumerate");
    // A context of its own for the second mode: an operation that kept the
    // first one keeps seeing mode 1.
    ContextPtr bottomUp(new OperationContext(2));
    bottomUp->SetOption(Names::ATTR_NAME_REENUMERATE_SOURCE_DEVICE_ID, sourceId);
    DeviceReenumeration::BottomUp(self, predicate, bottomUp, results);
    Log("RegisterWriteOperations");
    DeviceReenumeration::RegisterWriteOperations(self, predicate);
    pass.reset();
    if (GetReenumerateDumpOption()) {
        // The whole tree, whatever part of it was re-enumerated.
        DevicePtr top = self;
        // Climbs while HasParent holds and GetParent returns a device; an empty parent stops the
        // climb at the last ancestor reached.
        while (top->HasParent()) {
            DevicePtr parent = top->GetParent();
            if (!parent) {
                break;
            }
            top = parent;
        }
        const std::string testPath = GetReenumerateDumpPathForTesting();
        WriteReenumerateDump(top, testPath.empty()
                                      ? ReenumerateDumpPath(platform::processExecutablePath())
                                      : std::filesystem::path(testPath));
    }

    OperationReturn summary(Names::ATTR_VALUE_STATUS_SUCCESS);
    AttributePublisher::PublishNonEmpty(
        summary, Attribute(Names::ATTR_NAME_UNIQUE_ID, AttributeValue(GetUniqueId())), false);
    AttributePublisher::PublishNonEmpty(
        summary,
        Attribute(Names::ATTR_NAME_OPERATION_NAME,
                  AttributeValue(Interface::ZivozudIzo::ModRoot::OPERATION_DEVICE_INTERFACE)),
        false);
    // The perform time is added only with the timing option on; it is the seconds elapsed since
    // the start tick, written as text.
    if (GetOperationTimingOption()) {
        AttributePublisher::PublishNonEmpty(
            summary,
            Attribute(Names::ATTR_NAME_PERFORM_TIME,
                      AttributeValue(Common::DoubleToString(Common::ElapsedSeconds(start)))),
            false);
    }
    // The summary always comes last, after every operation result.
    results.PushBack(summary);
    Log("Reenumerate Complete");
    return results;
}

ReturnList Device::Reenumerate(ReenumeratePredicate& predicate) {
    Common::shared_ptr<platform::RequestMutex> mutex = GetReenumerateMutex();
    // Taken before the tree lock, in the order this mutex requires. It is released when
    // Reenumerate returns, after DoReenumerate has finished.
    const platform::RequestMutexLock exclusive(*mutex);
    if (!exclusive.held()) {
        // Held by a request the flash pool gave up on: nothing is read, and
        // the tree stays as it was.
        ReturnList refused;
        // A single refusal entry with no operation attached stands for the whole run.
        refused.PushBack(HeldByALostRequest(Common::shared_ptr<DeviceOperation>()));
        return refused;
    }
    RequestGuard guard(*this);
    DevicePtr self = GetSharedThis();
    if (self) {
        // Publishes the device to event listeners before any walk, and only when it has a shared
        // owner. A detached device goes straight to DoReenumerate, which reports it deleted.
        GetDeviceEventPublisher().Publish(self);
    }
    return DoReenumerate(predicate);
}

namespace {

// Refresh stays at the device itself: with no descent, discovery or pruning, every walk stops
// there, and the remaining decisions are left to the base predicate.
class RefreshPredicate : public Device::ReenumeratePredicate {
public:
    bool ShouldDiscover(DevicePtr, const std::string&) override { return false; }
    bool ShouldDescend(DevicePtr, bool) override { return false; }
    bool ShouldPrune(DevicePtr) override { return false; }
};

// Reset performs no operation at all: every association, discovery, read and write decision is no.
// Descent and pruning stay with the base predicate, so the walks still clear associations and
// rebuild the operation lists.
class ResetPredicate : public Device::ReenumeratePredicate {
public:
    bool ShouldAssociate(DevicePtr, const std::string&) override { return false; }
    bool ShouldDiscover(DevicePtr, const std::string&) override { return false; }
    bool ShouldRead(DevicePtr, const std::string&) override { return false; }
    bool ShouldRegisterWrite(DevicePtr, const std::string&) override { return false; }
};

} // namespace

// Neither takes the tree lock before Reenumerate: that would take the
// re-enumeration mutex after the tree lock.
ReturnList Device::Refresh() {
    RefreshPredicate predicate;
    return Reenumerate(predicate);
}

ReturnList Device::Reset() {
    ResetPredicate predicate;
    return Reenumerate(predicate);
}

} // namespace Core
