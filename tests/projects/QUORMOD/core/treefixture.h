/*
 * Builds a scripted device tree for tests out of two concrete device classes, TestA and TestB,
 * made from one template that ties each to its own operation registry and its own visitor
 * interface. ScriptedDiscovery reads the shared Machine() table, keyed by a parent's unique id,
 * and publishes a new device for each child listed there. ScriptedDiscovery and the CountingRead
 * operations append a RunRecord to the shared Runs() list each time they run, and TestWrite and
 * TestAssociation keep their last result in static members. TreeFixture::SetUp clears every
 * registry and both tables, registers the operations per class, creates the root and fills the
 * table, and TearDown drops the root and clears everything again.
 */
#pragma once

// A small scripted machine for the device-tree tests: two device classes
// keyed "T:" + id, a discovery operation that publishes the children a table
// names for each parent, counting read operations, a write operation with a
// filter and an association operation.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "projects/QUORMOD/core/device.h"
#include "projects/QUORMOD/core/deviceassociationoperation.h"
#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/finders.h"
#include "projects/QUORMOD/core/library.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"

namespace TreeTest {

namespace Names = Interface::QUORMod;
using DevicePtr = Common::shared_ptr<Core::Device>;
using OperationPtr = Common::shared_ptr<Core::DeviceOperation>;

constexpr const char* TypeA = "TEST_TYPE_A";
constexpr const char* TypeB = "TEST_TYPE_B";
// Attribute name checked by RefusingFilter: a device carrying it is reported not applicable, so
// TestWrite is unavailable on it.
constexpr const char* Refuse = "TEST_REFUSE";

class TestA;
class TestB;

// Each device class has its own visitor interface, and an operation sees a TestA only if it also
// derives from VisitorTestA.
class VisitorTestA {
public:
    virtual ~VisitorTestA() = default;
    virtual Core::OperationReturn visit(TestA& device) = 0;
};
class VisitorTestB {
public:
    virtual ~VisitorTestB() = default;
    virtual Core::OperationReturn visit(TestB& device) = 0;
};

// Self is the concrete class, so each of TestA and TestB gets its own DeviceOperationRegistry;
// Visitor is the interface that Accept hands the device to.
template <class Self, class Visitor>
class TestDevice : public Common::CloneableInherit<Core::DeviceComposite, DevicePtr, Self>,
                   public DeviceOperationRegistry<Self> {
public:
    TestDevice(const std::string& deviceId, const char* type) : id(deviceId) {
        this->SetAttribute(Core::Attribute(Names::ATTR_NAME_TYPE, Core::AttributeValue(type)));
    }
    // The copy keeps the composite base and the id, but its registry base is default-constructed
    // and its update counter starts again at 0.
    TestDevice(const TestDevice& other)
        : Common::CloneableInherit<Core::DeviceComposite, DevicePtr, Self>(other),
          DeviceOperationRegistry<Self>(), id(other.id) {}

    // The id "A1" gives "T:A1", the form in which SetUp writes the Machine() keys for the TestA
    // parents.
    std::string GetKey() override { return "T:" + id; }
    // Only a device of the same concrete class with the same id counts as the same, so a TestA "X"
    // and a TestB "X" differ.
    bool IsSameDevice(Core::Device& other) override {
        auto* same = dynamic_cast<Self*>(&other);
        return same != nullptr && same->id == id;
    }
    // The incoming device is ignored; only the call is counted, so tests can read how often the
    // tree asked this node to update.
    void UpdateFrom(DevicePtr) override { ++updates; }
    Core::OperationReturn Accept(Core::VisitorDevice& visitor) override {
        return Schema::AcceptAs<Visitor>(static_cast<Self&>(*this), visitor);
    }

    std::string id;
    int updates = 0;
};

class TestA : public TestDevice<TestA, VisitorTestA> {
public:
    explicit TestA(const std::string& deviceId) : TestDevice(deviceId, TypeA) {}
};
class TestB : public TestDevice<TestB, VisitorTestB> {
public:
    explicit TestB(const std::string& deviceId) : TestDevice(deviceId, TypeB) {}
};

// One child as the discovery publishes it.
struct Child {
    // Any value other than 'A' builds a TestB.
    char type; // 'A' or 'B'
    std::string id;
    // Each entry becomes a string attribute on the published device; for example, a key of Refuse
    // makes TestWrite unavailable there.
    std::map<std::string, std::string> attributes;
};

// What the discovery finds below each parent key; tests edit it between runs.
inline std::map<std::string, std::vector<Child>>& Machine() {
    static std::map<std::string, std::vector<Child>> machine;
    return machine;
}

// A record of every run of a counting operation: operation, device, mode.
struct RunRecord {
    std::string operation;
    std::string device;
    // 0 when the operation has no context.
    int mode;
};
inline std::vector<RunRecord>& Runs() {
    static std::vector<RunRecord> runs;
    return runs;
}

// Registered on all three classes, so a full re-enumeration can descend from the root through
// TestA to TestB.
class ScriptedDiscovery : public Schema::VisitorModRoot,
                          public VisitorTestA,
                          public VisitorTestB,
                          public Core::DeviceOperation {
public:
    ScriptedDiscovery() : Core::DeviceOperation(7) {}
    std::string GetOperationName() override { return "TEST_DISCOVER"; }
    int GetCategory() override { return CATEGORY_DISCOVER; }
    Core::OperationReturn visit(Schema::ModRoot& d) override { return Publish(d); }
    Core::OperationReturn visit(TestA& d) override { return Publish(d); }
    Core::OperationReturn visit(TestB& d) override { return Publish(d); }
    using Core::DeviceOperation::visit;

private:
    // Logs the run first, then publishes the children listed for this parent in table order;
    // operator[] inserts an empty list for an unknown parent, which then publishes nothing.
    Core::OperationReturn Publish(Core::Device& parent) {
        Runs().push_back(
            {GetOperationName(), parent.GetUniqueId(), GetContext() ? GetContext()->GetMode() : 0});
        for (const Child& child : Machine()[parent.GetUniqueId()]) {
            DevicePtr device =
                child.type == 'A' ? DevicePtr(new TestA(child.id)) : DevicePtr(new TestB(child.id));
            for (const auto& attribute : child.attributes) {
                device->SetAttribute(
                    Core::Attribute(attribute.first, Core::AttributeValue(attribute.second)));
            }
            PublishDevice(parent, device);
        }
        return Core::OperationReturn();
    }
};

// A read operation of a given kind and name on both test classes.
template <int Kind>
class CountingRead : public VisitorTestA, public VisitorTestB, public Core::DeviceOperation {
public:
    // Kind is both the constructor argument and part of the name, so CountingRead<7>, <15> and <0>
    // are three distinct operations, named for example "TEST_READ_KIND_15".
    CountingRead() : Core::DeviceOperation(Kind) {}
    std::string GetOperationName() override { return "TEST_READ_KIND_" + std::to_string(Kind); }
    int GetCategory() override { return CATEGORY_READ; }
    Core::OperationReturn visit(TestA& d) override { return Record(d); }
    Core::OperationReturn visit(TestB& d) override { return Record(d); }
    using Core::DeviceOperation::visit;

private:
    Core::OperationReturn Record(Core::Device& d) {
        Runs().push_back(
            {GetOperationName(), d.GetUniqueId(), GetContext() ? GetContext()->GetMode() : 0});
        return Core::OperationReturn();
    }
};

// Refuses devices that carry the attribute TEST_REFUSE.
class RefusingFilter : public Core::Filter {
public:
    // Returns a default FilterReturn for a null device or one without Refuse; only the attribute
    // sets the not-applicable reason.
    Core::FilterReturn Evaluate(DevicePtr device) override {
        Core::FilterReturn result;
        if (device && device->HasAttribute(Refuse)) {
            result.SetUnavailableReason(Names::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
        }
        return result;
    }
};

// A write operation on TestB only; it records its argument.
class TestWrite : public VisitorTestB, public Core::DeviceOperation {
public:
    TestWrite() : Core::DeviceOperation(7) {}
    std::string GetOperationName() override { return "TEST_WRITE"; }
    int GetCategory() override { return CATEGORY_WRITE; }
    // Each call returns a new filter object.
    Common::shared_ptr<Core::Filter> pFilterImpl() override {
        return Common::shared_ptr<Core::Filter>(new RefusingFilter());
    }
    // The argument lands in a static shared by all instances, so a test reads it after the write
    // without holding the operation.
    Core::OperationReturn visit(TestB&) override {
        lastArgument = GetArgument("TEST_ARGUMENT");
        return Core::OperationReturn();
    }
    using Core::DeviceOperation::visit;
    static std::string lastArgument;
};
inline std::string TestWrite::lastArgument;

// Links every TestA with each TestB below the root, in both directions.
class TestAssociation : public Core::DeviceAssociationOperation {
public:
    class AllB : public AssociationPredicate {
    public:
        AllB() : AssociationPredicate("TEST_ASSOCIATION", 3) {}
        bool Matches(DevicePtr, DevicePtr) override { return true; }
    };
    TestAssociation() : Core::DeviceAssociationOperation(TypeB) {}
    std::string GetOperationName() override { return "TEST_ASSOCIATE"; }
    // Returns an empty result for any device whose type attribute is not TypeA; for a TestA it
    // stores the number AssociateWithOwnType returns.
    Core::OperationReturn visit(Core::Device& device) override {
        if (device.GetAttribute(Names::ATTR_NAME_TYPE) != TypeA) {
            return Core::OperationReturn();
        }
        AllB predicate;
        lastCount = AssociateWithOwnType(device.GetSharedThis(), predicate, DevicePtr());
        return Core::OperationReturn();
    }
    static unsigned int lastCount;
};
inline unsigned int TestAssociation::lastCount = 0;

template <class X> void ClearList() {
    DeviceOperationRegistry<X>::List().clear();
}

// Appends to the class's registry and returns the operation, so a test can keep hold of it.
template <class X, class Op> OperationPtr AddOperation() {
    OperationPtr operation(new Op());
    DeviceOperationRegistry<X>::List().PushBack(operation);
    return operation;
}

// Unique ids of the direct children only, in the device's iteration order.
inline std::vector<std::string> Keys(Core::Device& device) {
    std::vector<std::string> keys;
    for (auto it = device.ChildrenBegin(); it != device.ChildrenEnd(); ++it) {
        keys.push_back((*it)->GetUniqueId());
    }
    return keys;
}

inline std::vector<std::string> OperationNames(Core::Device& device) {
    std::vector<std::string> names;
    for (auto it = device.OperationsBegin(); it != device.OperationsEnd(); ++it) {
        names.push_back((*it)->GetOperationName());
    }
    return names;
}

// Installs the operations on the three classes and empties them afterwards.
class TreeFixture : public ::testing::Test {
protected:
    // Clearing first removes anything an earlier test left in the static registries or tables.
    // TestB gets the three CountingRead kinds plus TestWrite, while the root gets only discovery.
    void SetUp() override {
        ClearAll();
        AddOperation<Schema::ModRoot, ScriptedDiscovery>();
        AddOperation<TestA, ScriptedDiscovery>();
        AddOperation<TestA, CountingRead<15>>();
        AddOperation<TestA, TestAssociation>();
        AddOperation<TestB, ScriptedDiscovery>();
        AddOperation<TestB, CountingRead<7>>();
        AddOperation<TestB, CountingRead<15>>();
        AddOperation<TestB, CountingRead<0>>();
        AddOperation<TestB, TestWrite>();
        root = Schema::ModRoot::Create();
        // MR:n -> A1 (B1, B2), A2 (B3)
        Machine()[root->GetUniqueId()] = {{'A', "A1", {}}, {'A', "A2", {}}};
        Machine()["T:A1"] = {{'B', "B1", {}}, {'B', "B2", {}}};
        Machine()["T:A2"] = {{'B', "B3", {}}};
        // The scenarios count on a library that no test of this process
        // started: a tree dump after each re-enumeration runs the deferred
        // write pass, and timing adds a perform time to every result. Checked
        // last, so that a derived fixture still finds the tree set up.
        ASSERT_FALSE(Core::GetReenumerateDumpOption()) << "an earlier test left the tree dump on";
        ASSERT_FALSE(Core::GetOperationTimingOption()) << "an earlier test left operation timing on";
    }
    // The root is released before the registries and tables are cleared.
    void TearDown() override {
        root = DevicePtr();
        ClearAll();
    }
    static void ClearAll() {
        ClearList<Schema::ModRoot>();
        ClearList<TestA>();
        ClearList<TestB>();
        Machine().clear();
        Runs().clear();
    }

    // Re-enumerates from the root with a default-constructed predicate and returns the results
    // list.
    Core::ReturnList Full() {
        Core::Device::ReenumeratePredicate full;
        return root->Reenumerate(full);
    }

    // Searches downward from the root for the first device whose unique id equals key, for example
    // Find("T:B3") for the child of A2.
    DevicePtr Find(const std::string& key) {
        Core::DeviceFinder finder(root);
        finder.AddCriterion(Names::ATTR_NAME_UNIQUE_ID, Core::AttributeValue(key));
        return finder.FindFirst(Core::DeviceFinder::DIRECTION_DOWN);
    }

    DevicePtr root;
};

} // namespace TreeTest
