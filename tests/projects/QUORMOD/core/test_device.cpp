#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/DeviceIo.h"
#include "tests/projects/QUORMOD/core/treefixture.h"

namespace TreeTest {
namespace {

using Core::AttributeValue;

Core::Attribute Attr(const std::string& name, const std::string& value) {
    return Core::Attribute(name, AttributeValue(value));
}

// ---- node --------------------------------------------------------------------

TEST(DeviceNode, AddDeviceMergesTheSameDeviceAndAttachesANewOne) {
    DevicePtr root = Schema::ModRoot::Create();
    DevicePtr first(new TestA("A1"));
    first->SetAttribute(Attr("OLD_ONLY", "kept"));
    first->SetAttribute(Attr("SHARED", "old"));
    EXPECT_TRUE(root->AddDevice(first));
    EXPECT_EQ(first->GetAttribute(Names::ATTR_NAME_UNIQUE_ID), "T:A1");
    EXPECT_EQ(first->GetParent().get(), root.get());
    EXPECT_EQ(first->GetLock().get(), root->GetLock().get());

    DevicePtr second(new TestA("A2"));
    ASSERT_TRUE(root->AddDevice(second));

    // The same device again: the first object stays, at its place, refreshed.
    DevicePtr again(new TestA("A1"));
    again->SetAttribute(Attr("SHARED", "new"));
    first->RemoveAttribute(Names::ATTR_NAME_UNIQUE_ID);
    EXPECT_FALSE(root->AddDevice(again));
    EXPECT_EQ(std::vector<std::string>({"T:A1", "T:A2"}), Keys(*root));
    EXPECT_EQ(root->ChildrenBegin()->get(), first.get());
    auto& a1 = static_cast<TestA&>(*first);
    EXPECT_EQ(a1.updates, 1);
    EXPECT_EQ(first->GetAttribute("SHARED"), "new");
    EXPECT_EQ(first->GetAttribute("OLD_ONLY"), "kept");
    EXPECT_EQ(first->GetAttribute(Names::ATTR_NAME_UNIQUE_ID), "T:A1");
    EXPECT_FALSE(again->HasParent());

    // A device of another class with the same id is another device.
    EXPECT_TRUE(root->AddDevice(DevicePtr(new TestB("A1"))));
}

// A discovery may hand in the very object that is already the child (an
// enclosure publishes the SEP it holds): nothing to merge, nothing lost.
TEST(DeviceNode, AddDeviceOfTheAttachedChildItselfKeepsItsAttributes) {
    DevicePtr root = Schema::ModRoot::Create();
    DevicePtr a(new TestA("A"));
    for (int i = 0; i < 8; ++i) {
        a->SetAttribute(Attr("EXTRA_" + std::to_string(i), "v"));
    }
    ASSERT_TRUE(root->AddDevice(a));
    a->RemoveAttribute(Names::ATTR_NAME_UNIQUE_ID);

    EXPECT_FALSE(root->AddDevice(a));
    EXPECT_EQ(Keys(*root), std::vector<std::string>({"T:A"}));
    EXPECT_EQ(a->GetAttribute("EXTRA_0"), "v");
    EXPECT_EQ(a->GetAttribute("EXTRA_7"), "v");
    EXPECT_EQ(a->GetAttribute(Names::ATTR_NAME_TYPE), TypeA);
    EXPECT_EQ(a->GetAttribute(Names::ATTR_NAME_UNIQUE_ID), "T:A");
    EXPECT_EQ(a->GetParent().get(), root.get());
}

TEST(DeviceNode, RemoveDeviceDetachesAndMarksTheSubtree) {
    DevicePtr root = Schema::ModRoot::Create();
    DevicePtr child(new TestA("A"));
    DevicePtr grandchild(new TestB("B"));
    DevicePtr leaf(new TestB("C"));
    root->AddDevice(child);
    child->AddDevice(grandchild);
    grandchild->AddDevice(leaf);

    // Not a child of the root: nothing changes, here or in its own tree.
    EXPECT_TRUE(root->RemoveDevice(grandchild) == root->ChildrenEnd());
    EXPECT_EQ(Keys(*root), std::vector<std::string>({"T:A"}));
    EXPECT_EQ(grandchild->GetParent().get(), child.get());
    EXPECT_TRUE(grandchild->IsNotDeleted());
    EXPECT_TRUE(leaf->IsNotDeleted());
    EXPECT_EQ(Keys(*grandchild), std::vector<std::string>({"T:C"}));

    auto next = root->RemoveDevice(child);
    EXPECT_TRUE(next == root->ChildrenEnd());
    EXPECT_TRUE(Keys(*root).empty());
    EXPECT_FALSE(child->HasParent());
    EXPECT_FALSE(child->GetParent());
    EXPECT_TRUE(child->IsNotDeleted()); // keeps the mark it had
    for (const DevicePtr& below : {grandchild, leaf}) {
        EXPECT_FALSE(below->IsNotDeleted());
        EXPECT_FALSE(below->HasParent());
    }
    EXPECT_TRUE(Keys(*child).empty());
    EXPECT_TRUE(Keys(*grandchild).empty());
    EXPECT_FALSE(child->GetSharedThis());
}

// A device finds its own entry in its parent's list without walking its
// siblings; the entry must follow every removal, move and teardown.
TEST(DeviceNode, SharedThisIsTheParentsEntryThroughRemovalsAndMoves) {
    DevicePtr root = Schema::ModRoot::Create();
    DevicePtr a(new TestA("A"));
    DevicePtr other(new TestA("O"));
    root->AddDevice(a);
    root->AddDevice(other);
    std::vector<DevicePtr> drives;
    for (int i = 0; i < 40; ++i) {
        drives.push_back(DevicePtr(new TestB("B" + std::to_string(i))));
        ASSERT_TRUE(a->AddDevice(drives.back()));
    }
    auto checkAll = [&](const DevicePtr& parent) {
        for (auto it = parent->ChildrenBegin(); it != parent->ChildrenEnd(); ++it) {
            const std::int32_t before = it->use_count();
            DevicePtr self = (*it)->GetSharedThis();
            EXPECT_EQ(self.get(), it->get());
            // The same owner as the parent's entry, not a second one.
            EXPECT_EQ(it->use_count(), before + 1);
        }
    };
    checkAll(a);
    // Removed in a scrambled order: the removed ones are detached, the rest
    // still find themselves.
    for (int i : {7, 0, 39, 21, 22, 13}) {
        a->RemoveDevice(drives[i]);
        EXPECT_FALSE(drives[i]->GetSharedThis());
    }
    checkAll(a);
    // Moved under another parent: the new parent's entry.
    ASSERT_TRUE(other->AddDevice(drives[13]));
    EXPECT_EQ(drives[13]->GetParent().get(), other.get());
    checkAll(other);
    EXPECT_EQ(drives[5]->GetParent().get(), a.get());
    // A tree copy's nodes are their copy parents' entries.
    DevicePtr copy = a->CloneTree();
    checkAll(copy);
    // The copy dropped while one of its children is held: detached.
    DevicePtr copied = *copy->ChildrenBegin();
    copy = DevicePtr();
    EXPECT_FALSE(copied->HasParent());
    EXPECT_FALSE(copied->GetSharedThis());
    EXPECT_EQ(drives[13]->GetSharedThis().get(), drives[13].get());
}

TEST(DeviceNode, AssociationsReplaceByNameAndEmptyOnesAreNotKept) {
    DevicePtr root = Schema::ModRoot::Create();
    DevicePtr a(new TestA("A"));
    DevicePtr b(new TestB("B"));
    root->AddDevice(a);
    root->AddDevice(b);

    Common::shared_ptr<Core::DeviceAssociation> first(new Core::DeviceAssociation("X"));
    first->AddDevice(b);
    Common::shared_ptr<Core::DeviceAssociation> other(new Core::DeviceAssociation("Y"));
    other->AddDevice(b);
    EXPECT_TRUE(a->AddAssociation(first));
    EXPECT_TRUE(a->AddAssociation(other));
    Common::shared_ptr<Core::DeviceAssociation> second(new Core::DeviceAssociation("X"));
    second->AddDevice(root);
    EXPECT_TRUE(a->AddAssociation(second));
    EXPECT_EQ(a->FindAssociation("X").get(), second.get());
    EXPECT_EQ((--a->AssociationsEnd())->get(), second.get());

    // An empty replacement removes the old one all the same.
    EXPECT_FALSE(a->AddAssociation(
        Common::shared_ptr<Core::DeviceAssociation>(new Core::DeviceAssociation("X"))));
    EXPECT_FALSE(a->HasAssociation("X"));
    EXPECT_FALSE(a->FindAssociation("X"));
    EXPECT_TRUE(a->HasAssociation("Y"));
}

TEST(DeviceNode, AssociationMembersCompareByObject) {
    DevicePtr a(new TestA("A")), b(new TestB("B")), sameAsB(new TestB("B"));
    Core::DeviceAssociation association("X");
    EXPECT_TRUE(association.RemoveDevice(a) == association.DevicesEnd()); // empty, still usable
    association.AddDevice(b);
    association.AddDevice(a);
    association.AddDevice(b); // no duplicate check here
    association.AddDevice(sameAsB);
    EXPECT_TRUE(association.RemoveDevice(DevicePtr(new TestA("A"))) == association.DevicesEnd());
    auto next = association.RemoveDevice(b); // the first entry only
    EXPECT_EQ(next->get(), a.get());
    std::vector<Core::Device*> members;
    for (auto it = association.DevicesBegin(); it != association.DevicesEnd(); ++it) {
        members.push_back(it->get());
    }
    EXPECT_EQ(members, (std::vector<Core::Device*>{a.get(), b.get(), sameAsB.get()}));
}

TEST(DeviceNode, AcceptRecursiveVisitsChildrenFirst) {
    class Recorder : public Core::VisitorDevice {
    public:
        Core::OperationReturn visit(Core::Device& device) override {
            order.push_back(device.GetUniqueId());
            return Core::OperationReturn();
        }
        std::vector<std::string> order;
    };
    DevicePtr root = Schema::ModRoot::Create();
    DevicePtr c1(new TestA("C1")), c2(new TestA("C2"));
    root->AddDevice(c1);
    root->AddDevice(c2);
    c1->AddDevice(DevicePtr(new TestB("G1")));
    c2->AddDevice(DevicePtr(new TestB("G2")));
    Recorder recorder;
    root->AcceptRecursive(recorder);
    EXPECT_EQ(recorder.order,
              std::vector<std::string>({"T:G1", "T:C1", "T:G2", "T:C2", root->GetUniqueId()}));
}

TEST(DeviceNode, CloneTreeCopiesShapeAndAttributesAsOneDetachedTree) {
    DevicePtr root = Schema::ModRoot::Create();
    DevicePtr a(new TestA("A"));
    DevicePtr b(new TestB("B"));
    root->AddDevice(a);
    a->AddDevice(b);
    b->SetAttribute(Attr("FIRMWARE", "1.0"));
    Common::shared_ptr<Core::DeviceAssociation> link(new Core::DeviceAssociation("L"));
    link->AddDevice(b);
    a->AddAssociation(link);

    DevicePtr copy = root->CloneTree();
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), root.get());
    EXPECT_TRUE(copy->IsSameDevice(*root));
    EXPECT_EQ(Keys(*copy), std::vector<std::string>({"T:A"}));
    DevicePtr copyA = *copy->ChildrenBegin();
    EXPECT_NE(copyA.get(), a.get());
    EXPECT_FALSE(copyA->HasAssociation("L"));
    ASSERT_EQ(Keys(*copyA), std::vector<std::string>({"T:B"}));
    DevicePtr copyB = *copyA->ChildrenBegin();
    EXPECT_EQ(copyB->GetAttribute("FIRMWARE"), "1.0");
    EXPECT_TRUE(copyB->OperationsBegin() == copyB->OperationsEnd());
    // Every copied node shares the copy's lock, none the source's.
    EXPECT_EQ(copyB->GetLock().get(), copy->GetLock().get());
    EXPECT_NE(copy->GetLock().get(), root->GetLock().get());

    copyB->SetAttribute(Attr("FIRMWARE", "2.0"));
    EXPECT_EQ(b->GetAttribute("FIRMWARE"), "1.0");
}

// A device held beyond its tree: when the tree is dropped, it is left
// detached instead of pointing at its freed parent.
TEST(DeviceNode, ChildOutlivingItsParentIsDetached) {
    DevicePtr root = Schema::ModRoot::Create();
    DevicePtr a(new TestA("A"));
    DevicePtr b(new TestB("B"));
    root->AddDevice(a);
    a->AddDevice(b);
    a = DevicePtr();
    root = DevicePtr();
    EXPECT_FALSE(b->HasParent());
    EXPECT_FALSE(b->GetParent());
    EXPECT_FALSE(b->GetSharedThis());
    Core::Device::ReenumeratePredicate full;
    Core::ReturnList results = b->Reenumerate(full);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results.Begin()->GetAttribute(Names::ATTR_NAME_STATUS),
              "ATTR_VALUE_STATUS_DEVICE_DELETED");
}

// ---- re-enumeration ----------------------------------------------------------

using Reenumeration = TreeFixture;

TEST_F(Reenumeration, UnchangedMachineKeepsObjectsAndOrder) {
    Core::ReturnList first = Full();
    ASSERT_FALSE(first.empty());
    const Core::OperationReturn& summary = *--first.End();
    EXPECT_TRUE(summary.IsSuccess());
    EXPECT_EQ(summary.GetAttribute(Names::ATTR_NAME_OPERATION_NAME), "OPERATION_DEVICE_INTERFACE");
    EXPECT_EQ(summary.GetAttribute(Names::ATTR_NAME_UNIQUE_ID), root->GetUniqueId());

    EXPECT_EQ(Keys(*root), std::vector<std::string>({"T:A1", "T:A2"}));
    DevicePtr a1 = Find("T:A1"), b1 = Find("T:B1"), b2 = Find("T:B2"), b3 = Find("T:B3");
    ASSERT_TRUE(a1 && b1 && b2 && b3);
    EXPECT_EQ(Keys(*a1), std::vector<std::string>({"T:B1", "T:B2"}));

    Full();
    EXPECT_EQ(Find("T:A1").get(), a1.get());
    EXPECT_EQ(Find("T:B1").get(), b1.get());
    EXPECT_EQ(Find("T:B2").get(), b2.get());
    EXPECT_EQ(Find("T:B3").get(), b3.get());
    EXPECT_EQ(Keys(*a1), std::vector<std::string>({"T:B1", "T:B2"}));
    for (const DevicePtr& device : {a1, b1, b2, b3}) {
        EXPECT_TRUE(device->IsNotDeleted());
    }
}

TEST_F(Reenumeration, DroppedDeviceIsDeletedAndNewOneIsServedInTheSameRun) {
    Full();
    DevicePtr a1 = Find("T:A1");
    DevicePtr b1 = Find("T:B1");
    ASSERT_TRUE(a1 && b1);
    OperationPtr read = b1->GetOperation("TEST_READ_KIND_7");
    ASSERT_TRUE(read);

    // A1 and its drives are gone; A3 with B4 is new.
    Machine()[root->GetUniqueId()] = {{'A', "A2", {}}, {'A', "A3", {}}};
    Machine()["T:A3"] = {{'B', "B4", {}}};
    Runs().clear();
    Full();

    EXPECT_EQ(Keys(*root), std::vector<std::string>({"T:A2", "T:A3"}));
    EXPECT_FALSE(a1->HasParent());
    EXPECT_FALSE(b1->IsNotDeleted());
    EXPECT_FALSE(Find("T:B1"));

    read->AddArgument(Core::DeviceOperation::ACTION_VALUE, "X", AttributeValue("1"));
    Core::OperationReturn result = b1->PerformOperation(read);
    EXPECT_EQ(result.GetAttribute(Names::ATTR_NAME_STATUS), "ATTR_VALUE_STATUS_DEVICE_DELETED");
    EXPECT_EQ(result.GetAttribute(Names::ATTR_NAME_UNIQUE_ID), "T:B1");
    EXPECT_EQ(result.GetAttribute(Names::ATTR_NAME_OPERATION_NAME), "TEST_READ_KIND_7");
    EXPECT_FALSE(read->HasArgument("X"));

    DevicePtr b4 = Find("T:B4");
    ASSERT_TRUE(b4);
    bool served = false;
    for (const RunRecord& run : Runs()) {
        served = served || (run.operation == "TEST_READ_KIND_7" && run.device == "T:B4");
    }
    EXPECT_TRUE(served);
    EXPECT_TRUE(b4->HasOperation("TEST_WRITE"));
}

TEST_F(Reenumeration, KindWordDecidesThePasses) {
    Full();
    std::map<std::string, std::vector<int>> modes; // operation -> modes on T:B1
    for (const RunRecord& run : Runs()) {
        if (run.device == "T:B1") {
            modes[run.operation].push_back(run.mode);
        }
    }
    EXPECT_EQ(modes["TEST_READ_KIND_15"], std::vector<int>({1, 2}));
    EXPECT_EQ(modes["TEST_READ_KIND_7"], std::vector<int>({1}));
    EXPECT_TRUE(modes["TEST_READ_KIND_0"].empty());
    EXPECT_TRUE(Find("T:B1")->HasOperation("TEST_READ_KIND_0"));
    // Results: Top-Down, then the associations, then Bottom-Up, then the summary.
    Core::ReturnList results = Full();
    std::vector<std::string> names;
    for (const auto& result : results) {
        names.push_back(result.GetAttribute(Names::ATTR_NAME_OPERATION_NAME) + "@" +
                        result.GetAttribute(Names::ATTR_NAME_UNIQUE_ID));
    }
    auto first = [&](const std::string& n) {
        return std::find(names.begin(), names.end(), n) - names.begin();
    };
    auto last = [&](const std::string& n) {
        return names.rend() - std::find(names.rbegin(), names.rend(), n) - 1;
    };
    EXPECT_LT(first("TEST_READ_KIND_7@T:B3"), first("TEST_ASSOCIATE@T:A1"));
    EXPECT_LT(first("TEST_ASSOCIATE@T:A2"), last("TEST_READ_KIND_15@T:B1"));
    // Bottom-Up: a drive before its controller.
    EXPECT_LT(last("TEST_READ_KIND_15@T:B2"), last("TEST_READ_KIND_15@T:A1"));
    EXPECT_EQ(names.back(), "OPERATION_DEVICE_INTERFACE@" + root->GetUniqueId());
}

TEST_F(Reenumeration, PredicatesTable) {
    struct Case {
        const char* name;
        std::function<Core::ReturnList(Core::Device&)> run;
        std::vector<std::string> children;   // of A1 afterwards
        std::vector<std::string> operations; // of A1 afterwards
        bool readRan;                        // TEST_READ_KIND_15 ran on A1
        bool b1Untouched;                    // B1 kept its object and its lists
        bool writeListedOnB1;
        bool associated; // A1 holds its association afterwards
    };
    const std::vector<std::string> aOps = {"TEST_DISCOVER", "TEST_READ_KIND_15"};
    const std::vector<Case> cases = {
        {"full",
         [](Core::Device& d) {
             Core::Device::ReenumeratePredicate full;
             return d.Reenumerate(full);
         },
         {"T:B1", "T:B2"},
         aOps,
         true,
         true,
         true,
         true},
        {"refresh",
         [](Core::Device& d) { return d.Refresh(); },
         {"T:B1", "T:B2"},
         aOps,
         true,
         true,
         true,
         true},
        {"reset", [](Core::Device& d) { return d.Reset(); }, {}, aOps, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Full();
        DevicePtr a1 = Find("T:A1");
        DevicePtr b1 = Find("T:B1");
        ASSERT_TRUE(a1 && b1);
        Machine()["T:A1"].push_back({'B', "B9", {}}); // found only by a discovery
        Runs().clear();
        Core::ReturnList results = c.run(*a1);

        if (std::string(c.name) == "reset") {
            EXPECT_EQ(results.size(), 1u);
        }
        EXPECT_EQ((--results.End())->GetAttribute(Names::ATTR_NAME_OPERATION_NAME),
                  "OPERATION_DEVICE_INTERFACE");
        std::vector<std::string> expectChildren = c.children;
        if (std::string(c.name) == "full") {
            expectChildren.push_back("T:B9");
        }
        EXPECT_EQ(Keys(*a1), expectChildren);
        EXPECT_EQ(OperationNames(*a1), c.operations);
        bool readRan = false;
        for (const RunRecord& run : Runs()) {
            readRan = readRan || (run.operation == "TEST_READ_KIND_15" && run.device == "T:A1");
        }
        EXPECT_EQ(readRan, c.readRan);
        EXPECT_EQ(b1->IsNotDeleted(), c.b1Untouched);
        if (c.b1Untouched) {
            EXPECT_EQ(b1->HasOperation("TEST_WRITE"), c.writeListedOnB1);
        }
        EXPECT_EQ(a1->HasAssociation("TEST_ASSOCIATION"), c.associated);
    }
}

TEST_F(Reenumeration, DetachedDeviceAnswersDeletedWithoutPasses) {
    Full();
    DevicePtr a1 = Find("T:A1");
    Machine()[root->GetUniqueId()] = {{'A', "A2", {}}};
    Full();
    Runs().clear();
    for (DevicePtr device : {a1, DevicePtr(new TestA("NEVER"))}) {
        Core::Device::ReenumeratePredicate full;
        Core::ReturnList results = device->Reenumerate(full);
        ASSERT_EQ(results.size(), 1u);
        const Core::OperationReturn& only = *results.Begin();
        EXPECT_EQ(only.GetAttribute(Names::ATTR_NAME_STATUS), "ATTR_VALUE_STATUS_DEVICE_DELETED");
        EXPECT_EQ(only.GetAttribute(Names::ATTR_NAME_UNIQUE_ID), device->GetUniqueId());
        EXPECT_EQ(only.GetAttribute(Names::ATTR_NAME_OPERATION_NAME), "OPERATION_DEVICE_INTERFACE");
    }
    EXPECT_TRUE(Runs().empty());
}

TEST_F(Reenumeration, SourceDeviceOptionIsTheStartDevice) {
    class Probe : public Schema::VisitorModRoot, public Core::DeviceOperation {
    public:
        Probe() : Core::DeviceOperation(7) {}
        std::string GetOperationName() override { return "TEST_PROBE"; }
        int GetCategory() override { return CATEGORY_READ; }
        Core::OperationReturn visit(Schema::ModRoot&) override {
            seen = GetContext()->GetOption(Names::ATTR_NAME_REENUMERATE_SOURCE_DEVICE_ID);
            return Core::OperationReturn();
        }
        using Core::DeviceOperation::visit;
        std::string seen;
    };
    auto* probe = new Probe();
    DeviceOperationRegistry<Schema::ModRoot>::List().PushBack(OperationPtr(probe));
    Full();
    EXPECT_EQ(probe->seen, root->GetUniqueId());
}

// ---- lists and dispatch ------------------------------------------------------

using OperationLists = TreeFixture;

TEST_F(OperationLists, RefusedOperationLeavesAnUnavailableEntry) {
    Machine()["T:A1"] = {{'B', "B1", {{Refuse, "yes"}}}};
    Full();
    DevicePtr b1 = Find("T:B1");
    ASSERT_TRUE(b1);
    EXPECT_FALSE(b1->HasOperation("TEST_WRITE"));
    EXPECT_FALSE(b1->GetOperation("TEST_WRITE"));
    ASSERT_TRUE(b1->HasUnavailableOperation("TEST_WRITE"));
    Common::shared_ptr<Core::AttributeSource> entry = b1->GetUnavailableOperation("TEST_WRITE");
    EXPECT_EQ(entry->GetAttribute(Names::ATTR_NAME_OPERATION_NAME), "TEST_WRITE");
    EXPECT_EQ(entry->GetAttribute(Names::ATTR_NAME_UNAVAILABLE_REASON),
              "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
}

TEST_F(OperationLists, OnlyOperationsBeginRunsTheDeferredWritePass) {
    class Deferring : public Core::Device::ReenumeratePredicate {
    public:
        bool DeferWriteFilters() override { return true; }
    };
    Deferring deferring;
    root->Reenumerate(deferring);
    DevicePtr b1 = Find("T:B1");
    ASSERT_TRUE(b1);
    // The end position alone leaves the pass pending: the list still ends
    // with the last read operation.
    auto last = b1->OperationsEnd();
    --last;
    EXPECT_EQ((*last)->GetOperationName(), "TEST_READ_KIND_0");
    std::vector<std::string> names = OperationNames(*b1); // Begin runs the pass
    EXPECT_EQ(names.back(), "TEST_WRITE");
    EXPECT_EQ(std::count(names.begin(), names.end(), "TEST_WRITE"), 1);
    EXPECT_EQ(OperationNames(*b1), names);
}

TEST_F(OperationLists, RefreshWriteOperationsRefiltersOnlyTheWrites) {
    Full();
    DevicePtr b1 = Find("T:B1");
    ASSERT_TRUE(b1);
    const std::vector<std::string> reads = {"TEST_DISCOVER", "TEST_READ_KIND_7",
                                            "TEST_READ_KIND_15", "TEST_READ_KIND_0"};
    std::vector<std::string> all = reads;
    all.push_back("TEST_WRITE");
    EXPECT_EQ(OperationNames(*b1), all);

    b1->SetAttribute(Attr(Refuse, "yes"));
    b1->RefreshWriteOperations();
    EXPECT_EQ(OperationNames(*b1), reads);
    EXPECT_TRUE(b1->HasUnavailableOperation("TEST_WRITE"));

    b1->RemoveAttribute(Refuse);
    b1->RefreshWriteOperations();
    EXPECT_EQ(OperationNames(*b1), all);
    EXPECT_FALSE(b1->HasUnavailableOperation("TEST_WRITE"));
}

TEST_F(OperationLists, PerformReachesTheClassOrAnswersNotReachable) {
    Full();
    DevicePtr a1 = Find("T:A1"), b1 = Find("T:B1");
    OperationPtr write = b1->GetOperation("TEST_WRITE");
    ASSERT_TRUE(write);
    EXPECT_EQ(Find("T:B2")->GetOperation("TEST_WRITE").get(), write.get());

    write->AddArgument(Core::DeviceOperation::ACTION_VALUE, "TEST_ARGUMENT", AttributeValue("v"));
    Core::OperationReturn done = b1->PerformOperation(write);
    EXPECT_TRUE(done.IsSuccess());
    EXPECT_EQ(TestWrite::lastArgument, "v");
    EXPECT_FALSE(write->HasArgument("TEST_ARGUMENT"));

    Core::OperationReturn missed = a1->PerformOperation(write);
    EXPECT_EQ(missed.GetAttribute(Names::ATTR_NAME_STATUS),
              "ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE");
    EXPECT_EQ(missed.GetAttribute(Names::ATTR_NAME_UNIQUE_ID), "T:A1");
    EXPECT_EQ(missed.GetAttribute(Names::ATTR_NAME_OPERATION_NAME), "TEST_WRITE");
}

TEST_F(OperationLists, ThrowingOperationStillLosesItsArguments) {
    class Throwing : public VisitorTestA, public Core::DeviceOperation {
    public:
        Throwing() : Core::DeviceOperation(0) {}
        std::string GetOperationName() override { return "TEST_THROW"; }
        int GetCategory() override { return CATEGORY_WRITE; }
        Core::OperationReturn visit(TestA&) override { throw std::runtime_error("boom"); }
        using Core::DeviceOperation::visit;
    };
    Full();
    OperationPtr op(new Throwing());
    op->AddArgument(Core::DeviceOperation::ACTION_VALUE, "X", AttributeValue("1"));
    EXPECT_THROW(Find("T:A1")->PerformOperation(op), std::runtime_error);
    EXPECT_FALSE(op->HasArgument("X"));
    // Neither lock was left held: another thread can still re-enumerate.
    std::thread other([this] { Full(); });
    other.join();
}

// An operation that waits on a device lets go of the tree lock meanwhile,
// and only then: another thread reads the tree
// while the request is out, an operation of another thread still waits for
// the re-enumeration mutex, and the operation holds the tree lock as deeply
// as before once the device has answered.
TEST_F(OperationLists, AnOperationLetsGoOfTheTreeLockWhileItWaitsOnADevice) {
    // A device whose every control call waits until the test lets it answer.
    class WaitingDevice : public platform::DeviceIo {
    public:
        platform::DeviceHandle createFileA(const std::string&, std::uint32_t, std::uint32_t,
                                           std::uint32_t, std::uint32_t,
                                           std::uint32_t& lastError) override {
            lastError = 0;
            return 1;
        }
        bool deviceIoControl(platform::DeviceHandle, std::uint32_t, void*, std::uint32_t, void*,
                             std::uint32_t, std::uint32_t& returned,
                             std::uint32_t& lastError) override {
            std::unique_lock<std::mutex> lock(mutex);
            entered = true;
            changed.notify_all();
            changed.wait(lock, [this] { return answer; });
            returned = 0;
            lastError = 0;
            return true;
        }
        bool closeHandle(platform::DeviceHandle) override { return true; }
        // False when the limit passed first.
        bool awaitEntered() {
            std::unique_lock<std::mutex> lock(mutex);
            return changed.wait_for(lock, std::chrono::seconds(60), [this] { return entered; });
        }
        void letAnswer() {
            std::lock_guard<std::mutex> lock(mutex);
            answer = true;
            changed.notify_all();
        }

    private:
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool answer = false;
    };
    class Request : public VisitorTestA, public Core::DeviceOperation {
    public:
        Request() : Core::DeviceOperation(0) {}
        std::string GetOperationName() override { return "TEST_REQUEST"; }
        int GetCategory() override { return CATEGORY_WRITE; }
        Core::OperationReturn visit(TestA& device) override {
            // The operation's own nesting, as deep as an operation may hold it.
            const Common::shared_ptr<Core::Device::Mutex> mutex = device.GetLock();
            const Common::Synchronization::ScopedMutexLock<Core::Device::Mutex> nested(*mutex);
            depthBefore = device.GetLock()->RecursionCount();
            std::uint32_t returned = 0;
            std::uint32_t error = 0;
            answered = platform::deviceIoControl(1, 0, nullptr, 0, nullptr, 0, returned, error);
            depthAfter = device.GetLock()->RecursionCount();
            return Core::OperationReturn(Names::ATTR_VALUE_STATUS_SUCCESS);
        }
        using Core::DeviceOperation::visit;
        std::uint64_t depthBefore = 0;
        std::uint64_t depthAfter = 0;
        bool answered = false;
    };
    Full();
    DevicePtr a1 = Find("T:A1");
    DevicePtr b1 = Find("T:B1");
    ASSERT_TRUE(a1 && b1);
    WaitingDevice device;
    platform::DeviceIo* const previous = platform::setDeviceIo(&device);
    auto* request = new Request();
    OperationPtr op(request);
    std::thread operation([&] { a1->PerformOperation(op); });
    ASSERT_TRUE(device.awaitEntered());

    // Readers of the tree do not wait for the device.
    std::mutex m;
    std::condition_variable cv;
    bool read = false;
    bool found = false;
    std::thread reader([&] {
        const bool sameDevice = Find("T:B1").get() == b1.get() && b1->HasParent() &&
                                b1->IsNotDeleted() && a1->HasChild(b1);
        std::lock_guard<std::mutex> lock(m);
        found = sameDevice;
        read = true;
        cv.notify_all();
    });
    bool readInTime = false;
    {
        std::unique_lock<std::mutex> lock(m);
        readInTime = cv.wait_for(lock, std::chrono::seconds(30), [&] { return read; });
    }
    // Another operation waits for the re-enumeration mutex: it cannot end
    // before the device has answered the first.
    std::atomic<bool> otherDone{false};
    std::thread other([&] {
        OperationPtr write = b1->GetOperation("TEST_WRITE");
        b1->PerformOperation(write);
        otherDone = true;
    });
    EXPECT_FALSE(otherDone);

    device.letAnswer();
    operation.join();
    reader.join();
    other.join();
    platform::setDeviceIo(previous);
    EXPECT_TRUE(readInTime) << "a reader of the tree waited on the device";
    EXPECT_TRUE(found);
    EXPECT_TRUE(otherDone);
    EXPECT_TRUE(request->answered);
    EXPECT_GT(request->depthBefore, 0u);
    EXPECT_EQ(request->depthBefore, request->depthAfter);
}

// Refresh on a child and a full re-enumeration of the root, on two threads:
// both take the re-enumeration mutex before the tree lock.
TEST_F(OperationLists, RefreshAndReenumerateOnTwoThreadsDoNotDeadlock) {
    Full();
    DevicePtr a1 = Find("T:A1");
    ASSERT_TRUE(a1);
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;
    // Only a deadlock reaches the limit: the loops take seconds on a loaded
    // machine under sanitizers. It stays under the test's own time-out, so a
    // deadlock is named rather than just timed out.
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(m);
        if (!cv.wait_for(lock, std::chrono::seconds(240), [&] { return finished; })) {
            std::fprintf(stderr, "deadlock: refresh and re-enumeration blocked each other\n");
            std::abort();
        }
    });
    std::thread refresher([&] {
        for (int i = 0; i < 200; ++i) {
            a1->Refresh();
        }
    });
    for (int i = 0; i < 200; ++i) {
        Full();
    }
    refresher.join();
    {
        std::lock_guard<std::mutex> lock(m);
        finished = true;
    }
    cv.notify_one();
    watchdog.join();
    EXPECT_EQ(Find("T:A1").get(), a1.get());
}

// ---- library options and device-event listeners (in a child process: the
// library is started once per process and listeners stay) -------------------

void TimedRunAndListenerThenExit() {
    const bool off = false, on = true;
    Core::StartLibrary(&off, &on);
    class Listener : public Core::DeviceSubscriber {
    public:
        bool AddDevice(DevicePtr device) override {
            seen.push_back(device->GetUniqueId());
            return true;
        }
        Core::DeviceList::iterator RemoveDevice(DevicePtr) override {
            return Core::DeviceList::iterator();
        }
        std::vector<std::string> seen;
    };
    auto* listener = new Listener();
    Core::GetDeviceEventPublisher().AddSubscriber(
        Common::shared_ptr<Core::DeviceSubscriber>(listener));
    DevicePtr root = Schema::ModRoot::Create();
    DevicePtr a(new TestA("A"));
    root->AddDevice(a);
    a->Refresh();
    bool ok = listener->seen == std::vector<std::string>({"T:A"});
    Common::shared_ptr<Core::DeviceOperation> write(new TestWrite());
    Core::OperationReturn result = a->PerformOperation(write); // not reachable on TestA
    const std::string seconds = result.GetAttribute(Names::ATTR_NAME_PERFORM_TIME);
    const std::size_t dot = seconds.find('.');
    ok = ok && dot != std::string::npos && seconds.size() - dot - 1 == 6;
    std::exit(ok ? 0 : 1);
}

TEST(LibraryOptions, TimingAddsThePerformTimeAndListenersHearEveryReenumeration) {
    EXPECT_EXIT(TimedRunAndListenerThenExit(), ::testing::ExitedWithCode(0), "");
}

// ---- associations ------------------------------------------------------------

TEST_F(Reenumeration, AssociationsInBothDirectionsWithoutDuplicates) {
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        Full();
        DevicePtr a1 = Find("T:A1");
        Common::shared_ptr<Core::DeviceAssociation> link = a1->FindAssociation("TEST_ASSOCIATION");
        ASSERT_TRUE(link);
        std::vector<std::string> members;
        for (auto it = link->DevicesBegin(); it != link->DevicesEnd(); ++it) {
            members.push_back((*it)->GetUniqueId());
        }
        EXPECT_EQ(members, std::vector<std::string>({"T:B1", "T:B2", "T:B3"}));
        // Each drive lists both controllers once.
        Common::shared_ptr<Core::DeviceAssociation> back =
            Find("T:B3")->FindAssociation("TEST_ASSOCIATION");
        ASSERT_TRUE(back);
        std::vector<std::string> owners;
        for (auto it = back->DevicesBegin(); it != back->DevicesEnd(); ++it) {
            owners.push_back((*it)->GetUniqueId());
        }
        EXPECT_EQ(owners, std::vector<std::string>({"T:A1", "T:A2"}));
        EXPECT_EQ(TestAssociation::lastCount, 6u);
    }
    // Running the operation again without clearing adds no member.
    DevicePtr a1 = Find("T:A1");
    OperationPtr op = *DeviceOperationRegistry<TestA>::List().Begin();
    for (auto it = DeviceOperationRegistry<TestA>::List().Begin();
         it != DeviceOperationRegistry<TestA>::List().End(); ++it) {
        if ((*it)->GetOperationName() == "TEST_ASSOCIATE") {
            op = *it;
        }
    }
    a1->PerformOperation(op);
    EXPECT_EQ(TestAssociation::lastCount, 6u);
    int members = 0;
    Common::shared_ptr<Core::DeviceAssociation> link = a1->FindAssociation("TEST_ASSOCIATION");
    for (auto it = link->DevicesBegin(); it != link->DevicesEnd(); ++it) {
        ++members;
    }
    EXPECT_EQ(members, 3);
}

std::vector<std::string> Members(const DevicePtr& owner, const std::string& name) {
    std::vector<std::string> members;
    if (owner && owner->HasAssociation(name)) {
        Common::shared_ptr<Core::DeviceAssociation> link = owner->FindAssociation(name);
        for (auto it = link->DevicesBegin(); it != link->DevicesEnd(); ++it) {
            members.push_back((*it)->GetUniqueId());
        }
    }
    return members;
}

OperationPtr RegisteredAssociation() {
    for (auto it = DeviceOperationRegistry<TestA>::List().Begin();
         it != DeviceOperationRegistry<TestA>::List().End(); ++it) {
        if ((*it)->GetOperationName() == "TEST_ASSOCIATE") {
            return *it;
        }
    }
    return OperationPtr();
}

// Attaches a TestB "B4" below A1 when it visits A1. No operation of the
// product reshapes the tree while linking: this one does so only to show which
// devices a later association of the same pass is offered, where the build
// lets a reshape pass (debug builds stop at it).
class GrowAfterLinking : public Core::DeviceAssociationOperation {
public:
    GrowAfterLinking() : Core::DeviceAssociationOperation(TypeB) {}
    std::string GetOperationName() override { return "TEST_GROW"; }
    Core::OperationReturn visit(Core::Device& device) override {
        if (device.GetUniqueId() == "T:A1") {
            device.AddDevice(DevicePtr(new TestB("B4")));
        }
        return Core::OperationReturn();
    }
};

TEST_F(Reenumeration, AssociationPassWalksOncePerRootAndTypeAndDirectAssociationsWalkEachTime) {
    AddOperation<TestA, GrowAfterLinking>();
#ifndef NDEBUG
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(Full(), "changed shape while an association pass reused");
#else
    Full();
    DevicePtr a1 = Find("T:A1"), a2 = Find("T:A2");
    ASSERT_TRUE(a1 && a2 && Find("T:B4"));
    // A2 is linked with the devices A1's association was offered, in tree
    // order: B4, attached in between, is not among them.
    const std::vector<std::string> before({"T:B1", "T:B2", "T:B3"});
    EXPECT_EQ(Members(a1, "TEST_ASSOCIATION"), before);
    EXPECT_EQ(Members(a2, "TEST_ASSOCIATION"), before);
    EXPECT_EQ(TestAssociation::lastCount, 6u);

    // After the pass an association walks the tree as it is now.
    a2->PerformOperation(RegisteredAssociation());
    EXPECT_EQ(TestAssociation::lastCount, 8u);
    EXPECT_EQ(Members(a2, "TEST_ASSOCIATION"),
              std::vector<std::string>({"T:B1", "T:B2", "T:B3", "T:B4"}));
    EXPECT_EQ(Members(Find("T:B4"), "TEST_ASSOCIATION"), std::vector<std::string>({"T:A2"}));
#endif
}

#ifndef NDEBUG
// What a reusing scope keeps must show the tree: a device added to or removed
// from that tree, on any thread, stops a debug build. A nested scope (a
// re-enumeration within) has dropped what the outer one kept, and a tree
// nothing was kept of may change.
TEST_F(Reenumeration, ReshapingATreeWhoseDevicesAScopeKeepsStopsDebugBuilds) {
    Full();
    DevicePtr a1 = Find("T:A1"), a2 = Find("T:A2");
    ASSERT_TRUE(a1 && a2 && Find("T:B3"));
    OperationPtr associate = RegisteredAssociation();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* const stop = "changed shape while an association pass reused";
    EXPECT_DEATH(
        {
            Core::DeviceAssociationOperation::CandidateScope reuse(true);
            a1->PerformOperation(associate);
            a1->AddDevice(DevicePtr(new TestB("B4")));
        },
        stop);
    EXPECT_DEATH(
        {
            Core::DeviceAssociationOperation::CandidateScope reuse(true);
            a1->PerformOperation(associate);
            std::thread([&] { a2->RemoveDevice(Find("T:B3")); }).join();
        },
        stop);

    {
        Core::DeviceAssociationOperation::CandidateScope reuse(true);
        a1->PerformOperation(associate);
        {
            Core::DeviceAssociationOperation::CandidateScope nested(false);
            a1->AddDevice(DevicePtr(new TestB("B4")));
        }
        DevicePtr detached(new TestA("A9"));
        detached->AddDevice(DevicePtr(new TestB("B9")));
        a1->PerformOperation(associate);
        EXPECT_EQ(TestAssociation::lastCount, 8u);
        EXPECT_EQ(Members(a1, "TEST_ASSOCIATION"),
                  std::vector<std::string>({"T:B1", "T:B2", "T:B3", "T:B4"}));
    }
    a1->AddDevice(DevicePtr(new TestB("B5")));
    EXPECT_TRUE(Find("T:B5"));
}
#endif

#ifdef NDEBUG
// Where a reshape within a reusing scope passes, the scope's thread keeps
// what it found and other threads walk.
TEST_F(Reenumeration, KeptCandidatesStayWithTheirScopeAndThread) {
    Full();
    DevicePtr a1 = Find("T:A1"), a2 = Find("T:A2");
    ASSERT_TRUE(a1 && a2);
    OperationPtr associate = RegisteredAssociation();
    Core::DeviceAssociationOperation::CandidateScope reuse(true);
    a1->PerformOperation(associate);
    a1->AddDevice(DevicePtr(new TestB("B4")));

    // Another thread has no scope: it walks and meets B4.
    unsigned int otherThread = 0;
    std::thread([&] {
        a2->PerformOperation(associate);
        otherThread = TestAssociation::lastCount;
    }).join();
    EXPECT_EQ(otherThread, 8u);

    // This thread reuses what A1's association found, until a nested scope
    // (a re-enumeration within) drops it.
    a2->PerformOperation(associate);
    EXPECT_EQ(TestAssociation::lastCount, 6u);
    { Core::DeviceAssociationOperation::CandidateScope nested(false); }
    a2->PerformOperation(associate);
    EXPECT_EQ(TestAssociation::lastCount, 8u);
}
#endif

} // namespace
} // namespace TreeTest
