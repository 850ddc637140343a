/*
 * Links a visited device to the devices of a type found below a search root, walking the tree
 * afresh or reusing a list kept by the innermost CandidateScope of the thread. Associate and
 * AssociateFromRoot settle the search root, walking up to the mod root when none is given, then
 * take candidates from FindCandidates and hand them to Link. Link asks the predicate about each
 * candidate and calls AddMember in one or both directions. Scopes chain through a thread-local
 * pointer. In debug builds a process-wide multiset records the tree of each kept entry so that
 * NoteReshape can stop the program when such a tree changes shape.
 */
#include "projects/QUORMOD/core/deviceassociationoperation.h"

#ifndef NDEBUG
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#endif

#include "projects/QUORMOD/core/finders.h"
#include "projects/QUORMOD/core/vocabulary.h"

namespace Core {

namespace {
using DevicePtr = Common::shared_ptr<Device>;

// The innermost scope of this thread. Each constructor pushes and each destructor restores
// `outer`, so scopes on one thread must end in the reverse order of their start.
thread_local DeviceAssociationOperation::CandidateScope* currentScope = nullptr;

#ifndef NDEBUG
// The trees whose devices the scopes of every thread keep, once per kept
// entry: a tree may change shape on another thread than the scope's.
struct KeptTrees {
    std::mutex mutex;
    // A multiset, so a tree kept by two entries (two types, or scopes on two threads) is counted
    // twice and stays marked until both entries are forgotten.
    std::multiset<const void*> trees;
};

KeptTrees& keptTrees() {
    static KeptTrees kept;
    return kept;
}
#endif

// Removes one count per entry, erasing by iterator rather than by key. Example: tree T kept for
// types A and B holds T twice, and forgetting only the A entry leaves one T, so NoteReshape still
// stops on T.
template <class Entries> void ForgetKept(const Entries& found) {
#ifndef NDEBUG
    KeptTrees& kept = keptTrees();
    std::lock_guard<std::mutex> lock(kept.mutex);
    for (const auto& entry : found) {
        const auto it = kept.trees.find(entry.second.tree);
        if (it != kept.trees.end()) {
            kept.trees.erase(it);
        }
    }
#else
    (void)found;
#endif
}
} // namespace

DeviceAssociationOperation::CandidateScope::CandidateScope(bool reuseCandidates)
    : outer(currentScope), reuse(reuseCandidates) {
    // A nested scope stands for a re-enumeration that may reshape the tree, so the outer scope's
    // lists are dropped; a Link still running on one keeps it alive through its shared pointer.
    if (outer != nullptr) {
        ForgetKept(outer->found);
        outer->found.clear();
    }
    currentScope = this;
}

DeviceAssociationOperation::CandidateScope::~CandidateScope() {
    // Only this scope's own entries are forgotten; entries of the outer scope were already cleared
    // when this one opened.
    ForgetKept(found);
    currentScope = outer;
}

#ifndef NDEBUG
void DeviceAssociationOperation::NoteReshape(const Device& parent) {
    KeptTrees& kept = keptTrees();
    std::lock_guard<std::mutex> lock(kept.mutex);
    // The tree is named by the address of its lock, the same value FindCandidates stores from the
    // search root, since every device of a tree shares that lock.
    if (kept.trees.count(parent.GetLock().get()) != 0) {
        std::fprintf(stderr, "A device tree changed shape while an association pass reused the "
                             "devices it had found in it\n");
        std::abort();
    }
}
#endif

DeviceAssociationOperation::DeviceAssociationOperation(const std::string& type)
    : DeviceOperation(7), DeviceAssociationPublisher(), typeName(type) {}

DevicePtr DeviceAssociationOperation::FindTreeRoot(const DevicePtr& visited) {
    DeviceFinder finder(visited);
    finder.AddCriterion(Interface::QUORMod::ATTR_NAME_TYPE,
                        AttributeValue(Interface::ZivozudIzo::ModRoot::ATTR_VALUE_TYPE_MOD_ROOT));
    // Walks upwards from the visited device to the first device typed as mod root; null when there
    // is none, which makes the callers return 0.
    return finder.FindFirst(DeviceFinder::DIRECTION_UP);
}

unsigned int DeviceAssociationOperation::Associate(DevicePtr visited,
                                                   AssociationPredicate& predicate,
                                                   const std::string& type, DevicePtr searchRoot) {
    if (!visited) {
        return 0;
    }
    if (!searchRoot) {
        searchRoot = FindTreeRoot(visited);
        if (!searchRoot) {
            return 0;
        }
    }
    // The list is held by shared pointer for the whole Link, so a scope opened meanwhile cannot
    // free it.
    const std::shared_ptr<const DeviceList> candidates = FindCandidates(searchRoot, type);
    return Link(visited, predicate, *candidates);
}

std::shared_ptr<const DeviceList>
DeviceAssociationOperation::FindCandidates(const DevicePtr& searchRoot, const std::string& type) {
    CandidateScope* scope = currentScope;
    // Without a scope, or with one that does not reuse, every call walks and returns a private
    // list.
    if (scope == nullptr || !scope->reuse) {
        return std::make_shared<const DeviceList>(WalkCandidates(searchRoot, type));
    }
    // operator[] inserts an empty Found when the root and type are new; the null `devices` marks
    // it as not yet walked.
    CandidateScope::Found& entry = scope->found[CandidateScope::Key(searchRoot.get(), type)];
    if (!entry.devices) {
        // Holding the root keeps its address from being reused by another device while the key
        // names it.
        entry.root = searchRoot;
        entry.devices = std::make_shared<const DeviceList>(WalkCandidates(searchRoot, type));
        entry.tree = searchRoot->GetLock().get();
#ifndef NDEBUG
        KeptTrees& kept = keptTrees();
        std::lock_guard<std::mutex> lock(kept.mutex);
        kept.trees.insert(entry.tree);
#endif
    }
    return entry.devices;
}

DeviceList DeviceAssociationOperation::WalkCandidates(const DevicePtr& searchRoot,
                                                      const std::string& type) {
    DeviceFinder finder(searchRoot);
    finder.AddCriterion(Interface::QUORMod::ATTR_NAME_TYPE, AttributeValue(type));
    return finder.FindAll(DeviceFinder::DIRECTION_DOWN);
}

unsigned int DeviceAssociationOperation::Link(const DevicePtr& visited,
                                              AssociationPredicate& predicate,
                                              const DeviceList& candidates) {
    // Each direction counts separately: a predicate with both bits (3) adds 2 per matching
    // candidate, and a link that already existed is counted too, since AddMember returns quietly.
    unsigned int count = 0;
    for (const DevicePtr& candidate : candidates) {
        if (!predicate.Matches(visited, candidate)) {
            continue;
        }
        if ((predicate.direction & AssociationPredicate::ON_VISITED) != 0) {
            AddMember(predicate.associationName, visited, candidate);
            ++count;
        }
        if ((predicate.direction & AssociationPredicate::ON_CANDIDATE) != 0) {
            AddMember(predicate.associationName, candidate, visited);
            ++count;
        }
    }
    return count;
}

unsigned int DeviceAssociationOperation::AssociateWithOwnType(DevicePtr visited,
                                                              AssociationPredicate& predicate,
                                                              DevicePtr searchRoot) {
    return Associate(visited, predicate, typeName, searchRoot);
}

unsigned int DeviceAssociationOperation::AssociateWithType(DevicePtr visited,
                                                           AssociationPredicate& predicate,
                                                           const std::string& type,
                                                           DevicePtr searchRoot) {
    return Associate(visited, predicate, type, searchRoot);
}

unsigned int DeviceAssociationOperation::AssociateFromRoot(DevicePtr visited,
                                                           const PredicateList& predicates,
                                                           DevicePtr searchRoot) {
    if (!visited) {
        return 0;
    }
    if (!searchRoot) {
        searchRoot = FindTreeRoot(visited);
        if (!searchRoot) {
            return 0;
        }
    }
    // Linking changes no device's type or place, so one walk serves every
    // predicate.
    std::shared_ptr<const DeviceList> candidates;
    unsigned int count = 0;
    for (AssociationPredicate* predicate : predicates) {
        if (predicate == nullptr) {
            continue;
        }
        // The walk happens lazily on the first non-null predicate, so a list of only null entries
        // walks nothing and returns 0.
        if (!candidates) {
            candidates = FindCandidates(searchRoot, typeName);
        }
        count += Link(visited, *predicate, *candidates);
    }
    return count;
}

void DeviceAssociationOperation::AddMember(const std::string& name, DevicePtr owner,
                                           DevicePtr member) {
    // A missing owner or member makes no link.
    if (!owner || !member) {
        return;
    }
    if (owner->HasAssociation(name)) {
        Common::shared_ptr<DeviceAssociation> association = owner->FindAssociation(name);
        for (auto it = association->DevicesBegin(); it != association->DevicesEnd(); ++it) {
            // Membership is by device identity, so the same member is never added twice to one
            // association.
            if (it->get() == member.get()) {
                return;
            }
        }
        DevicePublisher::PublishDevice(*association, member);
        return;
    }
    // The member goes into the new association before it is published on the owner.
    Common::shared_ptr<DeviceAssociation> association(new DeviceAssociation(name));
    DevicePublisher::PublishDevice(*association, member);
    DeviceAssociationPublisher::PublishAssociation(*owner, association);
}

} // namespace Core
