/*
 * Tests ModRoot identity and ownership. Its MR: key doubles as its unique id. GetSharedThis shares
 * the creator's reference count while Clone lives on its own, and IsSameDevice compares devices
 * across roots and clones. The tests also show that an operation visiting only ModRoot comes back
 * not reachable from a Server, and that a Server's key follows its product name. A rediscovered
 * server with the same name merges into the first one, and DeviceFactory hands every caller, even
 * on two threads, one childless root.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "projects/QUORMOD/core/finders.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/server.h"

namespace {

namespace Names = Interface::QUORMod;
using DevicePtr = Common::shared_ptr<Core::Device>;

// An operation that visits roots only.
class RootWatch : public Schema::VisitorModRoot, public Core::DeviceOperation {
public:
    // The DeviceOperation base needs an argument here. The class overrides only the ModRoot visit,
    // so other devices find no visitor for it.
    RootWatch() : Core::DeviceOperation(0) {}
    std::string GetOperationName() override { return "TEST_ROOT_WATCH"; }
    int GetCategory() override { return CATEGORY_READ; }
    // The using line below keeps the base visit overloads visible next to this override.
    Core::OperationReturn visit(Schema::ModRoot&) override { return Core::OperationReturn(); }
    using Core::DeviceOperation::visit;
};

TEST(ModRoot, KeyVersionAndSelfReference) {
    DevicePtr root = Schema::ModRoot::Create();
    const std::string key = root->GetKey();
    // A prefix test: rfind at position 0 matches only at the start of the key.
    EXPECT_EQ(key.rfind("MR:", 0), 0u);
    EXPECT_EQ(root->GetUniqueId(), key);
    EXPECT_EQ(root->GetAttribute(Names::ATTR_NAME_UNIQUE_ID), key);
    EXPECT_EQ(root->GetAttribute(Names::ATTR_NAME_TYPE), "ATTR_VALUE_TYPE_MOD_ROOT");
    EXPECT_EQ(root->GetAttribute(Interface::ZivozudIzo::ModRoot::ATTR_NAME_QUORMOD_VERSION),
              "6.30.8.0 2023-10-11");
    // A freshly created root has no parent; both the flag and the pointer say so.
    EXPECT_FALSE(root->HasParent());
    EXPECT_FALSE(root->GetParent());

    // Pointers from GetSharedThis share one count with the creator's.
    DevicePtr again = root->GetSharedThis();
    EXPECT_EQ(again.get(), root.get());
    // The count is 2, for root and again. A second control block from GetSharedThis would free the
    // root twice.
    EXPECT_EQ(root.use_count(), 2);
    again = DevicePtr();
    // Dropping the extra pointer brings the count back to the creator's one.
    EXPECT_EQ(root.use_count(), 1);

    // A clone keeps the key, is the same device and lives on its own count.
    DevicePtr clone = root->Clone();
    // The clone is a new object.
    EXPECT_NE(clone.get(), root.get());
    EXPECT_EQ(clone->GetKey(), key);
    EXPECT_TRUE(clone->IsSameDevice(*root));
    EXPECT_TRUE(root->IsSameDevice(*clone));
    // The clone has its own control block, and GetSharedThis on it points at the clone, not the
    // original.
    EXPECT_EQ(clone.use_count(), 1);
    EXPECT_EQ(clone->GetSharedThis().get(), clone.get());

    // A second root is another device with the next number.
    DevicePtr other = Schema::ModRoot::Create();
    // Each Create gives a new key, so two roots never count as the same device.
    EXPECT_NE(other->GetKey(), key);
    EXPECT_FALSE(other->IsSameDevice(*root));
    // Dropping every pointer frees each root once (the sanitizers watch).
}

TEST(ModRoot, DispatchReachesOnlyItsVisitor) {
    DevicePtr root = Schema::ModRoot::Create();
    Common::shared_ptr<Core::DeviceOperation> op(new RootWatch());
    EXPECT_TRUE(root->PerformOperation(op).IsSuccess());
    DevicePtr server(new Schema::Server());
    // Server has no ModRoot visitor, so the call returns a status instead of success.
    Core::OperationReturn missed = server->PerformOperation(op);
    EXPECT_EQ(missed.GetAttribute(Names::ATTR_NAME_STATUS),
              "ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE");
}

TEST(Server, IdentityByProductName) {
    DevicePtr root = Schema::ModRoot::Create();
    Schema::Server* first = new Schema::Server();
    DevicePtr server(first);
    // With no product name, the key is just the SERVER: prefix.
    EXPECT_EQ(server->GetKey(), "SERVER:");
    EXPECT_EQ(server->GetAttribute(Names::ATTR_NAME_TYPE), "ATTR_VALUE_TYPE_SERVER");
    Schema::Server unnamed;
    // An unnamed Server on the stack has the same key, so it counts as the same device.
    EXPECT_TRUE(server->IsSameDevice(unnamed));
    // Different types are never the same device, in either direction.
    EXPECT_FALSE(server->IsSameDevice(*root));
    EXPECT_FALSE(root->IsSameDevice(*server));

    first->SetProductName("Model 7");
    // The key follows the product name set after construction.
    EXPECT_EQ(server->GetKey(), "SERVER:Model 7");
    EXPECT_FALSE(server->IsSameDevice(unnamed));
    // True, because the root had no child with this key yet.
    EXPECT_TRUE(root->AddDevice(server));
    EXPECT_EQ(server->GetAttribute(Names::ATTR_NAME_UNIQUE_ID), "SERVER:Model 7");

    // Rediscovered with the same name: merged into the first object.
    Schema::Server* newer = new Schema::Server();
    newer->SetProductName("Model 7");
    newer->SetAttribute(Core::Attribute("ATTR_NAME_BIOS_VERSION", Core::AttributeValue("2")));
    // False, because a server with this key is already under the root: the newer object's
    // attributes go into the existing child instead.
    EXPECT_FALSE(root->AddDevice(DevicePtr(newer)));
    EXPECT_EQ(server->GetAttribute("ATTR_NAME_BIOS_VERSION"), "2");

    DevicePtr clone = server->Clone();
    EXPECT_EQ(clone->GetKey(), "SERVER:Model 7");
    // The clone has no parent, although the original sits under the root.
    EXPECT_FALSE(clone->HasParent());
}

TEST(DeviceFactory, OneRootForEveryCallerWithoutChildren) {
    DevicePtr seen[2];
    // Two threads ask two separate factory objects at the same moment; both must get one and the
    // same root.
    std::thread first([&] { seen[0] = Core::DeviceFactory().GetRoot(); });
    std::thread second([&] { seen[1] = Core::DeviceFactory().GetRoot(); });
    first.join();
    second.join();
    ASSERT_TRUE(seen[0]);
    EXPECT_EQ(seen[0].get(), seen[1].get());
    // A later call on yet another factory object gets the same root too.
    EXPECT_EQ(Core::DeviceFactory().GetRoot().get(), seen[0].get());
    // The factory root has no children: ChildrenBegin equals ChildrenEnd.
    EXPECT_TRUE(seen[0]->ChildrenBegin() == seen[0]->ChildrenEnd());
    EXPECT_EQ(seen[0]->GetAttribute(Names::ATTR_NAME_TYPE), "ATTR_VALUE_TYPE_MOD_ROOT");
}

} // namespace
