#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "projects/COMMON/list.h"
#include "projects/COMMON/noncopyable.h"
#include "projects/COMMON/sharedptr.h"
#include "projects/QUORMOD/core/deviceoperation.h"

namespace Core {

// Base of the operations that link devices by named associations. They run
// in the association pass of a re-enumeration, under the tree lock.
class DeviceAssociationOperation : public DeviceOperation, public DeviceAssociationPublisher {
public:
    // Decides whether the visited device and a candidate are linked.
    class AssociationPredicate {
    public:
        enum Direction : unsigned int { ON_CANDIDATE = 1, ON_VISITED = 2 };

        AssociationPredicate(const std::string& name, unsigned int linkDirection)
            : associationName(name), direction(linkDirection) {}
        virtual ~AssociationPredicate() = default;
        virtual bool Matches(Common::shared_ptr<Device> visited,
                             Common::shared_ptr<Device> candidate) = 0;

        std::string associationName;
        unsigned int direction;
    };
    using PredicateList = Common::list<AssociationPredicate*>;

    // Where the devices of a type below a search root may be found once and
    // reused. In the association pass of a re-enumeration the operations
    // only link devices: none is added, removed, marked deleted or given
    // another type, and other threads wait for the pass (re-enumerations
    // and performs take the re-enumeration mutex, and the tree lock is held).
    // So every association of the pass that asks for the same root and type
    // gets the same devices, and one walk serves them all instead of one per
    // visited device, which grew with the machine.
    //
    // A scope belongs to its thread and the innermost one decides; outside
    // any, or in one that does not reuse, every association walks. A scope
    // opened inside another drops what the outer one found: it stands for a
    // re-enumeration that may reshape the tree. Whoever adds an association
    // operation that reshapes the tree must drop the reuse: debug builds
    // stop at the first device added to, removed from or marked deleted in a
    // tree whose devices a scope keeps (NoteReshape).
    class CandidateScope : public Common::NonCopyable {
    public:
        explicit CandidateScope(bool reuse);
        ~CandidateScope() override;

    private:
        friend class DeviceAssociationOperation;
        using Key = std::pair<const Device*, std::string>;
        struct Found {
            // Held so that the key's address cannot name another device.
            Common::shared_ptr<Device> root;
            // The lock of the root's tree when its devices were found, which
            // every device of that tree shares.
            const void* tree = nullptr;
            // Shared with an association still linking from it when a
            // nested scope drops the entry.
            std::shared_ptr<const DeviceList> devices;
        };

        CandidateScope* outer;
        bool reuse;
        std::map<Key, Found> found;
    };

    explicit DeviceAssociationOperation(const std::string& type);

    // The tree calls this as a device is added below `parent`, removed from
    // it or marked deleted there. In debug builds it stops the program when
    // a scope on any thread keeps devices found in that tree, since what the
    // scope keeps no longer shows the tree.
#ifdef NDEBUG
    static void NoteReshape(const Device&) {}
#else
    static void NoteReshape(const Device& parent);
#endif

    int GetCategory() override {
        return CATEGORY_ASSOCIATION;
    }

    // Links the visited device with every device of the type below the
    // search root (the tree root, found upwards, when empty) that the
    // predicate matches; returns the number of links made or confirmed.
    unsigned int Associate(Common::shared_ptr<Device> visited, AssociationPredicate& predicate,
                           const std::string& type, Common::shared_ptr<Device> searchRoot);
    unsigned int AssociateWithOwnType(Common::shared_ptr<Device> visited,
                                      AssociationPredicate& predicate,
                                      Common::shared_ptr<Device> searchRoot);
    unsigned int AssociateWithType(Common::shared_ptr<Device> visited,
                                   AssociationPredicate& predicate, const std::string& type,
                                   Common::shared_ptr<Device> searchRoot);
    unsigned int AssociateFromRoot(Common::shared_ptr<Device> visited,
                                   const PredicateList& predicates,
                                   Common::shared_ptr<Device> searchRoot);
    // Puts the member into the owner's association of that name, once.
    static void AddMember(const std::string& name, Common::shared_ptr<Device> owner,
                          Common::shared_ptr<Device> member);

    // The spellings some callers use for the same routines.
    unsigned int AssociateMatchingDevices(Common::shared_ptr<Device> visited,
                                          AssociationPredicate& predicate, const std::string& type,
                                          Common::shared_ptr<Device> searchRoot) {
        return Associate(visited, predicate, type, searchRoot);
    }
    unsigned int Associate(Common::shared_ptr<Device> visited, AssociationPredicate& predicate,
                           Common::shared_ptr<Device> searchRoot) {
        return AssociateWithOwnType(visited, predicate, searchRoot);
    }
    static void LinkDevices(const std::string& name, Common::shared_ptr<Device> owner,
                            Common::shared_ptr<Device> member) {
        AddMember(name, owner, member);
    }

    std::string GetTypeName() const {
        return typeName;
    }

private:
    static Common::shared_ptr<Device> FindTreeRoot(const Common::shared_ptr<Device>& visited);
    // The devices of the type below the search root, in tree order: kept
    // by the current scope when it reuses, else found afresh.
    static std::shared_ptr<const DeviceList>
    FindCandidates(const Common::shared_ptr<Device>& searchRoot, const std::string& type);
    static DeviceList WalkCandidates(const Common::shared_ptr<Device>& searchRoot,
                                     const std::string& type);
    static unsigned int Link(const Common::shared_ptr<Device>& visited,
                             AssociationPredicate& predicate, const DeviceList& candidates);

    std::string typeName;
};

} // namespace Core
